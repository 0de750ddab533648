// Arbitrary bytes through each image decoder under the preview limits; the first byte picks the
// decoder. A decoded picture must be within the limits and hold exactly its RGBA pixels.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "attachments/image_preview.hpp"
#include "attachments/stb_image_decoder.hpp"

namespace {

// The decoders walk every pixel a header declares, even when the data ends at once, and the JPEG
// decoder does so once per scan: under the sanitizers a 46-megapixel frame took 13.6 s against the
// 10 s timeout. Pictures past one megapixel-scan (half a second there at most) are skipped; the
// unit tests cover the product's own limits.
constexpr std::uint64_t kMostPixelScans = 1'000'000;

// Every FF DA pair could start a scan: the decoder resynchronises on any FF.
std::uint64_t possible_scans(std::span<const std::uint8_t> bytes) {
  std::uint64_t scans = 0;
  for (std::size_t at = 0; at + 1 < bytes.size(); ++at) scans += bytes[at] == 0xFF && bytes[at + 1] == 0xDA;
  return std::max<std::uint64_t>(scans, 1);
}

bool too_slow_to_decode(std::span<const std::uint8_t> picture, attachments::ImageFormat format) {
  const auto declared = attachments::stb::declared_size(picture, format);
  if (!declared) return false;
  const std::uint64_t passes = format == attachments::ImageFormat::Jpeg ? possible_scans(picture) : 1;
  return std::uint64_t{declared->width} * declared->height * passes > kMostPixelScans;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static constexpr const char* kKinds[] = {"png", "jpg", "gif", "bmp"};
  const char* kind = kKinds[data[0] % 4];
  const std::span<const std::uint8_t> picture(data + 1, size - 1);
  if (too_slow_to_decode(picture, *attachments::image_format_for_kind(kind))) return 0;
  const auto decoded = attachments::decode_attachment_image(picture, kind);
  if (decoded) {
    if (decoded->width == 0 || decoded->height == 0 || decoded->width > attachments::kImageDimensionCap ||
        decoded->height > attachments::kImageDimensionCap ||
        decoded->pixels.size() != std::size_t{4} * decoded->width * decoded->height) {
      std::abort();
    }
  } else if (decoded.error().empty()) {
    std::abort();
  }
  return 0;
}
