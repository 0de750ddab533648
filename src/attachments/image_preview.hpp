#pragma once
// Turns a picture attachment's bytes into RGBA pixels for the detail pane, or into a sentence that
// says why not. PNG, JPEG, GIF (first frame) and BMP only; limits are applied before decoding.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace attachments {

enum class ImageFormat { Png, Jpeg, Gif, Bmp };

inline constexpr std::uint64_t kImageInputCap = 67'108'864;
inline constexpr std::uint32_t kImageDimensionCap = 12'000;
inline constexpr std::uint64_t kImageAllocationCap = 268'435'456;

struct DecodedImage {
  std::vector<std::uint8_t> pixels;  // RGBA, 8 bits per channel, row by row
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string format;  // "png", "jpeg", "gif" or "bmp"
};

// "png", "jpg", "jpeg", "gif" and "bmp" (exactly these bytes) have a format; nothing else does.
std::optional<ImageFormat> image_format_for_kind(std::string_view kind);

base::Result<DecodedImage> decode_attachment_image(std::span<const std::uint8_t> bytes, std::string_view kind);

}  // namespace attachments
