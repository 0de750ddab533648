// Arbitrary bytes through each image decoder under the preview limits; the first byte picks the
// decoder. A decoded picture must be within the limits and hold exactly its RGBA pixels.

#include <cstdint>
#include <cstdlib>
#include <span>

#include "attachments/image_preview.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static constexpr const char* kKinds[] = {"png", "jpg", "gif", "bmp"};
  const auto decoded = attachments::decode_attachment_image(std::span<const std::uint8_t>(data + 1, size - 1),
                                                            kKinds[data[0] % 4]);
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
