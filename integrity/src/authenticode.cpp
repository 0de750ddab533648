#include "integrity/authenticode.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <ctime>
#include <memory>
#include <span>
#include <vector>

#include "base/result.hpp"
#include "platform/file_descriptor.hpp"

namespace integrity {
namespace {

// Status codes, by the names the Windows trust provider gives them.
constexpr std::uint32_t kFileNotFound = 0x80070002;
constexpr std::uint32_t kPathNotFound = 0x80070003;
constexpr std::uint32_t kAccessDenied = 0x80070005;
constexpr std::uint32_t kSharingViolation = 0x80070020;
constexpr std::uint32_t kFileError = 0x80092003;          // CRYPT_E_FILE_ERROR
constexpr std::uint32_t kNoSignature = 0x800B0100;        // TRUST_E_NOSIGNATURE
constexpr std::uint32_t kBadDigest = 0x80096010;          // TRUST_E_BAD_DIGEST
constexpr std::uint32_t kExpired = 0x800B0101;            // CERT_E_EXPIRED
constexpr std::uint32_t kRevoked = 0x800B010C;            // CERT_E_REVOKED
constexpr std::uint32_t kExplicitDistrust = 0x800B0111;   // TRUST_E_EXPLICIT_DISTRUST
constexpr std::uint32_t kUntrustedRoot = 0x800B0109;      // CERT_E_UNTRUSTEDROOT
constexpr std::uint32_t kUntrustedTestRoot = 0x800B010D;  // CERT_E_UNTRUSTEDTESTROOT
constexpr std::uint32_t kUntrustedCa = 0x800B0112;        // CERT_E_UNTRUSTEDCA
constexpr std::uint32_t kChaining = 0x800B010A;           // CERT_E_CHAINING
constexpr std::uint32_t kRevocationFailure = 0x800B010E;  // CERT_E_REVOCATION_FAILURE
constexpr std::uint32_t kSubjectNotTrusted = 0x800B0004;  // TRUST_E_SUBJECT_NOT_TRUSTED
constexpr std::uint32_t kNoSignerCert = 0x80096002;       // TRUST_E_NO_SIGNER_CERT
constexpr std::uint32_t kMalformedSignature = 0x80096011; // TRUST_E_MALFORMED_SIGNATURE
constexpr std::uint32_t kTimeStamp = 0x80096005;          // TRUST_E_TIME_STAMP
constexpr std::uint32_t kMalformedCert = 0x800B0108;      // CERT_E_MALFORMED
constexpr std::uint32_t kCritical = 0x800B0105;           // CERT_E_CRITICAL
constexpr std::uint32_t kPurpose = 0x800B0106;            // CERT_E_PURPOSE
constexpr std::uint32_t kWrongUsage = 0x800B0110;         // CERT_E_WRONG_USAGE
constexpr std::uint32_t kNameMismatch = 0x800B010F;       // CERT_E_CN_NO_MATCH
constexpr std::uint32_t kSecuritySettings = 0x80092026;   // CRYPT_E_SECURITY_SETTINGS
constexpr std::uint32_t kBadSignature = 0x80090006;       // NTE_BAD_SIGNATURE
constexpr std::uint32_t kBadAlgorithm = 0x80090008;       // NTE_BAD_ALGID
constexpr std::uint32_t kCertSignature = 0x80096004;      // TRUST_E_CERT_SIGNATURE
constexpr std::uint32_t kBasicConstraints = 0x80096019;   // TRUST_E_BASIC_CONSTRAINTS
constexpr std::uint32_t kUnspecified = 0x80004005;        // E_FAIL

struct BrokenText {
  std::uint32_t code;
  const char* text;
};

constexpr std::array kBrokenTexts{
    BrokenText{kBadDigest, "the file's contents do not match what was signed, so it has been modified since signing"},
    BrokenText{kExpired, "the signing certificate has expired and the signature is not covered by a valid timestamp"},
    BrokenText{kRevoked, "the signing certificate has been revoked"},
    BrokenText{kExplicitDistrust, "the signing certificate is explicitly distrusted on this machine"},
    BrokenText{kUntrustedRoot, "the certificate chain terminates in a root this machine does not trust"},
    BrokenText{kUntrustedTestRoot, "the certificate chain terminates in a root this machine does not trust"},
    BrokenText{kUntrustedCa, "an issuing CA in the chain is not trusted"},
    BrokenText{kChaining, "the certificate chain could not be built to a trusted root"},
    BrokenText{kRevocationFailure, "revocation status could not be established for the chain"},
    BrokenText{kSubjectNotTrusted, "the trust provider rejected the subject"},
    BrokenText{kNoSignerCert, "the signer's certificate is missing from the signature"},
    BrokenText{kMalformedSignature, "the signature is malformed"},
    BrokenText{kTimeStamp, "the signature's timestamp is invalid"},
    BrokenText{kMalformedCert, "a certificate in the chain is malformed"},
    BrokenText{kCritical, "a certificate carries a critical extension this platform cannot honour"},
    BrokenText{kPurpose, "the certificate is not valid for code signing"},
    BrokenText{kWrongUsage, "the certificate is not valid for code signing"},
    BrokenText{kNameMismatch, "the certificate name does not match"},
    BrokenText{kSecuritySettings, "local security policy blocked the verification result"},
};

// The certificate table is small in every real file; a larger claim is refused, not allocated.
constexpr std::uint32_t kCertificateTableCap = 16u << 20;

template <class T, void (*Free)(T*)>
struct Freer {
  void operator()(T* p) const { Free(p); }
};
template <class T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, Freer<T, Free>>;
using Pkcs7 = Owned<PKCS7, PKCS7_free>;
using SignerInfo = Owned<PKCS7_SIGNER_INFO, PKCS7_SIGNER_INFO_free>;
using Store = Owned<X509_STORE, X509_STORE_free>;
using StoreCtx = Owned<X509_STORE_CTX, X509_STORE_CTX_free>;
using Cert = Owned<X509, X509_free>;
using MdCtx = Owned<EVP_MD_CTX, EVP_MD_CTX_free>;
using TstInfo = Owned<TS_TST_INFO, TS_TST_INFO_free>;
using Object = Owned<ASN1_OBJECT, ASN1_OBJECT_free>;

using Bytes = std::span<const std::uint8_t>;
template <class T>
using Step = base::Result<T, std::uint32_t>;

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::uint32_t code_for_errno(int err) {
  switch (err) {
    case ENOENT: return kFileNotFound;
    case ENOTDIR: return kPathNotFound;
    case EACCES:
    case EPERM: return kAccessDenied;
    case EBUSY:
    case ETXTBSY: return kSharingViolation;
    default: return kFileError;
  }
}

// The file under examination, read by offset; never written.
class ImageFile {
 public:
  explicit ImageFile(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    struct stat st {};
    if (!fd_.valid() || ::fstat(fd_.get(), &st) != 0) {
      open_error_ = code_for_errno(errno);
      return;
    }
    size_ = static_cast<std::uint64_t>(st.st_size);
  }

