// PE files signed by osslsigncode under a test CA made with the openssl program at test time:
// each verdict of ours agrees with `osslsigncode verify` against the same trust, and the signer's
// thumbprint equals what `openssl x509 -fingerprint -sha1` prints.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "integrity/authenticode.hpp"
#include "platform/process.hpp"
#include "support/run_tool.hpp"
#include "support/pe_image.hpp"
#include "support/temp_env.hpp"

namespace integrity {
namespace {

namespace fs = std::filesystem;
using test_support::PeKind;

const fs::path kOpenssl = "/usr/bin/openssl";
const fs::path kOsslsigncode = "/usr/bin/osslsigncode";

platform::ProcessOutput run(const fs::path& program, std::vector<std::string> arguments) {
  return test_support::run_tool(program, std::move(arguments));
}

void must_run(const fs::path& program, std::vector<std::string> arguments) {
  const auto out = run(program, arguments);
  ASSERT_EQ(out.exit_code, 0) << program << " failed: " << out.standard_error;
}

std::string describe(const SignatureCheck& check) {
  if (std::holds_alternative<Unsigned>(check)) return "Unsigned";
  if (const auto* b = std::get_if<Broken>(&check)) return "Broken: " + b->detail;
  if (const auto* n = std::get_if<NotEstablished>(&check)) return "NotEstablished: " + n->detail;
  const Signed& s = std::get<Signed>(check);
  return "Signed: " + s.subject + " / " + s.issuer + (s.revocation_checked ? " / revocation checked" : "");
}

// A test CA: a root valid 2015-2045, signers issued by it, a time-stamping certificate and a CRL.
class TestPki {
 public:
  TestPki() : dir_(home_.root()) {
    std::ofstream(dir_ / "index.txt").close();
    std::ofstream(dir_ / "ca.cnf") << "[ca]\ndefault_ca = test_ca\n[test_ca]\n"
                                   << "database = " << (dir_ / "index.txt").string() << "\n"
                                   << "new_certs_dir = " << dir_.string() << "\n"
                                   << "certificate = " << (dir_ / "root.crt").string() << "\n"
                                   << "private_key = " << (dir_ / "root.key").string() << "\n"
                                   << R"(rand_serial = yes
default_md = sha256
policy = policy_any
unique_subject = no
default_days = 365
default_crl_days = 30
[policy_any]
countryName = optional
organizationName = optional
commonName = optional
[root]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[codesign]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
[serverauth]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
[tsa]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = critical, timeStamping
)";
    request("root", "/CN=Tarnwick Test Root", "rsa");
    must_run(kOpenssl, {"ca", "-batch", "-config", cnf(), "-selfsign", "-keyfile", path("root.key"), "-extensions",
                        "root", "-notext", "-startdate", "20150101000000Z", "-enddate", "20450101000000Z", "-in",
                        path("root.csr"), "-out", path("root.crt")});
    issue("signer", "/O=Tarnwick/CN=Tarnwick Test Signer", "rsa", "codesign", {});
    issue("expired", "/CN=Tarnwick Expired Signer", "ec", "codesign", {"-startdate", "20200101000000Z", "-enddate", "20210101000000Z"});
    issue("server", "/CN=Tarnwick Server Only", "ec", "serverauth", {});
    issue("nameless", "/C=GB", "ec", "codesign", {});
    issue("revoked", "/CN=Tarnwick Revoked Signer", "ec", "codesign", {});
    issue("tsa", "/CN=Tarnwick Test TSA", "ec", "tsa", {"-startdate", "20200101000000Z", "-enddate", "20400101000000Z"});
    must_run(kOpenssl, {"ca", "-batch", "-config", cnf(), "-revoke", path("revoked.crt")});
    must_run(kOpenssl, {"ca", "-batch", "-config", cnf(), "-gencrl", "-out", path("root.crl")});
    // Trust stores: the root alone, the root with its CRL, and an unrelated root.
    concatenate("trust-with-crl.pem", {"root.crt", "root.crl"});
    must_run(kOpenssl, {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                        "-keyout", path("other.key"), "-out", path("other.crt"), "-subj", "/CN=Unrelated Root",
                        "-days", "3650"});
  }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  const fs::path& dir() const { return dir_; }

  // Signs a fresh tiny PE with the named signer; extra osslsigncode arguments may add a time-stamp.
  std::string sign(const std::string& signer, PeKind kind, std::vector<std::string> extra = {}) {
    const std::string unsigned_pe = write_pe(signer + "-unsigned.exe", kind);
    const std::string out = path(signer + "-" + std::to_string(serial_++) + ".exe");
    std::vector<std::string> args = {"sign", "-certs", path(signer + "-chain.pem"), "-key", path(signer + ".key"),
                                     "-h", "sha256"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {"-in", unsigned_pe, "-out", out});
    must_run(kOsslsigncode, args);
    return out;
  }

