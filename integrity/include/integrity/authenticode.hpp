#pragma once
// Authenticode verification of a PE file: is it signed, does the signature still cover its bytes,
// does the signer chain to a trusted root, and who signed it. Reads the file, never changes it,
// keeps no state; may be called from any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace integrity {

// The signature verified and the signing certificate was read.
struct Signed {
  std::string subject;     // the signer's display name, never empty
  std::string issuer;      // the issuer's display name, or empty when it cannot be read
  std::string thumbprint;  // SHA-1 of the certificate, two upper-case hex digits per byte
  // False when revocation could not be checked (no usable revocation list for every certificate
  // of the chain) and the signature verified only without that check. Callers that must insist
  // on revocation treat false as a refusal.
  bool revocation_checked = false;
};

// A signature is present and failed for the stated reason (lower case, no final period).
struct Broken {
  std::string detail;
};

// The file carries no signature (including files that are not PE images).
struct Unsigned {};

// The check could not be carried out (bad path, unreadable file or trust store, unreadable signer).
struct NotEstablished {
  std::string detail;
};

using SignatureCheck = std::variant<Signed, Broken, Unsigned, NotEstablished>;

// Where trusted roots and revocation lists come from: a PEM file of certificates (and CRLs) or a
// folder prepared with `openssl rehash`. Without one nothing chains to a trusted root.
struct TrustStore {
  std::optional<std::filesystem::path> location;
};

SignatureCheck verify_authenticode(std::string_view path_utf8, const TrustStore& trust);

// The outcome for a verification status code (the codes of the Windows trust provider, which the
// verifier reports its failures as, so that every text carries a stable code).
SignatureCheck describe_trust_status(std::uint32_t code);

}  // namespace integrity
