#include "custody/signing_key.hpp"

#include <sodium.h>

#include <cstring>

#include "shared/format.hpp"

namespace custody {
namespace {

bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Guarded memory for libsodium's secret key, followed by room for the seed it is derived from
// (libsodium cannot derive the key in place over its own seed).
constexpr std::size_t kGuardedBytes = crypto_sign_SECRETKEYBYTES + crypto_sign_SEEDBYTES;

unsigned char* allocate_guarded_secret() {
  if (!sodium_ready()) return nullptr;
  return static_cast<unsigned char*>(sodium_malloc(kGuardedBytes));
}

// Derives the secret key from the seed at its end, then wipes that seed.
void derive_from_seed(unsigned char* guarded) {
  unsigned char public_key[crypto_sign_PUBLICKEYBYTES];
  unsigned char* seed = guarded + crypto_sign_SECRETKEYBYTES;
  crypto_sign_seed_keypair(public_key, guarded, seed);
  sodium_memzero(seed, crypto_sign_SEEDBYTES);
}

}  // namespace

SigningKey::SigningKey(unsigned char* guarded_secret) : guarded_secret_(guarded_secret) {
  // libsodium's secret key ends with the public key.
  std::memcpy(public_key_.data(), guarded_secret_ + crypto_sign_SEEDBYTES, public_key_.size());
  sodium_mprotect_noaccess(guarded_secret_);
}

SigningKey::~SigningKey() {
  // sodium_free wipes the secret before releasing it.
  sodium_free(guarded_secret_);
}

base::Result<std::unique_ptr<SigningKey>> SigningKey::generate() {
  unsigned char* secret = allocate_guarded_secret();
  if (secret == nullptr) return base::fail("allocate guarded memory for the signing key");
  // The random seed is drawn straight into guarded memory.
  randombytes_buf(secret + crypto_sign_SECRETKEYBYTES, crypto_sign_SEEDBYTES);
  derive_from_seed(secret);
  return std::unique_ptr<SigningKey>(new SigningKey(secret));
}

base::Result<std::unique_ptr<SigningKey>> SigningKey::from_seed(const Ed25519Seed& seed) {
  unsigned char* secret = allocate_guarded_secret();
  if (secret == nullptr) return base::fail("allocate guarded memory for the signing key");
  std::memcpy(secret + crypto_sign_SECRETKEYBYTES, seed.data(), seed.size());
  derive_from_seed(secret);
  return std::unique_ptr<SigningKey>(new SigningKey(secret));
}

Ed25519Signature SigningKey::sign(std::span<const std::uint8_t> message) const {
  Ed25519Signature signature{};
  const std::lock_guard<std::mutex> lock(sign_mutex_);
  sodium_mprotect_readonly(guarded_secret_);
  crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(), guarded_secret_);
  sodium_mprotect_noaccess(guarded_secret_);
  return signature;
}

Ed25519Signature SigningKey::sign(std::string_view message) const {
  return sign(std::span(reinterpret_cast<const std::uint8_t*>(message.data()), message.size()));
}

std::string SigningKey::fingerprint() const { return format_key_fingerprint(public_key_); }

base::Result<const SigningKey*> session_signing_key() {
  static std::mutex mutex;
  static std::unique_ptr<SigningKey> key;
  const std::lock_guard<std::mutex> lock(mutex);
  if (!key) {
    auto made = SigningKey::generate();
    if (!made.ok()) return base::fail(made.error());
    key = std::move(*made);
  }
  return static_cast<const SigningKey*>(key.get());
}

std::string format_key_fingerprint(const Ed25519PublicKey& public_key) {
  return shared::format_sha256_hex(shared::sha256(std::span<const std::uint8_t>(public_key))).substr(0, 32);
}

std::string encode_base64(std::span<const std::uint8_t> bytes) {
  const int variant = sodium_base64_VARIANT_ORIGINAL;
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), variant);
  out.resize(out.size() - 1);  // the encoder's terminating NUL
  return out;
}

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  if (!sodium_ready()) return std::nullopt;
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  // No characters are ignored and, without an end pointer, the whole text must be consumed;
  // libsodium refuses missing padding and non-zero trailing bits in this variant.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

bool is_valid_ed25519_public_key(std::span<const std::uint8_t> key) {
  return key.size() == crypto_core_ed25519_BYTES && sodium_ready() && crypto_core_ed25519_is_valid_point(key.data()) == 1;
}

bool verify_ed25519_signature(const Ed25519PublicKey& public_key, std::span<const std::uint8_t> signature,
                              std::span<const std::uint8_t> message) {
  if (signature.size() != crypto_sign_BYTES || !sodium_ready()) return false;
  return crypto_sign_verify_detached(signature.data(), message.data(), message.size(), public_key.data()) == 0;
}

}  // namespace custody