  // Re-signs `signed_file`'s signature with a PKCS #9 counter-signature by the time-stamping
  // certificate at `when`.
  std::string add_counter_signature(const std::string& signed_file, long when) {
    const std::string extracted = path("extracted-" + std::to_string(serial_) + ".der");
    must_run(kOsslsigncode, {"extract-signature", "-in", signed_file, "-out", extracted});
    std::ostringstream bytes;
    bytes << std::ifstream(extracted, std::ios::binary).rdbuf();
    const std::string der = bytes.str();
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    PKCS7* p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(der.size()));
    PKCS7_SIGNER_INFO* si = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7), 0);
    BIO* cert_bio = BIO_new_file(path("tsa.crt").c_str(), "r");
    X509* tsa = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
    BIO* key_bio = BIO_new_file(path("tsa.key").c_str(), "r");
    EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);

    PKCS7_SIGNER_INFO* counter = PKCS7_SIGNER_INFO_new();
    PKCS7_SIGNER_INFO_set(counter, tsa, key, EVP_sha256());
    PKCS7_add_signed_attribute(counter, NID_pkcs9_contentType, V_ASN1_OBJECT, OBJ_nid2obj(NID_pkcs7_data));
    PKCS7_add_signed_attribute(counter, NID_pkcs9_signingTime, V_ASN1_UTCTIME, ASN1_UTCTIME_set(nullptr, when));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_size = 0;
    EVP_Digest(si->enc_digest->data, static_cast<std::size_t>(si->enc_digest->length), digest, &digest_size,
               EVP_sha256(), nullptr);
    ASN1_OCTET_STRING* message_digest = ASN1_OCTET_STRING_new();
    ASN1_OCTET_STRING_set(message_digest, digest, static_cast<int>(digest_size));
    PKCS7_add_signed_attribute(counter, NID_pkcs9_messageDigest, V_ASN1_OCTET_STRING, message_digest);
    EXPECT_EQ(PKCS7_SIGNER_INFO_sign(counter), 1);

    unsigned char* encoded = nullptr;
    const int encoded_size = i2d_PKCS7_SIGNER_INFO(counter, &encoded);
    ASN1_STRING* sequence = ASN1_STRING_new();
    ASN1_STRING_set(sequence, encoded, encoded_size);
    PKCS7_add_attribute(si, NID_pkcs9_countersignature, V_ASN1_SEQUENCE, sequence);
    PKCS7_add_certificate(p7, tsa);
    unsigned char* out_der = nullptr;
    const int out_size = i2d_PKCS7(p7, &out_der);
    const std::string signature = path("countersigned-" + std::to_string(serial_) + ".der");
    std::ofstream(signature, std::ios::binary).write(reinterpret_cast<const char*>(out_der), out_size);
    OPENSSL_free(out_der);
    OPENSSL_free(encoded);
    PKCS7_SIGNER_INFO_free(counter);
    EVP_PKEY_free(key);
    X509_free(tsa);
    BIO_free(key_bio);
    BIO_free(cert_bio);
    PKCS7_free(p7);

    const std::string out = path("countersigned-" + std::to_string(serial_++) + ".exe");
    must_run(kOsslsigncode, {"attach-signature", "-CAfile", path("root.crt"), "-TSA-CAfile", path("root.crt"),
                             "-sigin", signature, "-in", write_pe("bare.exe", PeKind::Pe32), "-out", out});
    return out;
  }

  std::string write_pe(const std::string& name, PeKind kind) const {
    const auto bytes = test_support::make_tiny_pe(kind);
    std::ofstream(dir_ / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path(name);
  }

  // 40 upper-case hex digits, as `openssl x509 -fingerprint -sha1` prints them without colons.
  std::string fingerprint(const std::string& cert) const {
    const auto out = run(kOpenssl, {"x509", "-noout", "-fingerprint", "-sha1", "-in", path(cert)});
    std::string hex;
    for (char c : out.standard_output.substr(out.standard_output.find('=') + 1)) {
      if (std::isxdigit(static_cast<unsigned char>(c))) hex += c;
    }
    return hex;
  }

 private:
  std::string cnf() const { return path("ca.cnf"); }

  void request(const std::string& name, const std::string& subject, const std::string& key_kind) {
    std::vector<std::string> args = {"req", "-new", "-nodes", "-keyout", path(name + ".key"), "-out",
                                      path(name + ".csr"), "-subj", subject};
    if (key_kind == "rsa") {
      args.insert(args.end(), {"-newkey", "rsa:2048"});
    } else {
      args.insert(args.end(), {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1"});
    }
    must_run(kOpenssl, args);
  }

  void issue(const std::string& name, const std::string& subject, const std::string& key_kind,
             const std::string& extensions, std::vector<std::string> validity) {
    request(name, subject, key_kind);
    std::vector<std::string> args = {"ca", "-batch", "-config", cnf(), "-extensions", extensions, "-notext"};
    args.insert(args.end(), validity.begin(), validity.end());
    args.insert(args.end(), {"-in", path(name + ".csr"), "-out", path(name + ".crt")});
    must_run(kOpenssl, args);
    concatenate(name + "-chain.pem", {name + ".crt", "root.crt"});
  }

  void concatenate(const std::string& target, const std::vector<std::string>& parts) const {
    std::ofstream out(dir_ / target, std::ios::binary);
    for (const auto& part : parts) out << std::ifstream(dir_ / part, std::ios::binary).rdbuf();
  }

  test_support::ScratchHome home_;
  fs::path dir_;
  int serial_ = 0;
};

class AuthenticodeInterop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (fs::exists(kOsslsigncode) && fs::exists(kOpenssl)) pki_ = std::make_unique<TestPki>();
  }
  static void TearDownTestSuite() { pki_.reset(); }
  void SetUp() override {
    if (!pki_) GTEST_SKIP() << "osslsigncode or openssl is not installed";
  }

  static TrustStore trust(const std::string& file) { return TrustStore{fs::path(pki_->path(file))}; }

  // osslsigncode's verdict for the same file and trust (its exit status).
  static bool osslsigncode_accepts(const std::string& file, const std::string& ca_file,
                                   std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"verify", "-CAfile", pki_->path(ca_file)};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {"-in", file});
    return run(kOsslsigncode, args).exit_code == 0;
  }

  static std::unique_ptr<TestPki> pki_;
};

