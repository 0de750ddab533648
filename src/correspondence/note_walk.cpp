/*
 * Reads numbers and whole entries back from the walk cache, so that a damaged or outdated entry
 * leads to no result instead of wrong counts. An entry counts only once its envelope parses and
 * the caller's own check accepts it.
 */
#include "correspondence/note_walk.hpp"

#include <filesystem>
#include <limits>
#include <system_error>

#include "shared/file_io.hpp"

namespace correspondence {

namespace {
constexpr std::size_t kMaxCacheFileBytes = std::size_t{1} << 30;
}

bool read_unsigned(const shared::Json& value, std::uint64_t& out) {
  if (value.is_number_unsigned()) {
    out = value.get<std::uint64_t>();
    return true;
  }
  // Also true for signed storage, so a non-negative value held as signed is accepted as well.
  if (!value.is_number_integer() || value.get<std::int64_t>() < 0) return false;
  out = static_cast<std::uint64_t>(value.get<std::int64_t>());
  return true;
}

bool read_signed(const shared::Json& value, std::int64_t& out) {
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    // Compared before the cast: 9223372036854775808 is one too large and is refused, not turned
    // negative.
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
    out = static_cast<std::int64_t>(u);
    return true;
  }
  if (!value.is_number_integer()) return false;
  out = value.get<std::int64_t>();
  return true;
}

std::optional<shared::Envelope> read_usable_cache_entry(const std::optional<std::string>& evidence_sha256,
                                                        std::string_view kind, std::string_view key,
                                                        const std::function<bool(const shared::Envelope&)>& usable) {
  if (!evidence_sha256) return std::nullopt;
  const auto path = shared::make_scan_cache_path(*evidence_sha256, kind, key);
  if (!path) return std::nullopt;
  auto text = shared::read_whole_file(*path, kMaxCacheFileBytes);
  if (!text.ok()) return std::nullopt;
  auto envelope = shared::parse_envelope(*text);
  if (envelope.ok() && usable(*envelope)) return std::move(*envelope);
  std::error_code ec;
  // The error code form does not throw, and a failed delete is ignored because the result is none
  // either way.
  std::filesystem::remove(*path, ec);
  return std::nullopt;
}

}  // namespace correspondence