  // Zero when the file is open, else the status code of the failure.
  std::uint32_t open_error() const { return open_error_; }
  std::uint64_t size() const { return size_; }

  // Exactly `out.size()` bytes at `offset`; false when the file is shorter or a read fails.
  bool read_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
    std::size_t done = 0;
    while (done < out.size()) {
      const ssize_t n = ::pread(fd_.get(), out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

 private:
  platform::UniqueFd fd_;
  std::uint32_t open_error_ = 0;
  std::uint64_t size_ = 0;
};

// Where the parts of a PE image that the Authenticode hash skips lie.
struct PeLayout {
  std::uint64_t checksum_offset = 0;     // the 4-byte CheckSum field
  std::uint64_t cert_entry_offset = 0;   // the 8-byte certificate table directory entry
  std::uint64_t cert_table_offset = 0;   // the certificate table (a file offset), end of the hash
  std::uint32_t cert_table_size = 0;
};

// A file that is not a PE image, or has no certificate table, carries no signature.
Step<PeLayout> read_pe_layout(const ImageFile& file) {
  std::array<std::uint8_t, 64> dos{};
  if (!file.read_at(0, dos) || dos[0] != 'M' || dos[1] != 'Z') return base::fail(kNoSignature);
  const std::uint64_t nt = le32(&dos[0x3C]);
  std::array<std::uint8_t, 24> coff{};
  if (!file.read_at(nt, coff) || coff[0] != 'P' || coff[1] != 'E' || coff[2] != 0 || coff[3] != 0) {
    return base::fail(kNoSignature);
  }
  const std::uint64_t optional_offset = nt + 24;
  const std::size_t optional_size = le16(&coff[20]);
  std::vector<std::uint8_t> optional(std::min<std::size_t>(optional_size, 240));
  if (optional.size() < 2 || !file.read_at(optional_offset, optional)) return base::fail(kNoSignature);
  std::size_t rva_count_at = 0;
  std::size_t directory_at = 0;
  switch (le16(optional.data())) {
    case 0x10B: rva_count_at = 92; directory_at = 96; break;    // PE32
    case 0x20B: rva_count_at = 108; directory_at = 112; break;  // PE32+
    default: return base::fail(kNoSignature);
  }
  const std::size_t entry_at = directory_at + 4 * 8;  // the fifth directory: certificates
  if (entry_at + 8 > optional.size() || le32(&optional[rva_count_at]) < 5) return base::fail(kNoSignature);
  PeLayout layout;
  layout.checksum_offset = optional_offset + 64;
  layout.cert_entry_offset = optional_offset + entry_at;
  layout.cert_table_offset = le32(&optional[entry_at]);
  layout.cert_table_size = le32(&optional[entry_at + 4]);
  if (layout.cert_table_size == 0) return base::fail(kNoSignature);
  if (layout.cert_table_offset < layout.cert_entry_offset + 8 || layout.cert_table_size < 8 ||
      layout.cert_table_size > kCertificateTableCap ||
      layout.cert_table_offset + layout.cert_table_size > file.size()) {
    return base::fail(kMalformedSignature);
  }
  return layout;
}

// The PKCS #7 SignedData of the first WIN_CERTIFICATE entry (revision 2, type PKCS_SIGNED_DATA).
Step<Pkcs7> read_signature(const ImageFile& file, const PeLayout& layout) {
  std::vector<std::uint8_t> table(layout.cert_table_size);
  if (!file.read_at(layout.cert_table_offset, table)) return base::fail(kFileError);
  const std::uint32_t length = le32(table.data());
  if (length < 8 || length > table.size() || le16(&table[4]) != 0x0200 || le16(&table[6]) != 0x0002) {
    return base::fail(kMalformedSignature);
  }
  const unsigned char* p = table.data() + 8;
  Pkcs7 p7(d2i_PKCS7(nullptr, &p, static_cast<long>(length - 8)));
  if (!p7 || !PKCS7_type_is_signed(p7.get()) || p7->d.sign == nullptr) return base::fail(kMalformedSignature);
  return p7;
}

// One DER element: its tag, its content and the whole encoding. Only definite lengths.
struct DerElement {
  std::uint8_t tag = 0;
  Bytes content;
  Bytes whole;
};

bool read_der(Bytes in, DerElement& out) {
  if (in.size() < 2) return false;
  std::size_t header = 2;
  std::uint64_t length = in[1];
  if (length & 0x80) {
    const std::size_t count = length & 0x7F;
    if (count == 0 || count > 4 || in.size() < 2 + count) return false;
    length = 0;
    for (std::size_t i = 0; i < count; ++i) length = (length << 8) | in[2 + i];
    header += count;
  }
  if (length > in.size() - header) return false;
  out.tag = in[0];
  out.content = in.subspan(header, static_cast<std::size_t>(length));
  out.whole = in.subspan(0, header + static_cast<std::size_t>(length));
  return true;
}

// What the signature says the image hash is: SpcIndirectDataContent's DigestInfo.
struct SignedImageDigest {
  const EVP_MD* md = nullptr;
  Bytes digest;
  Bytes signed_content;  // the content octets of SpcIndirectDataContent, which messageDigest covers
};

Step<SignedImageDigest> read_signed_image_digest(PKCS7* p7) {
  static const Object kIndirectData(OBJ_txt2obj("1.3.6.1.4.1.311.2.1.4", 1));
  PKCS7* contents = p7->d.sign->contents;
  if (contents == nullptr || contents->type == nullptr || OBJ_cmp(contents->type, kIndirectData.get()) != 0 ||
      contents->d.other == nullptr || contents->d.other->type != V_ASN1_SEQUENCE) {
    return base::fail(kMalformedSignature);
  }
  const ASN1_STRING* encoded = contents->d.other->value.sequence;
  const Bytes der(encoded->data, static_cast<std::size_t>(encoded->length));
  DerElement outer, data, digest_info, algorithm, oid, digest;
  if (!read_der(der, outer) || outer.tag != 0x30 || !read_der(outer.content, data) || data.tag != 0x30 ||
      !read_der(outer.content.subspan(data.whole.size()), digest_info) || digest_info.tag != 0x30 ||
      !read_der(digest_info.content, algorithm) || algorithm.tag != 0x30 || !read_der(algorithm.content, oid) ||
      oid.tag != 0x06 || !read_der(digest_info.content.subspan(algorithm.whole.size()), digest) ||
      digest.tag != 0x04) {
    return base::fail(kMalformedSignature);
  }
  const unsigned char* p = oid.whole.data();
  Object algorithm_oid(d2i_ASN1_OBJECT(nullptr, &p, static_cast<long>(oid.whole.size())));
  const EVP_MD* md = algorithm_oid ? EVP_get_digestbyobj(algorithm_oid.get()) : nullptr;
  if (md == nullptr) return base::fail(kBadAlgorithm);
  return SignedImageDigest{md, digest.content, outer.content};
}

// The Authenticode image hash: the whole file up to the certificate table, leaving out the
// CheckSum field and the certificate table's directory entry.
Step<std::vector<std::uint8_t>> hash_image(const ImageFile& file, const PeLayout& layout, const EVP_MD* md) {
  MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) return base::fail(kBadAlgorithm);
  const std::array<std::pair<std::uint64_t, std::uint64_t>, 3> ranges{{
      {0, layout.checksum_offset},
      {layout.checksum_offset + 4, layout.cert_entry_offset},
      {layout.cert_entry_offset + 8, layout.cert_table_offset},
  }};
  std::vector<std::uint8_t> buffer(1u << 20);
  for (const auto& [begin, end] : ranges) {
    for (std::uint64_t at = begin; at < end;) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), end - at));
      if (!file.read_at(at, {buffer.data(), n})) return base::fail(kFileError);
      EVP_DigestUpdate(ctx.get(), buffer.data(), n);
      at += n;
    }
  }
  std::vector<std::uint8_t> digest(static_cast<std::size_t>(EVP_MD_get_size(md)));
  EVP_DigestFinal_ex(ctx.get(), digest.data(), nullptr);
  return digest;
}