std::unique_ptr<TestPki> AuthenticodeInterop::pki_;

TEST_F(AuthenticodeInterop, SignedImagesNameTheirSignerAndThumbprint) {
  for (const PeKind kind : {PeKind::Pe32, PeKind::Pe32Plus}) {
    const std::string file = pki_->sign("signer", kind);
    const SignatureCheck check = verify_authenticode(file, trust("root.crt"));
    ASSERT_TRUE(std::holds_alternative<Signed>(check)) << describe(check);
    const Signed& s = std::get<Signed>(check);
    EXPECT_EQ(s.subject, "Tarnwick Test Signer");
    EXPECT_EQ(s.issuer, "Tarnwick Test Root");
    EXPECT_EQ(s.thumbprint, pki_->fingerprint("signer.crt"));
    EXPECT_EQ(s.thumbprint.size(), 40u);
    // No revocation list is in this store, so revocation was not checked, and the result says so.
    EXPECT_FALSE(s.revocation_checked);
    EXPECT_TRUE(osslsigncode_accepts(file, "root.crt"));

    const SignatureCheck with_crl = verify_authenticode(file, trust("trust-with-crl.pem"));
    ASSERT_TRUE(std::holds_alternative<Signed>(with_crl)) << describe(with_crl);
    EXPECT_TRUE(std::get<Signed>(with_crl).revocation_checked);
    EXPECT_TRUE(osslsigncode_accepts(file, "root.crt", {"-CRLfile", pki_->path("root.crl")}));
  }
}

TEST_F(AuthenticodeInterop, TrustStoreMayBeAHashedFolder) {
  const fs::path folder = pki_->dir() / "store";
  fs::create_directories(folder);
  fs::copy_file(pki_->path("root.crt"), folder / "root.pem");
  must_run(kOpenssl, {"rehash", folder.string()});
  const SignatureCheck check = verify_authenticode(pki_->sign("signer", PeKind::Pe32), TrustStore{folder});
  EXPECT_EQ(describe(check), "Signed: Tarnwick Test Signer / Tarnwick Test Root");
}

