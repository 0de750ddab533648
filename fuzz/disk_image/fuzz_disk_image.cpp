// Arbitrary bytes through the ISO 9660 listing; names and labels from the image reach the texts.

#include <cstdint>
#include <span>

#include "../attachment_findings_check.hpp"
#include "attachments/disk_image.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  check_findings_utf8(attachments::list_iso9660_image("image.iso", std::span<const std::uint8_t>(data, size)));
  return 0;
}
