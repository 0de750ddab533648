#include <gtest/gtest.h>

#include <vector>

#include "shared/sniff.hpp"

namespace {

std::optional<std::string_view> sniff(std::vector<std::uint8_t> bytes) { return shared::sniff_content_kind(bytes); }

TEST(Sniff, EveryKindAndItsNearMisses) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    const char* kind;  // nullptr: none
  } cases[] = {
      {{}, nullptr},
      {{0x42}, nullptr},
      {{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A}, "png"},
      {{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A}, nullptr},
      {{0xFF, 0xD8, 0xFF, 0xE0}, "jpg"},
      {{'G', 'I', 'F', '8', '7', 'a'}, "gif"},
      {{'G', 'I', 'F', '8', '9', 'a'}, "gif"},
      {{'G', 'I', 'F', '8', '8', 'a'}, nullptr},
      {{'G', 'I', 'F', '8'}, nullptr},
      {{'B', 'M'}, "bmp"},
      {{0x49, 0x49, 0x2A, 0x00}, "tif"},
      {{0x4D, 0x4D, 0x00, 0x2A}, "tif"},
      {{'%', 'P', 'D', 'F', '-', '1', '.', '7'}, "pdf"},
      {{'%', 'P', 'D', 'F', ' '}, nullptr},
      {{0x50, 0x4B, 0x03, 0x04, 0x14}, "zip"},
      {{0x50, 0x4B, 0x05, 0x06}, nullptr},
      {{0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1}, "ole2"},
      {{0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A}, nullptr},
      {{'M', 'Z'}, "exe"},
      {{0x7F, 'E', 'L', 'F'}, "elf"},
      {{'{', '\\', 'r', 't', 'f', '1'}, "rtf"},
      {{'{', '\\', 'R', 'T', 'F'}, nullptr},
      {{'R', 'a', 'r', '!'}, "rar"},
      {{0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C}, "7z"},
      {{0x1F, 0x8B}, "gz"},
      {{0x1F}, nullptr},
  };
  for (const auto& c : cases) {
    const auto got = sniff(c.bytes);
    if (c.kind == nullptr) {
      EXPECT_FALSE(got.has_value()) << *got;
    } else {
      EXPECT_EQ(got, std::optional<std::string_view>(c.kind));
    }
  }
}

}  // namespace