bool digest_equals(const EVP_MD* md, Bytes data, Bytes expected) {
  std::array<std::uint8_t, EVP_MAX_MD_SIZE> actual{};
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), actual.data(), &size, md, nullptr) != 1) return false;
  return size == expected.size() && std::equal(expected.begin(), expected.end(), actual.begin());
}

Bytes octets(const ASN1_STRING* s) { return {s->data, static_cast<std::size_t>(s->length)}; }

X509* find_signer_certificate(STACK_OF(X509)* certs, const PKCS7_SIGNER_INFO* si) {
  if (certs == nullptr || si->issuer_and_serial == nullptr) return nullptr;
  return X509_find_by_issuer_and_serial(certs, si->issuer_and_serial->issuer, si->issuer_and_serial->serial);
}

// A signer's messageDigest attribute must be the digest of what it signed, and its signature must
// verify over the DER of its signed attributes with the certificate's key.
std::uint32_t verify_signer(PKCS7_SIGNER_INFO* si, X509* cert, Bytes signed_content) {
  const EVP_MD* md = EVP_get_digestbyobj(si->digest_alg->algorithm);
  if (md == nullptr) return kBadAlgorithm;
  const ASN1_OCTET_STRING* message_digest = PKCS7_digest_from_attributes(si->auth_attr);
  if (message_digest == nullptr) return kMalformedSignature;
  if (!digest_equals(md, signed_content, octets(message_digest))) return kBadDigest;
  unsigned char* attributes = nullptr;
  const int length = ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(si->auth_attr), &attributes,
                                   ASN1_ITEM_rptr(PKCS7_ATTR_VERIFY));
  if (length <= 0) return kMalformedSignature;
  const std::unique_ptr<unsigned char, void (*)(unsigned char*)> owned(attributes, [](unsigned char* a) { OPENSSL_free(a); });
  MdCtx ctx(EVP_MD_CTX_new());
  EVP_PKEY* key = X509_get0_pubkey(cert);
  if (!ctx || key == nullptr || EVP_DigestVerifyInit(ctx.get(), nullptr, md, nullptr, key) != 1) return kBadSignature;
  const Bytes signature = octets(si->enc_digest);
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), attributes, static_cast<std::size_t>(length)) == 1
             ? 0
             : kBadSignature;
}

