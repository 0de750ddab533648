/*
 * Runs curl as a child process and handles the text that goes in and comes out. A POST passes
 * through the code in a fixed order: the body is built, the host and the curl program are checked,
 * the body is written to a private temporary file, curl sends it, and the HTTP status is read back
 * from its output. The first step that fails ends the send as NotSent. No state is kept between
 * calls; what a call needs comes in through NetworkSettings and its arguments.
 */
#include "support/transport.hpp"

#include <fcntl.h>

#include <charconv>
#include <system_error>

#include "platform/file_descriptor.hpp"
#include "platform/folders.hpp"
#include "platform/process.hpp"
#include "shared/text.hpp"
#include "support/diagnostics_log.hpp"

namespace support {
namespace {

// Plain ASCII ranges, independent of the locale; bytes of 0x80 and above do not match.
bool is_host_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// The whole text must be digits, since from_chars takes no sign or blank for an unsigned value and
// the end pointer is checked. "443" passes; "65536", "0", "80a" and "+80" do not.
bool is_port(std::string_view text) {
  if (text.empty() || text.size() > 5) return false;
  unsigned port = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  return error == std::errc() && end == text.data() + text.size() && port >= 1 && port <= 65535;
}

std::string nanoseconds_since_1970() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  // A clock set before 1970 gives 0 instead of a minus sign in the file name built from this.
  return std::to_string(ns < 0 ? 0 : ns);
}

}  // namespace

NetworkSettings network_settings(const shared::Settings& settings) {
  NetworkSettings network;
  network.web_host = settings.web_host;
  network.download_host = settings.download_host;
  network.update_public_key = settings.update_public_key;
  return network;
}

bool is_valid_host(std::string_view host) {
  std::string_view name = host;
  std::string_view port;
  if (!host.empty() && host.front() == '[') {
    const std::size_t close = host.find(']');
    // At least two characters must stand between the brackets: "[::]" has its bracket at 3 and
    // passes, "[:]" has it at 2 and fails.
    if (close == std::string_view::npos || close < 3) return false;
    // Tests the characters, not the grammar of the address; a zone suffix with "%" is turned down
    // here.
    for (char c : host.substr(1, close - 1)) {
      const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
      if (!hex && c != ':' && c != '.') return false;
    }
    const std::string_view after = host.substr(close + 1);
    if (after.empty()) return true;
    if (after.front() != ':') return false;
    return is_port(after.substr(1));
  }
  // Splits at the first colon. An IPv6 address without brackets fails for that reason: "fe80::1"
  // leaves ":1" as the port, which is not a number. "host:" fails too, because an empty port is
  // not a port.
  const std::size_t colon = host.find(':');
  if (colon != std::string_view::npos) {
    name = host.substr(0, colon);
    port = host.substr(colon + 1);
    if (!is_port(port)) return false;
  }
  // 253 characters is the longest DNS name in text form.
  if (name.empty() || name.size() > 253 || name.front() == '-' || name.front() == '.') return false;
  for (char c : name) {
    if (!is_host_name_char(c)) return false;
  }
  return true;
}

std::optional<std::string> configured_host(const std::optional<std::string>& value, std::string_view key,
                                           std::string_view log_prefix) {
  // The caller's prefix brings its own punctuation: "feature-request:" and "web_host" give
  // "feature-request: web_host is not set in settings.ini".
  const std::string prefix = std::string(log_prefix) + " " + std::string(key);
  if (!value || value->empty()) {
    append_diagnostics_log(prefix + " is not set in settings.ini");
    return std::nullopt;
  }
  if (!is_valid_host(*value)) {
    append_diagnostics_log(prefix + " is not a host[:port] in settings.ini");
    return std::nullopt;
  }
  return *value;
}

std::optional<std::filesystem::path> resolve_system_tool(const std::filesystem::path& path) {
  std::error_code ec;
  // The error_code overload does not throw for file system errors; a path that cannot be examined
  // counts as missing.
  if (std::filesystem::is_regular_file(path, ec)) return path;
  return std::nullopt;
}

std::string escape_json_string(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Repaired before escaping, so the loop can copy multi-byte characters byte by byte.
  const std::string valid = shared::utf8_lossy(text);
  std::string out;
  out.reserve(valid.size() + 2);
  for (const char c : valid) {
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        // The cast is needed where char is signed: a byte such as 0xC3 would be negative there and
        // be taken for a control character.
        if (static_cast<unsigned char>(c) < 0x20) {
          out += "\\u00";
          out += kHex[(c >> 4) & 0xF];
          out += kHex[c & 0xF];
        } else {
          out += c;  // bytes of multi-byte characters are all 0x80 or above
        }
    }
  }
  return out;
}

std::string build_feature_request_body(std::string_view product, std::string_view version, std::string_view email,
                                       std::string_view request) {
  return "{\"product\":\"" + escape_json_string(product) + "\",\"version\":\"" + escape_json_string(version) +
         "\",\"email\":\"" + escape_json_string(email) + "\",\"request\":\"" + escape_json_string(request) + "\"}";
}

