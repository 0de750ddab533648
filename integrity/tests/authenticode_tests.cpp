#include "integrity/authenticode.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/pe_image.hpp"
#include "support/temp_env.hpp"

namespace integrity {
namespace {

namespace fs = std::filesystem;
using test_support::PeKind;

std::string describe(const SignatureCheck& check) {
  if (std::holds_alternative<Unsigned>(check)) return "Unsigned";
  if (const auto* b = std::get_if<Broken>(&check)) return "Broken: " + b->detail;
  if (const auto* n = std::get_if<NotEstablished>(&check)) return "NotEstablished: " + n->detail;
  return "Signed: " + std::get<Signed>(check).subject;
}

void write_file(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

TEST(DescribeTrustStatus, CodesMapToTheirOutcomeAndText) {
  const std::vector<std::pair<std::uint32_t, std::string>> cases = {
      {0x800B0100, "Unsigned"},
      {0x80070002, "NotEstablished: the file could not be read for verification (0x80070002)"},
      {0x80070005, "NotEstablished: the file could not be read for verification (0x80070005)"},
      {0x80092003, "NotEstablished: the file could not be read for verification (0x80092003)"},
      {0x80096010,
       "Broken: the file's contents do not match what was signed, so it has been modified since signing (0x80096010)"},
      {0x800B010C, "Broken: the signing certificate has been revoked (0x800B010C)"},
      {0x800B010D, "Broken: the certificate chain terminates in a root this machine does not trust (0x800B010D)"},
      {0x800B0106, "Broken: the certificate is not valid for code signing (0x800B0106)"},
      {0x800B0110, "Broken: the certificate is not valid for code signing (0x800B0110)"},
      {0x80092026, "Broken: local security policy blocked the verification result (0x80092026)"},
      {0x80004005, "Broken: verification failed (0x80004005)"},
      {0x800B0107, "Broken: verification failed (0x800B0107)"},
      {0x800B010B, "Broken: verification failed (0x800B010B)"},
      {0x0000002A, "Broken: verification failed (0x0000002A)"},
  };
  for (const auto& [code, expected] : cases) EXPECT_EQ(describe(describe_trust_status(code)), expected);
}

class VerifyFileTest : public ::testing::Test {
 protected:
  test_support::ScratchHome home;
  const TrustStore no_trust{};
  std::string put(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const fs::path path = home.root() / name;
    write_file(path, bytes);
    return path.string();
  }
};

TEST_F(VerifyFileTest, PathsThatNameNoReadableFileAreNotEstablished) {
  EXPECT_EQ(describe(verify_authenticode(home.root().string(), no_trust)),
            "NotEstablished: path does not name a readable file");
  EXPECT_EQ(describe(verify_authenticode((home.root() / "absent.exe").string(), no_trust)),
            "NotEstablished: path does not name a readable file");
  const std::string with_nul = put("a.exe", test_support::make_tiny_pe(PeKind::Pe32)) + std::string("\0x", 2);
  EXPECT_EQ(describe(verify_authenticode(with_nul, no_trust)),
            "NotEstablished: path contains an embedded NUL and cannot be passed to the system");
}

TEST_F(VerifyFileTest, FilesWithoutASignatureAreUnsigned) {
  std::vector<std::uint8_t> truncated_header = test_support::make_tiny_pe(PeKind::Pe32);
  truncated_header.resize(0x60);
  std::vector<std::uint8_t> far_header(64, 0);
  far_header[0] = 'M';
  far_header[1] = 'Z';
  far_header[0x3C] = 0xFF;
  far_header[0x3F] = 0x7F;
  const std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files = {
      {"pe32.exe", test_support::make_tiny_pe(PeKind::Pe32)},
      {"pe32plus.exe", test_support::make_tiny_pe(PeKind::Pe32Plus)},
      {"elf", {0x7F, 'E', 'L', 'F', 2, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"empty", {}},
      {"mz-only", {'M', 'Z'}},
      {"truncated-headers.exe", truncated_header},
      {"nt-headers-past-end.exe", far_header},
  };
  for (const auto& [name, bytes] : files) {
    EXPECT_EQ(describe(verify_authenticode(put(name, bytes), no_trust)), "Unsigned") << name;
  }
}

TEST_F(VerifyFileTest, CertificateTablesThatCannotHoldASignatureAreMalformed) {
  const auto with_table = [](std::uint32_t offset, std::uint32_t size, std::vector<std::uint8_t> tail) {
    std::vector<std::uint8_t> image = test_support::make_tiny_pe(PeKind::Pe32);
    const std::size_t entry = test_support::tiny_pe_certificate_entry_offset(PeKind::Pe32);
    for (int i = 0; i < 4; ++i) {
      image[entry + i] = static_cast<std::uint8_t>(offset >> (8 * i));
      image[entry + 4 + i] = static_cast<std::uint8_t>(size >> (8 * i));
    }
    image.insert(image.end(), tail.begin(), tail.end());
    return image;
  };
  // A WIN_CERTIFICATE header: length, revision 2, type PKCS #7, then the signature bytes.
  const std::vector<std::uint8_t> garbage = {16, 0, 0, 0, 0, 2, 2, 0, 0x30, 0x82, 0xFF, 0xFF, 1, 2, 3, 4};
  const std::vector<std::uint8_t> wrong_type = {16, 0, 0, 0, 0, 2, 1, 0, 0x30, 0x06, 0x06, 0x04, 1, 2, 3, 4};
  const std::vector<std::uint8_t> overlong = {32, 0, 0, 0, 0, 2, 2, 0, 0x30, 0x06, 0x06, 0x04, 1, 2, 3, 4};
  const std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files = {
      {"past-end", with_table(0x400, 64, {})},
      {"huge", with_table(0x400, 0x7FFFFFFF, garbage)},
      {"inside-headers", with_table(0x10, 16, garbage)},
      {"too-small", with_table(0x400, 4, {1, 2, 3, 4})},
      {"not-der", with_table(0x400, 16, garbage)},
      {"wrong-type", with_table(0x400, 16, wrong_type)},
      {"length-past-table", with_table(0x400, 16, overlong)},
  };
  for (const auto& [name, bytes] : files) {
    EXPECT_EQ(describe(verify_authenticode(put(name, bytes), no_trust)),
              "Broken: the signature is malformed (0x80096011)")
        << name;
  }
}

}  // namespace
}  // namespace integrity