std::optional<std::time_t> to_unix_time(const ASN1_TIME* t) {
  std::tm tm{};
  if (t == nullptr || ASN1_TIME_to_tm(t, &tm) != 1) return std::nullopt;
  return timegm(&tm);
}

// A time-stamp over the signer's signature: when it was made, and the time-stamping certificate
// whose chain must be trusted at that time.
struct TimeStamp {
  std::time_t when = 0;
  X509* signer = nullptr;               // owned by `token` or by the signature
  STACK_OF(X509)* certificates = nullptr;  // likewise
  Pkcs7 token;                          // the RFC 3161 token, when that is the kind
};

// RFC 3161 token in the unsigned attribute 1.3.6.1.4.1.311.3.3.1: its imprint must be the digest
// of the signer's signature and its own signature must verify.
Step<TimeStamp> read_rfc3161_time_stamp(const ASN1_TYPE* value, Bytes signer_signature) {
  if (value == nullptr || value->type != V_ASN1_SEQUENCE) return base::fail(kTimeStamp);
  const unsigned char* p = value->value.sequence->data;
  TimeStamp stamp;
  stamp.token.reset(d2i_PKCS7(nullptr, &p, value->value.sequence->length));
  if (!stamp.token || !PKCS7_type_is_signed(stamp.token.get())) return base::fail(kTimeStamp);
  TstInfo info(PKCS7_to_TS_TST_INFO(stamp.token.get()));
  if (!info) return base::fail(kTimeStamp);
  TS_MSG_IMPRINT* imprint = TS_TST_INFO_get_msg_imprint(info.get());
  const EVP_MD* md = EVP_get_digestbyobj(TS_MSG_IMPRINT_get_algo(imprint)->algorithm);
  if (md == nullptr || !digest_equals(md, signer_signature, octets(TS_MSG_IMPRINT_get_msg(imprint)))) {
    return base::fail(kTimeStamp);
  }
  if (PKCS7_verify(stamp.token.get(), nullptr, nullptr, nullptr, nullptr, PKCS7_NOVERIFY) != 1) {
    return base::fail(kTimeStamp);
  }
  const auto when = to_unix_time(TS_TST_INFO_get_time(info.get()));
  STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(stamp.token.get());
  if (!when || signers == nullptr || sk_PKCS7_SIGNER_INFO_num(signers) < 1) return base::fail(kTimeStamp);
  stamp.when = *when;
  stamp.certificates = stamp.token->d.sign->cert;
  stamp.signer = find_signer_certificate(stamp.certificates, sk_PKCS7_SIGNER_INFO_value(signers, 0));
  if (stamp.signer == nullptr) return base::fail(kTimeStamp);
  return stamp;
}

