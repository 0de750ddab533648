#pragma once
// The image decoders, compiled in their own translation unit with our limits: dimensions above the
// cap and allocations beyond the budget are refused inside the decoder, before pixel data is read.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "attachments/image_preview.hpp"
#include "base/result.hpp"

namespace attachments::stb {

struct Rgba {
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Decodes with the decoder of the given format only, to RGBA at 8 bits per channel. The error is
// the decoder's own text.
base::Result<Rgba> decode_rgba(std::span<const std::uint8_t> bytes, ImageFormat format);

struct DeclaredSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The width and height that the header declares, read by the format's own decoder without decoding
// any pixels; nothing when that decoder cannot read a header there (or the size is above the cap).
std::optional<DeclaredSize> declared_size(std::span<const std::uint8_t> bytes, ImageFormat format);

}  // namespace attachments::stb
