#include "attachments/image_preview.hpp"

#include <fmt/format.h>

#include "attachments/stb_image_decoder.hpp"

namespace attachments {

std::optional<ImageFormat> image_format_for_kind(std::string_view kind) {
  if (kind == "png") return ImageFormat::Png;
  if (kind == "jpg" || kind == "jpeg") return ImageFormat::Jpeg;
  if (kind == "gif") return ImageFormat::Gif;
  if (kind == "bmp") return ImageFormat::Bmp;
  return std::nullopt;
}

base::Result<DecodedImage> decode_attachment_image(std::span<const std::uint8_t> bytes, std::string_view kind) {
  const std::optional<ImageFormat> format = image_format_for_kind(kind);
  if (!format) {
    return base::fail(fmt::format("{0} is not a format this build can decode, so no rendering is offered. The bytes "
                                  "are unaffected: save the file and open it in a viewer that handles {0}.",
                                  kind));
  }
  if (bytes.size() > kImageInputCap) {
    return base::fail(fmt::format("{} bytes is larger than the {} byte decode limit, so this attachment was not "
                                  "decoded. Save it and open it outside the tool.",
                                  bytes.size(), kImageInputCap));
  }
  auto rgba = stb::decode_rgba(bytes, *format);
  if (!rgba) return base::fail(fmt::format("this {} could not be decoded: {}", kind, rgba.error()));
  static constexpr std::string_view kNames[] = {"png", "jpeg", "gif", "bmp"};
  return DecodedImage{std::move(rgba->pixels), rgba->width, rgba->height,
                      std::string(kNames[static_cast<int>(*format)])};
}

}  // namespace attachments