// The older counter-signature (PKCS #9): a signer info over the signer's signature whose
// certificate travels in the signature itself, timed by its signingTime attribute.
Step<TimeStamp> read_counter_signature(const ASN1_TYPE* value, PKCS7* p7, Bytes signer_signature) {
  if (value == nullptr || value->type != V_ASN1_SEQUENCE) return base::fail(kTimeStamp);
  const unsigned char* p = value->value.sequence->data;
  SignerInfo counter(d2i_PKCS7_SIGNER_INFO(nullptr, &p, value->value.sequence->length));
  if (!counter) return base::fail(kTimeStamp);
  TimeStamp stamp;
  stamp.certificates = p7->d.sign->cert;
  stamp.signer = find_signer_certificate(stamp.certificates, counter.get());
  if (stamp.signer == nullptr || verify_signer(counter.get(), stamp.signer, signer_signature) != 0) {
    return base::fail(kTimeStamp);
  }
  const ASN1_TYPE* signing_time = PKCS7_get_signed_attribute(counter.get(), NID_pkcs9_signingTime);
  const ASN1_TIME* time = nullptr;
  if (signing_time != nullptr && (signing_time->type == V_ASN1_UTCTIME || signing_time->type == V_ASN1_GENERALIZEDTIME)) {
    time = signing_time->value.utctime;
  }
  const auto when = to_unix_time(time);
  if (!when) return base::fail(kTimeStamp);
  stamp.when = *when;
  return stamp;
}

