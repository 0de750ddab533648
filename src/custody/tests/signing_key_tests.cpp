#include <gtest/gtest.h>

#include "custody/signing_key.hpp"
#include "shared/format.hpp"

namespace {

using namespace custody;

std::vector<std::uint8_t> from_hex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// RFC 8032, section 7.1, test 2 (a one-byte message).
TEST(SigningKey, SignsAsRfc8032States) {
  Ed25519Seed seed{};
  const auto seed_bytes = from_hex("4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb");
  std::copy(seed_bytes.begin(), seed_bytes.end(), seed.begin());
  const auto key = SigningKey::from_seed(seed);
  ASSERT_TRUE(key.ok());
  EXPECT_EQ(shared::format_hex_lower((*key)->public_key()),
            "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c");
  const std::vector<std::uint8_t> message{0x72};
  const auto signature = (*key)->sign(message);
  EXPECT_EQ(shared::format_hex_lower(signature),
            "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
            "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00");
  EXPECT_TRUE(verify_ed25519_signature((*key)->public_key(), signature, message));
  EXPECT_FALSE(verify_ed25519_signature((*key)->public_key(), signature, std::vector<std::uint8_t>{0x73}));
  EXPECT_FALSE(verify_ed25519_signature((*key)->public_key(), std::span(signature).first(63), message));
}

TEST(SigningKey, SessionKeyIsOnePerRunWithItsFingerprint) {
  const auto first = session_signing_key();
  const auto second = session_signing_key();
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(*first, *second);
  const auto& public_key = (*first)->public_key();
  EXPECT_EQ((*first)->fingerprint(), shared::format_sha256_hex(shared::sha256(std::span<const std::uint8_t>(public_key))).substr(0, 32));
  EXPECT_TRUE(is_valid_ed25519_public_key(public_key));
  const auto other = SigningKey::generate();
  ASSERT_TRUE(other.ok());
  EXPECT_NE((*other)->public_key(), public_key);
}

TEST(SigningKey, Base64IsStandardAndStrict) {
  struct Case {
    std::string text;
    std::optional<std::string> bytes;
  } cases[] = {
      {"", ""},         {"Zg==", "f"},       {"Zm8=", "fo"},   {"Zm9v", "foo"}, {"+/+/", "\xfb\xff\xbf"},
      {"Zg", std::nullopt},  // padding missing
      {"Zh==", std::nullopt},  // stray trailing bits
      {"Zg== ", std::nullopt}, {" Zg==", std::nullopt}, {"Z g==", std::nullopt},
      {"-_-_", std::nullopt},  // the URL-safe alphabet
      {"Zg=", std::nullopt},   {"Zg===", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto decoded = decode_base64(c.text);
    if (!c.bytes) {
      EXPECT_FALSE(decoded) << c.text;
      continue;
    }
    ASSERT_TRUE(decoded) << c.text;
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()), *c.bytes) << c.text;
    EXPECT_EQ(encode_base64(*decoded), c.text);
  }
}

}  // namespace
