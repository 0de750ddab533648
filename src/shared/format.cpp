#include "shared/format.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "nsf/item.hpp"
#include "platform/evidence_file.hpp"

namespace shared {

Sha256Hasher::Sha256Hasher() : ctx_(EVP_MD_CTX_new()) {
  if (ctx_ == nullptr || EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr) != 1) {
    std::abort();  // out of memory in libcrypto: nothing sensible can go on
  }
}

Sha256Hasher::~Sha256Hasher() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

void Sha256Hasher::update(std::span<const std::uint8_t> bytes) {
  if (!bytes.empty()) EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), bytes.data(), bytes.size());
}

Sha256Digest Sha256Hasher::finish() {
  Sha256Digest digest{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), digest.data(), &len);
  return digest;
}

Sha256Digest sha256(std::span<const std::uint8_t> bytes) {
  Sha256Hasher hasher;
  hasher.update(bytes);
  return hasher.finish();
}

Sha256Digest sha256(std::string_view bytes) {
  return sha256(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Sha256Digest sha256(const platform::FileBytes& file) {
  // Small enough to stay in the processor's cache between the read and the hash.
  constexpr std::size_t kPieceBytes = std::size_t{256} << 10;
  std::vector<std::uint8_t> buffer(kPieceBytes);
  Sha256Hasher hasher;
  const base::Status<std::string> streamed =
      platform::stream_file_bytes(file, 0, file.bytes().size(), buffer, [&](std::uint64_t, std::span<const std::uint8_t> piece) {
        hasher.update(piece);
        return true;
      });
  if (!streamed) return sha256(file.bytes());
  return hasher.finish();
}

namespace {
std::string format_hex(std::span<const std::uint8_t> bytes, const char* digits) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 0x0F];
  }
  return out;
}
}  // namespace

std::string format_hex_lower(std::span<const std::uint8_t> bytes) { return format_hex(bytes, "0123456789abcdef"); }
std::string format_hex_upper(std::span<const std::uint8_t> bytes) { return format_hex(bytes, "0123456789ABCDEF"); }
std::string format_sha256_hex(const Sha256Digest& digest) { return format_hex_lower(digest); }

bool is_sha256_hex(std::string_view text) {
  if (text.size() != 64) return false;
  for (const char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

std::string escape_csv_field(std::string_view field) {
  // One pass over the bytes: exports call this for every field of every row.
  const auto needs_quotes = [](char c) { return c == ',' || c == '"' || c == '\n'; };
  if (std::none_of(field.begin(), field.end(), needs_quotes)) return std::string(field);
  std::string out;
  out.reserve(field.size() + 8);
  out += '"';
  for (const char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string format_byte_size(std::uint64_t n) {
  constexpr double kib = 1024.0, mib = kib * 1024.0, gib = mib * 1024.0;
  std::array<char, 48> buf{};
  if (n < 1024) {
    std::snprintf(buf.data(), buf.size(), "%llu B", static_cast<unsigned long long>(n));
  } else if (n < 1048576ULL) {
    std::snprintf(buf.data(), buf.size(), "%.1f KB", static_cast<double>(n) / kib);
  } else if (n < 1073741824ULL) {
    std::snprintf(buf.data(), buf.size(), "%.1f MB", static_cast<double>(n) / mib);
  } else {
    std::snprintf(buf.data(), buf.size(), "%.2f GB", static_cast<double>(n) / gib);
  }
  return buf.data();
}

std::string_view note_class_name(std::uint16_t note_class) {
  static constexpr std::array<std::string_view, 13> labels = {
      "Document", "Database info", "Form",    "View",         "Icon",         "Design",  "ACL",
      "Help index", "Help",        "Agent / filter", "Shared field", "Repl formula", "Private"};
  if (std::popcount(note_class) != 1) return "Special";
  const int bit = std::countr_zero(note_class);
  return bit < 13 ? labels[static_cast<std::size_t>(bit)] : "Special";
}

std::string format_optional_timedate(const std::optional<std::array<std::uint8_t, 8>>& timedate) {
  if (!timedate) return "(not in record)";
  if (auto text = nsf::format_stored_timedate(*timedate)) return std::move(*text);
  return nsf::format_timedate_hex(*timedate);
}

}  // namespace shared