// The signer's time-stamp, when it carries one. A time-stamp that is present but does not verify
// makes the whole signature fail rather than being ignored.
Step<std::optional<TimeStamp>> read_time_stamp(PKCS7* p7, PKCS7_SIGNER_INFO* si) {
  static const Object kRfc3161(OBJ_txt2obj("1.3.6.1.4.1.311.3.3.1", 1));
  const Bytes signature = octets(si->enc_digest);
  for (int i = 0; i < sk_X509_ATTRIBUTE_num(si->unauth_attr); ++i) {
    X509_ATTRIBUTE* attribute = sk_X509_ATTRIBUTE_value(si->unauth_attr, i);
    if (OBJ_cmp(X509_ATTRIBUTE_get0_object(attribute), kRfc3161.get()) == 0) {
      auto stamp = read_rfc3161_time_stamp(X509_ATTRIBUTE_get0_type(attribute, 0), signature);
      if (!stamp.ok()) return base::fail(stamp.error());
      return std::optional<TimeStamp>(std::move(*stamp));
    }
  }
  if (const ASN1_TYPE* counter = PKCS7_get_attribute(si, NID_pkcs9_countersignature)) {
    auto stamp = read_counter_signature(counter, p7, signature);
    if (!stamp.ok()) return base::fail(stamp.error());
    return std::optional<TimeStamp>(std::move(*stamp));
  }
  return std::optional<TimeStamp>();
}

std::uint32_t code_for_chain_error(int error) {
  switch (error) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return kExpired;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
      return kUntrustedRoot;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
      return kChaining;
    case X509_V_ERR_CERT_REVOKED:
      return kRevoked;
    case X509_V_ERR_UNABLE_TO_GET_CRL:
    case X509_V_ERR_UNABLE_TO_GET_CRL_ISSUER:
    case X509_V_ERR_CRL_HAS_EXPIRED:
    case X509_V_ERR_CRL_NOT_YET_VALID:
    case X509_V_ERR_CRL_SIGNATURE_FAILURE:
    case X509_V_ERR_UNABLE_TO_DECRYPT_CRL_SIGNATURE:
    case X509_V_ERR_ERROR_IN_CRL_LAST_UPDATE_FIELD:
    case X509_V_ERR_ERROR_IN_CRL_NEXT_UPDATE_FIELD:
    case X509_V_ERR_KEYUSAGE_NO_CRL_SIGN:
    case X509_V_ERR_DIFFERENT_CRL_SCOPE:
    case X509_V_ERR_UNHANDLED_CRITICAL_CRL_EXTENSION:
    case X509_V_ERR_CRL_PATH_VALIDATION_ERROR:
      return kRevocationFailure;
    case X509_V_ERR_CERT_REJECTED:
      return kExplicitDistrust;
    case X509_V_ERR_INVALID_PURPOSE:
      return kWrongUsage;
    case X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION:
      return kCritical;
    case X509_V_ERR_INVALID_CA:
    case X509_V_ERR_PATH_LENGTH_EXCEEDED:
      return kBasicConstraints;
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
    case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE:
      return kCertSignature;
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
    case X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY:
      return kMalformedCert;
    default:
      return kUnspecified;
  }
}

