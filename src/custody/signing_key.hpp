#pragma once
// The run's Ed25519 signing key and the texts that carry keys and signatures: standard Base64 with
// padding, and the 32-hex-digit key fingerprint. The secret key lives in guarded memory that is
// readable only while a signature is being made and is wiped when the key is dropped.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace custody {

using Ed25519PublicKey = std::array<std::uint8_t, 32>;
using Ed25519Signature = std::array<std::uint8_t, 64>;
using Ed25519Seed = std::array<std::uint8_t, 32>;

class SigningKey {
 public:
  // A key from a fresh seed drawn from the system's secure random source.
  static base::Result<std::unique_ptr<SigningKey>> generate();
  // A key from a known seed (RFC 8032); the caller wipes its own copy.
  static base::Result<std::unique_ptr<SigningKey>> from_seed(const Ed25519Seed& seed);

  ~SigningKey();
  SigningKey(const SigningKey&) = delete;
  SigningKey& operator=(const SigningKey&) = delete;

  Ed25519Signature sign(std::span<const std::uint8_t> message) const;
  Ed25519Signature sign(std::string_view message) const;
  const Ed25519PublicKey& public_key() const { return public_key_; }
  // format_key_fingerprint of the public key.
  std::string fingerprint() const;

 private:
  explicit SigningKey(unsigned char* guarded_secret);

  unsigned char* guarded_secret_;  // libsodium's 64-byte secret key (seed, then public key), guarded
  Ed25519PublicKey public_key_{};
  mutable std::mutex sign_mutex_;  // the guard pages are opened and closed around each signature
};

// The run's key, drawn on first use and kept in memory until the process ends. Safe from any
// thread; fails only when the secure allocator or the random source cannot be had.
base::Result<const SigningKey*> session_signing_key();

// The first 32 of the 64 lower-case hex digits of the SHA-256 of the 32 key bytes.
std::string format_key_fingerprint(const Ed25519PublicKey& public_key);

// RFC 4648 standard alphabet with "=" padding.
std::string encode_base64(std::span<const std::uint8_t> bytes);
// Strict decoding: padding required, no white space, no stray trailing bits.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text);

// True for 32 bytes that encode a point libsodium accepts as an Ed25519 public key.
bool is_valid_ed25519_public_key(std::span<const std::uint8_t> key);

// RFC 8032 verification of a 64-byte signature over the message.
bool verify_ed25519_signature(const Ed25519PublicKey& public_key, std::span<const std::uint8_t> signature,
                              std::span<const std::uint8_t> message);

}  // namespace custody
