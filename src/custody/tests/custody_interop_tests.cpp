// A sealed custody segment checked with programs that know nothing of this tool: OpenSSL verifies
// the Ed25519 signature over the signed bytes, sha256sum recomputes the key fingerprint.
#include <gtest/gtest.h>

#include "custody/custody_seal.hpp"
#include "custody/signing_key.hpp"
#include "custody_test_support.hpp"
#include "platform/process.hpp"
#include "support/run_tool.hpp"

namespace {

using namespace custody;
using custody_test::line_value;
using custody_test::read_text;
using custody_test::write_text;

std::string bytes_text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// The raw key wrapped as an X.509 SubjectPublicKeyInfo (RFC 8410) in PEM.
std::string public_key_pem(const std::vector<std::uint8_t>& raw_key) {
  std::vector<std::uint8_t> der{0x30, 0x2a, 0x30, 0x05, 0x06, 0x03, 0x2b, 0x65, 0x70, 0x03, 0x21, 0x00};
  der.insert(der.end(), raw_key.begin(), raw_key.end());
  return "-----BEGIN PUBLIC KEY-----\n" + encode_base64(der) + "\n-----END PUBLIC KEY-----\n";
}

platform::ProcessOutput run(const std::string& program, std::vector<std::string> arguments) {
  return test_support::run_tool(program, std::move(arguments), std::chrono::seconds(60));
}

TEST(CustodyInterop, SealVerifiesWithOpensslAndFingerprintWithSha256sum) {
  custody_test::BoundLog bound;
  bound.append("MARK", "0x00000010", "unid");
  bound.append("SEARCH", "ünïcode term", "1 hits over 4 notes scanned");
  ASSERT_TRUE(seal_custody_segment(bound.log).ok());
  const std::string segment = read_text(bound.segment(1));

  const std::uint64_t signed_bytes = std::stoull(line_value(segment, "SIGNED_BYTES: "));
  const std::string key_field = line_value(segment, "PUBKEY_FP: ");
  const auto key = decode_base64(key_field.substr(33));
  const auto signature = decode_base64(line_value(segment, "SIGNATURE: "));
  ASSERT_TRUE(key && signature);

  const auto dir = bound.home.root();
  write_text(dir / "signed.bin", segment.substr(0, signed_bytes));
  write_text(dir / "tampered.bin", "x" + segment.substr(1, signed_bytes - 1));
  write_text(dir / "key.pem", public_key_pem(*key));
  write_text(dir / "key.bin", bytes_text(*key));
  write_text(dir / "signature.bin", bytes_text(*signature));

  const std::vector<std::string> verify{"pkeyutl", "-verify", "-pubin", "-inkey", (dir / "key.pem").string(), "-rawin",
                                        "-sigfile", (dir / "signature.bin").string(), "-in"};
  auto good = verify;
  good.push_back((dir / "signed.bin").string());
  const auto accepted = run("/usr/bin/openssl", good);
  EXPECT_EQ(accepted.exit_code, 0) << accepted.standard_output << accepted.standard_error;
  EXPECT_NE(accepted.standard_output.find("Signature Verified Successfully"), std::string::npos);

  auto bad = verify;
  bad.push_back((dir / "tampered.bin").string());
  EXPECT_NE(run("/usr/bin/openssl", bad).exit_code, 0);

  const auto digest = run("/usr/bin/sha256sum", {(dir / "key.bin").string()});
  ASSERT_EQ(digest.exit_code, 0);
  EXPECT_EQ(key_field.substr(0, 32), digest.standard_output.substr(0, 32));
}

// The other way round: a segment signed by OpenSSL with a key of its own verifies here.
TEST(CustodyInterop, SegmentSignedByOpensslVerifies) {
  test_support::ScratchHome home;
  const auto dir = home.root();
  const std::string segment =
      "2026-01-01T00:00:00.000Z\t0123456789ab\tOPEN_FILE\texaminer\t" + custody_test::kEvidence +
      "\t/cases/e.nsf\t\t\nFINALIZE at 2026-01-01T00:00:01.000Z by examiner\n";
  write_text(dir / "segment", segment);
  ASSERT_EQ(run("/usr/bin/openssl", {"genpkey", "-algorithm", "ed25519", "-out", (dir / "key.pem").string()}).exit_code, 0);
  ASSERT_EQ(run("/usr/bin/openssl", {"pkey", "-in", (dir / "key.pem").string(), "-pubout", "-outform", "DER", "-out",
                                     (dir / "public.der").string()})
                .exit_code,
            0);
  ASSERT_EQ(run("/usr/bin/openssl", {"pkeyutl", "-sign", "-inkey", (dir / "key.pem").string(), "-rawin", "-in",
                                     (dir / "segment").string(), "-out", (dir / "signature.bin").string()})
                .exit_code,
            0);
  const std::string der = read_text(dir / "public.der");
  const std::string raw_key = der.substr(der.size() - 32);
  write_text(dir / "key.bin", raw_key);
  const std::string fingerprint = run("/usr/bin/sha256sum", {(dir / "key.bin").string()}).standard_output.substr(0, 32);
  const std::string signature = read_text(dir / "signature.bin");
  const auto as_vector = [](const std::string& s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
  const std::string sealed = segment + "SIGNED_BYTES: " + std::to_string(segment.size()) + "\nPUBKEY_FP: " + fingerprint +
                             ":" + encode_base64(as_vector(raw_key)) + "\nSIGNATURE: " +
                             encode_base64(as_vector(signature)) + "\n";
  const auto verdict = verify_seal_bytes(sealed);
  ASSERT_TRUE(std::holds_alternative<seal_verdict::Valid>(verdict));
  EXPECT_EQ(std::get<seal_verdict::Valid>(verdict).fingerprint, fingerprint);
  EXPECT_EQ(std::get<seal_verdict::Valid>(verdict).signed_bytes, segment.size());
}

}  // namespace