// A code-signing certificate: the signer's key usage, when stated, allows digital signatures, and
// the signer and every CA above it that restricts extended key usage allow code signing.
bool valid_for_code_signing(STACK_OF(X509)* chain) {
  for (int i = 0; i < sk_X509_num(chain); ++i) {
    X509* cert = sk_X509_value(chain, i);
    const std::uint32_t flags = X509_get_extension_flags(cert);
    if (i == 0 && (flags & EXFLAG_KUSAGE) && !(X509_get_key_usage(cert) & KU_DIGITAL_SIGNATURE)) return false;
    if ((flags & EXFLAG_XKUSAGE) && !(X509_get_extended_key_usage(cert) & (XKU_CODE_SIGN | XKU_ANYEKU))) return false;
  }
  return true;
}

enum class ChainUse { CodeSigning, TimeStamping };

// Builds and checks the chain from `leaf` to a root of `store`, at `when` (now when zero), with or
// without revocation lists for every certificate of the chain.
std::uint32_t verify_chain(X509_STORE* store, X509* leaf, STACK_OF(X509)* untrusted, std::time_t when,
                           ChainUse use, bool check_revocation) {
  StoreCtx ctx(X509_STORE_CTX_new());
  if (!ctx || X509_STORE_CTX_init(ctx.get(), store, leaf, untrusted) != 1) return kUnspecified;
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
  if (when != 0) X509_VERIFY_PARAM_set_time(param, when);
  if (check_revocation) X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL);
  if (use == ChainUse::TimeStamping) X509_STORE_CTX_set_purpose(ctx.get(), X509_PURPOSE_TIMESTAMP_SIGN);
  if (X509_verify_cert(ctx.get()) != 1) return code_for_chain_error(X509_STORE_CTX_get_error(ctx.get()));
  if (use == ChainUse::CodeSigning && !valid_for_code_signing(X509_STORE_CTX_get0_chain(ctx.get()))) return kWrongUsage;
  return 0;
}

base::Result<Store, std::string> open_trust_store(const TrustStore& trust) {
  Store store(X509_STORE_new());
  if (!store) return base::fail(std::string("the trust store could not be created"));
  if (!trust.location) return store;
  std::error_code ec;
  const bool folder = std::filesystem::is_directory(*trust.location, ec);
  const std::string where = trust.location->string();
  const int loaded = folder ? X509_STORE_load_path(store.get(), where.c_str()) : X509_STORE_load_file(store.get(), where.c_str());
  if (loaded != 1) return base::fail(fmt::format("the trust store {} could not be read", where));
  return store;
}

struct VerifiedSigner {
  Cert certificate;
  bool revocation_checked = false;
};

// Everything short of reading the signer's names. The error side is the final outcome.
base::Result<VerifiedSigner, SignatureCheck> verify_signature(const std::string& path, const TrustStore& trust) {
  const auto failed = [](std::uint32_t code) { return base::fail(describe_trust_status(code)); };
  const ImageFile file(path);
  if (file.open_error() != 0) return failed(file.open_error());
  auto layout = read_pe_layout(file);
  if (!layout.ok()) return failed(layout.error());
  auto p7 = read_signature(file, *layout);
  if (!p7.ok()) return failed(p7.error());
  auto signed_digest = read_signed_image_digest(p7->get());
  if (!signed_digest.ok()) return failed(signed_digest.error());
  auto image_digest = hash_image(file, *layout, signed_digest->md);
  if (!image_digest.ok()) return failed(image_digest.error());
  if (!std::equal(image_digest->begin(), image_digest->end(), signed_digest->digest.begin(), signed_digest->digest.end())) {
    return failed(kBadDigest);
  }

  STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(p7->get());
  if (signers == nullptr || sk_PKCS7_SIGNER_INFO_num(signers) < 1) return failed(kMalformedSignature);
  PKCS7_SIGNER_INFO* si = sk_PKCS7_SIGNER_INFO_value(signers, 0);
  STACK_OF(X509)* certificates = (*p7)->d.sign->cert;
  X509* signer = find_signer_certificate(certificates, si);
  if (signer == nullptr) return failed(kNoSignerCert);
  if (const std::uint32_t code = verify_signer(si, signer, signed_digest->signed_content); code != 0) return failed(code);
  auto stamp = read_time_stamp(p7->get(), si);
  if (!stamp.ok()) return failed(stamp.error());

  auto store = open_trust_store(trust);
  if (!store.ok()) return base::fail(SignatureCheck(NotEstablished{store.error()}));
  // Validity is judged at the time-stamp's time when there is one, else now (zero).
  const std::time_t when = *stamp ? (*stamp)->when : 0;
  bool revocation_checked = true;
  std::uint32_t code = verify_chain(store->get(), signer, certificates, when, ChainUse::CodeSigning, true);
  if (code == kRevocationFailure) {
    // Revocation could not be established: verify without it and say so in the result.
    revocation_checked = false;
    code = verify_chain(store->get(), signer, certificates, when, ChainUse::CodeSigning, false);
  }
  if (code != 0) return failed(code);
  if (*stamp && verify_chain(store->get(), (*stamp)->signer, (*stamp)->certificates, when, ChainUse::TimeStamping,
                             false) != 0) {
    return failed(kTimeStamp);
  }
  X509_up_ref(signer);
  return VerifiedSigner{Cert(signer), revocation_checked};
}

