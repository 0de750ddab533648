// Decoding stored text: group bytes and the control bytes that may follow them.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "nsf/lmbcs.hpp"

namespace {

TEST(DecodeLmbcs, AControlByteAfterAGroupByteIsKeptAsItself) {
  const std::string replacement = "\xEF\xBF\xBD";
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::string text;
    bool strict_ok;
  } cases[] = {
      // As a code listing stores it: a stray group byte ahead of a tab indent.
      {"group byte then tab", {0x04, 0x09, 'O', 'K'}, replacement + "\tOK", false},
      {"group byte then line feed", {'a', 0x03, 0x0A, 'b'}, "a" + replacement + "\nb", false},
      {"control group then tab", {0x0F, 0x09}, replacement + "\t", false},
      {"group byte at the end", {'x', 0x01}, "x" + replacement, false},
      // Characters that do start with their group byte read as before.
      {"code page 850 letter", {'G', 0x84, 'n'}, "G\xC3\xA4n", true},
      {"Latin-1 group", {0x01, 0x84}, "\xC3\xA4", true},
      {"Arabic group", {0x04, 0xC7}, "\xD8\xA7", true},
      {"Japanese double byte", {0x10, 0x82, 0xA0}, "\xE3\x81\x82", true},
      {"doubled Japanese group byte before a single byte", {0x10, 0x10, 0xB1}, "\xEF\xBD\xB1", true},
      {"control group", {0x0F, 0x21}, "\x01", true},
      // The Unicode group's unit may have a high byte below 0x20: Cyrillic A and a tab.
      {"Unicode group", {0x14, 0x04, 0x10, 0x14, 0x00, 0x09}, "\xD0\x90\t", true},
  };
  for (const auto& c : cases) {
    const nsf::Bytes bytes(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(nsf::decode_lmbcs(bytes), c.text) << c.name;
    std::string buffer;
    EXPECT_EQ(nsf::decode_lmbcs(bytes, buffer), c.text) << c.name;
    const std::optional<std::string> strict = nsf::decode_lmbcs_strict(bytes);
    EXPECT_EQ(strict.has_value(), c.strict_ok) << c.name;
    if (strict) {
      EXPECT_EQ(*strict, c.text) << c.name;
    }
  }
}

}  // namespace
