#pragma once
// The network exchanges of the About window and the support dialogs, all through the system's
// curl program started by absolute path: the one JSON POST the forms share, the string escaping of
// its body, and the exchange with curl that the update check and installer use too. The hosts come
// from settings.ini; nothing is built in and nothing is sent without them.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "shared/settings.hpp"

namespace support {

inline constexpr std::string_view kCurlPath = "/usr/bin/curl";

// The part of the settings a network job works with, copied when the job starts.
struct NetworkSettings {
  std::optional<std::string> web_host;           // as read from settings.ini
  std::optional<std::string> download_host;
  std::optional<std::string> update_public_key;
  std::filesystem::path curl{kCurlPath};
};

NetworkSettings network_settings(const shared::Settings& settings);

// True for "host" or "host:port": a DNS name or IPv4 address of letters, digits, "-" and ".", or
// an IPv6 address in brackets; a port of 1 to 65535. Nothing that could change the URL's path,
// user or scheme gets through.
bool is_valid_host(std::string_view host);

// The configured host for `key`, or none after logging "{log_prefix} {key} is not set in
// settings.ini" (or "... is not a host[:port] in settings.ini").
std::optional<std::string> configured_host(const std::optional<std::string>& value, std::string_view key,
                                           std::string_view log_prefix);

// `path` when it names a regular file (links followed), else none.
std::optional<std::filesystem::path> resolve_system_tool(const std::filesystem::path& path);

// The result of a POST, one byte where it crosses a channel.
enum class PostOutcome : std::uint8_t { Sent = 0, NotSent = 1 };

// What a POST carries. Its name ("feature-request", "support-report", "unsupported-file-report")
// opens every diagnostics.log line about it, so that the log says which send failed.
enum class PostPurpose : std::uint8_t { FeatureRequest, SupportReport, UnsupportedFileReport };
std::string_view post_purpose_name(PostPurpose purpose);

// The inside of a JSON string literal: tab, line feed, carriage return, quote and backslash as
// two-character escapes, every other character below U+0020 as \u00xx (lower-case hex), the rest
// unchanged. Ill-formed UTF-8 is read lossily, so the result is always valid UTF-8.
std::string escape_json_string(std::string_view text);

// {"product":…,"version":…,"email":…,"request":…} without white space or a line end.
std::string build_feature_request_body(std::string_view product, std::string_view version, std::string_view email,
                                       std::string_view request);

// The status after the last "HTTP_STATUS:" of curl's output: the rest trimmed and read as an
// unsigned 32-bit decimal (one leading "+" allowed); 0 when missing, empty, not a number or too large.
std::uint32_t parse_http_status(std::string_view standard_output);

// One run of curl. The arguments always start with "-q" (no .curlrc) and allow HTTPS alone, for
// the request and for any redirect it follows.
struct CurlCall {
  std::vector<std::string> arguments;  // after the fixed safety arguments
  std::size_t max_output_bytes = 1 << 20;
  std::chrono::seconds time_limit{30};  // curl's own --max-time; the process is killed a little later
  int output_fd = -1;                   // when set, the body goes here, capped at max_output_bytes
};

struct CurlResult {
  std::optional<int> exit_code;  // none when curl was ended by a signal
  bool overrun = false;          // more output than allowed: the transfer was cut off
  std::string standard_output;   // as valid UTF-8
  std::string standard_error;    // as valid UTF-8, trimmed
};

// The error is the failure to start curl.
base::Result<CurlResult> run_curl(const std::filesystem::path& curl, const CurlCall& call);

// "Some(N)" for an exit code, "None" for a process ended by a signal.
std::string format_exit_code(const std::optional<int>& exit_code);

// The JSON POST to https://{web_host}/api/feature-request.php shared by the feature-request form
// and the report dialogs. The body travels in a file created exclusively (0600) in a private
// folder that is removed before the call returns. Sent for a status 200 to 299; every other
// result is NotSent, logged to diagnostics.log under the purpose's name except when curl is
// missing. Blocks for at most about 30 seconds; never called on the UI thread.
PostOutcome post_feature_request(const NetworkSettings& network, PostPurpose purpose, std::string_view product,
                                 std::string_view version, std::string_view email, std::string_view request);

}  // namespace support