std::string trim(std::string text) {
  const auto blank = [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!text.empty() && blank(static_cast<unsigned char>(text.back()))) text.pop_back();
  std::size_t start = 0;
  while (start < text.size() && blank(static_cast<unsigned char>(text[start]))) ++start;
  return text.substr(start);
}

// A name's simple display form: the first of common name, organisational unit, organisation and
// e-mail address that it holds with a non-blank value; empty when it holds none.
std::string simple_display_name(const X509_NAME* name) {
  if (name == nullptr) return {};
  for (const int nid : {NID_commonName, NID_organizationalUnitName, NID_organizationName, NID_pkcs9_emailAddress}) {
    for (int i = X509_NAME_get_index_by_NID(name, nid, -1); i >= 0; i = X509_NAME_get_index_by_NID(name, nid, i)) {
      unsigned char* utf8 = nullptr;
      const int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, i)));
      if (length < 0) continue;
      std::string text(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(length));
      OPENSSL_free(utf8);
      text = trim(text.substr(0, text.find('\0')));
      if (!text.empty()) return text;
    }
  }
  return {};
}

std::string format_certificate_thumbprint(const X509* cert) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  if (X509_digest(cert, EVP_sha1(), digest.data(), &size) != 1) return {};
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) hex += fmt::format("{:02X}", digest[i]);
  return hex;
}

base::Result<Signed, std::string> read_signer_certificate(const X509* cert, bool revocation_checked) {
  Signed result;
  result.subject = simple_display_name(X509_get_subject_name(cert));
  if (result.subject.empty()) return base::fail(std::string("certificate has no readable subject name"));
  result.issuer = simple_display_name(X509_get_issuer_name(cert));
  result.thumbprint = format_certificate_thumbprint(cert);
  result.revocation_checked = revocation_checked;
  return result;
}

}  // namespace

SignatureCheck describe_trust_status(std::uint32_t code) {
  switch (code) {
    case kFileNotFound:
    case kPathNotFound:
    case kAccessDenied:
    case kSharingViolation:
    case kFileError:
      return NotEstablished{fmt::format("the file could not be read for verification (0x{:08X})", code)};
    case kNoSignature:
      return Unsigned{};
    default:
      break;
  }
  for (const BrokenText& entry : kBrokenTexts) {
    if (entry.code == code) return Broken{fmt::format("{} (0x{:08X})", entry.text, code)};
  }
  return Broken{fmt::format("verification failed (0x{:08X})", code)};
}

SignatureCheck verify_authenticode(std::string_view path_utf8, const TrustStore& trust) {
  if (path_utf8.find('\0') != std::string_view::npos) {
    return NotEstablished{"path contains an embedded NUL and cannot be passed to the system"};
  }
  const std::string path(path_utf8);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return NotEstablished{"path does not name a readable file"};
  auto verified = verify_signature(path, trust);
  if (!verified.ok()) return verified.error();
  auto signer = read_signer_certificate(verified->certificate.get(), verified->revocation_checked);
  if (!signer.ok()) {
    return NotEstablished{fmt::format("chain verified but the signing certificate could not be read ({})", signer.error())};
  }
  return std::move(*signer);
}

}  // namespace integrity