std::uint32_t parse_http_status(std::string_view standard_output) {
  constexpr std::string_view kMarker = "HTTP_STATUS:";
  // curl writes the marker after the reply body, so the last one counts even when the body
  // contains the same text. "{}HTTP_STATUS:200" gives 200.
  const std::size_t at = standard_output.rfind(kMarker);
  if (at == std::string_view::npos) return 0;
  std::string_view rest = shared::trim_unicode_white_space(standard_output.substr(at + kMarker.size()));
  if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
  if (rest.empty() || rest.front() < '0' || rest.front() > '9') return 0;
  std::uint32_t status = 0;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), status);
  // Trailing text or a value over 32 bits gives 0, which no caller can mistake for success.
  if (error != std::errc() || end != rest.data() + rest.size()) return 0;
  return status;
}

base::Result<CurlResult> run_curl(const std::filesystem::path& curl, const CurlCall& call) {
  platform::ProcessRequest request;
  request.program = curl;
  // curl honours -q only as its first argument, so these must stay ahead of the caller's
  // arguments.
  request.arguments = {"-q", "--proto", "=https", "--proto-redir", "=https"};
  request.arguments.insert(request.arguments.end(), call.arguments.begin(), call.arguments.end());
  request.max_output_bytes = call.max_output_bytes;
  // Ten seconds beyond the limit let curl's own time-out end the transfer first and report an exit
  // code. This function does not pass --max-time: a caller must put it in the arguments and keep
  // it in step with time_limit.
  request.timeout = call.time_limit + std::chrono::seconds(10);
  request.standard_output_fd = call.output_fd;
  auto output = platform::run_process(request);
  if (!output.ok()) return base::fail(output.error());
  CurlResult result;
  // A run ended by a signal or killed at the time limit has no meaningful exit code, so it stays
  // empty and is logged as "None".
  if (!output->signal && !output->timed_out) result.exit_code = output->exit_code;
  result.overrun = output->output_truncated;
  result.standard_output = shared::utf8_lossy(output->standard_output);
  // Copied into a string within the same expression, because the trimmed view points into a
  // temporary.
  result.standard_error = std::string(shared::trim_unicode_white_space(shared::utf8_lossy(output->standard_error)));
  return result;
}

std::string_view post_purpose_name(PostPurpose purpose) {
  switch (purpose) {
    case PostPurpose::FeatureRequest: return "feature-request";
    case PostPurpose::SupportReport: return "support-report";
    case PostPurpose::UnsupportedFileReport: return "unsupported-file-report";
  }
  // Reached only for a value outside the enumeration.
  return "post";
}

std::string format_exit_code(const std::optional<int>& exit_code) {
  return exit_code ? "Some(" + std::to_string(*exit_code) + ")" : "None";
}

PostOutcome post_feature_request(const NetworkSettings& network, PostPurpose purpose, std::string_view product,
                                 std::string_view version, std::string_view email, std::string_view request) {
  const std::string body = build_feature_request_body(product, version, email, request);
  const std::string user_agent = std::string(product) + "/" + std::string(version);
  const std::string name(post_purpose_name(purpose));
  const std::optional<std::string> host = configured_host(network.web_host, "web_host", name + ":");
  if (!host) return PostOutcome::NotSent;
  const std::optional<std::filesystem::path> curl = resolve_system_tool(network.curl);
  if (!curl) return PostOutcome::NotSent;

  auto folder_made = platform::create_private_temp_dir("tarnwick-post-");
  if (!folder_made.ok()) {
    append_diagnostics_log(name + " body-tempfile write failed: " + folder_made.error());
    return PostOutcome::NotSent;
  }
  // Removes the folder and the body in it on every return below, which is late enough because
  // run_curl has finished with the file by then.
  const platform::FolderRemover remover(*folder_made);
  const std::filesystem::path body_path =
      *folder_made / ("tarnwick-feature-" + std::string(product) + "-" + nanoseconds_since_1970() + ".json");
  {
    // Creation fails if anything already has this name, a symbolic link included, so the body
    // never lands in an existing file.
    platform::UniqueFd fd(::open(body_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    // The file is closed by hand because a delayed write error may show up only then; release()
    // keeps the destructor from closing the descriptor a second time.
    if (!fd.valid() || !platform::write_all(fd.get(), body) || ::close(fd.release()) != 0) {
      append_diagnostics_log(name + " body-tempfile write failed: " + platform::errno_text(errno));
      return PostOutcome::NotSent;
    }
  }

  CurlCall call;
  // --data-binary with "@" sends the file's bytes unchanged and keeps the user's text out of the
  // process arguments. curl is not told to fail on HTTP errors, so the status of an error reply
  // still reaches the output and the log.
  call.arguments = {"-sS",           "--max-time",        "30",   "-X",        "POST",
                    "-H",            "Content-Type: application/json",           "-w",
                    "HTTP_STATUS:%{http_code}",           "-A",   user_agent, "--data-binary",
                    "@" + body_path.string(),             "https://" + *host + "/api/feature-request.php"};
  const auto result = run_curl(*curl, call);
  if (!result.ok()) {
    append_diagnostics_log(name + " curl spawn failed: " + result.error());
    return PostOutcome::NotSent;
  }
  // Output that was cut off may lack the final marker or end in one from the reply body, so its
  // status is not used.
  const std::uint32_t status = result->overrun ? 0 : parse_http_status(result->standard_output);
  // The status alone decides; the exit code appears just in the log line.
  if (status >= 200 && status <= 299) return PostOutcome::Sent;
  append_diagnostics_log(name + ": exit=" + format_exit_code(result->exit_code) +
                         " http_status=" + std::to_string(status) + " body_bytes=" + std::to_string(body.size()) +
                         " stderr=" + result->standard_error);
  return PostOutcome::NotSent;
}

}  // namespace support
