#include "shared/scan_cache.hpp"

#include <chrono>

#include "platform/folders.hpp"
#include "shared/file_io.hpp"
#include "shared/format.hpp"
#include "shared/text.hpp"
#include "shared/utc_time.hpp"

namespace shared {
namespace {

constexpr std::size_t max_cache_file_bytes = std::size_t{1} << 30;

std::optional<std::filesystem::path> cache_folder() {
  const auto base = platform::local_app_data_base();
  if (!base) return std::nullopt;
  return *base / "Tarnwick Zaruverov" / "nsf-scan-cache";
}

}  // namespace

std::optional<std::filesystem::path> make_scan_cache_path(std::string_view evidence_sha256, std::string_view kind,
                                                          std::string_view key) {
  if (!is_sha256_hex(evidence_sha256)) return std::nullopt;
  const auto folder = cache_folder();
  if (!folder) return std::nullopt;
  const std::string key_digest = format_sha256_hex(sha256(key)).substr(0, 16);
  std::string name(evidence_sha256);
  name += '.';
  name += kind;
  name += '.';
  name += key_digest;
  name += ".json";
  return *folder / name;
}

base::Status<> write_scan_cache(std::string_view evidence_sha256, std::string_view kind, std::string_view key,
                                std::string_view source_path, const Json& payload) {
  const auto path = make_scan_cache_path(evidence_sha256, kind, key);
  if (!path) return base::fail("cannot derive a cache path");
  Json envelope;
  envelope["format_version"] = scan_cache_format_version;
  envelope["source_path"] = std::string(source_path);
  envelope["captured_utc"] = format_rfc3339_utc(std::chrono::system_clock::now());
  envelope["payload"] = payload;
  const auto written = replace_file_atomically(*path, dump_json_compact(envelope));
  if (!written.ok()) return base::fail(written.error().message);
  return base::Done{};
}

base::Result<Envelope> parse_envelope(std::string_view text) {
  auto parsed = parse_json_strict(text);
  if (!parsed.ok()) return base::fail(parsed.error());
  const Json& json = *parsed;
  if (!json.is_object()) return base::fail("cache file is not a JSON object");
  for (const char* member : {"format_version", "source_path", "captured_utc", "payload"}) {
    if (!json.contains(member)) return base::fail(std::string("cache file lacks ") + member);
  }
  const Json& version = json["format_version"];
  if (!version.is_number_unsigned() || version.get<std::uint64_t>() != scan_cache_format_version) {
    return base::fail("cache file has another format_version");
  }
  if (!json["source_path"].is_string() || !json["captured_utc"].is_string()) {
    return base::fail("cache file fields have the wrong type");
  }
  Envelope envelope;
  envelope.source_path = json["source_path"].get<std::string>();
  envelope.captured_utc = json["captured_utc"].get<std::string>();
  envelope.payload = json["payload"];
  return envelope;
}

base::Result<Envelope> read_scan_cache(std::string_view evidence_sha256, std::string_view kind, std::string_view key) {
  const auto path = make_scan_cache_path(evidence_sha256, kind, key);
  if (!path) return base::fail("cannot derive a cache path");
  auto text = read_whole_file(*path, max_cache_file_bytes);
  if (!text.ok()) return base::fail(text.error());
  return parse_envelope(*text);
}

void discard_scan_cache(std::string_view prefix) {
  if (!is_sha256_hex(prefix)) return;
  const auto folder = cache_folder();
  if (!folder) return;
  std::error_code ec;
  std::filesystem::directory_iterator it(*folder, ec);
  if (ec) return;
  for (const auto& entry : it) {
    const std::string name = entry.path().filename().native();
    if (!is_valid_utf8(name) || name.compare(0, prefix.size(), prefix) != 0) continue;
    std::error_code remove_ec;
    std::filesystem::remove(entry.path(), remove_ec);
  }
}

}  // namespace shared