TEST_F(AuthenticodeInterop, FailuresGiveTheirOwnOutcomeAndOsslsigncodeRefusesThemToo) {
  std::string flipped = pki_->sign("signer", PeKind::Pe32);
  {
    std::fstream f(flipped, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(0x200);
    f.put(static_cast<char>(0xC2));  // the code byte: ret becomes ret imm16
  }
  const std::string time_stamp_at_2020 = "1590969600";
  struct Case {
    std::string name;
    std::string file;
    std::string ca_file;  // the trust given to both verifiers
    std::vector<std::string> osslsigncode_extra;
    std::string expected;
    bool accepted;  // whether osslsigncode verify accepts it
  };
  const std::vector<Case> cases = {
      {"bad digest", flipped, "root.crt", {},
       "Broken: the file's contents do not match what was signed, so it has been modified since signing (0x80096010)",
       false},
      {"unsigned PE", pki_->write_pe("plain.exe", PeKind::Pe32), "root.crt", {}, "Unsigned", false},
      {"ELF", "/bin/true", "root.crt", {}, "Unsigned", false},
      {"untrusted root", pki_->sign("signer", PeKind::Pe32), "other.crt", {},
       "Broken: the certificate chain terminates in a root this machine does not trust (0x800B0109)", false},
      {"expired without time-stamp", pki_->sign("expired", PeKind::Pe32), "root.crt", {},
       "Broken: the signing certificate has expired and the signature is not covered by a valid timestamp (0x800B0101)",
       false},
      {"expired but time-stamped while valid",
       pki_->sign("expired", PeKind::Pe32,
                  {"-TSA-certs", pki_->path("tsa-chain.pem"), "-TSA-key", pki_->path("tsa.key"), "-TSA-time",
                   time_stamp_at_2020}),
       "root.crt", {"-TSA-CAfile", pki_->path("root.crt")}, "Signed: Tarnwick Expired Signer / Tarnwick Test Root",
       true},
      {"wrong key usage", pki_->sign("server", PeKind::Pe32), "root.crt", {},
       "Broken: the certificate is not valid for code signing (0x800B0110)", false},
      {"revoked", pki_->sign("revoked", PeKind::Pe32), "trust-with-crl.pem", {"-CRLfile", pki_->path("root.crl")},
       "Broken: the signing certificate has been revoked (0x800B010C)", false},
      {"no readable subject", pki_->sign("nameless", PeKind::Pe32), "root.crt", {},
       "NotEstablished: chain verified but the signing certificate could not be read (certificate has no readable "
       "subject name)",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(describe(verify_authenticode(c.file, trust(c.ca_file))), c.expected);
    EXPECT_EQ(osslsigncode_accepts(c.file, c.ca_file, c.osslsigncode_extra), c.accepted);
  }
}

TEST_F(AuthenticodeInterop, CounterSignatureTimesTheChainOrBreaksTheSignature) {
  const long mid_2020 = 1590969600;
  const std::string expired = pki_->sign("expired", PeKind::Pe32);
  const std::string countersigned = pki_->add_counter_signature(expired, mid_2020);
  EXPECT_EQ(describe(verify_authenticode(countersigned, trust("root.crt"))),
            "Signed: Tarnwick Expired Signer / Tarnwick Test Root");
  EXPECT_TRUE(osslsigncode_accepts(countersigned, "root.crt", {"-TSA-CAfile", pki_->path("root.crt")}));

  // The counter-signature's signing time moved by a minute: its own signature no longer verifies.
  // The certificate table lies outside the image hash, so only the time-stamp is broken.
  std::ostringstream bytes;
  bytes << std::ifstream(countersigned, std::ios::binary).rdbuf();
  std::string image = bytes.str();
  const std::size_t at = image.find("200601000000Z");
  ASSERT_NE(at, std::string::npos);
  image[at + 9] = '1';
  const std::string corrupt = countersigned + ".moved-time.exe";
  std::ofstream(corrupt, std::ios::binary) << image;
  EXPECT_EQ(describe(verify_authenticode(corrupt, trust("root.crt"))),
            "Broken: the signature's timestamp is invalid (0x80096005)");
  EXPECT_FALSE(osslsigncode_accepts(corrupt, "root.crt", {"-TSA-CAfile", pki_->path("root.crt")}));
}

TEST_F(AuthenticodeInterop, WithoutATrustStoreNothingIsTrusted) {
  const std::string file = pki_->sign("signer", PeKind::Pe32);
  EXPECT_EQ(describe(verify_authenticode(file, TrustStore{})),
            "Broken: the certificate chain terminates in a root this machine does not trust (0x800B0109)");
  EXPECT_EQ(describe(verify_authenticode(file, TrustStore{pki_->dir() / "no-such-store.pem"})),
            "NotEstablished: the trust store " + (pki_->dir() / "no-such-store.pem").string() + " could not be read");
}

}  // namespace
}  // namespace integrity
