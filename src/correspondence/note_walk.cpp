#include "correspondence/note_walk.hpp"

#include <filesystem>
#include <system_error>

#include "shared/file_io.hpp"

namespace correspondence {

namespace {
constexpr std::size_t kMaxCacheFileBytes = std::size_t{1} << 30;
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
  std::filesystem::remove(*path, ec);
  return std::nullopt;
}

}  // namespace correspondence
