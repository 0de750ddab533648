#pragma once
// RFC 3161 time-stamps for sealed custody segments. Only the segment's SHA-256 leaves the machine:
// the system's openssl builds the query, curl POSTs it to the configured authority, and openssl
// renders the answer as text. A token is kept only when it is granted and answers this very query
// (the same message imprint and nonce, checked in-process); it is then written beside the segment
// as "{segment}.tsr", with a plain-text explanation in "{segment}.tsr.txt".

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.hpp"

namespace custody {

// How long one external program may run before it is stopped. curl gives up after 30 seconds of
// its own; this bound only ends a program that hangs past that.
inline constexpr std::chrono::seconds kTimestampProcessTimeout{45};

struct TimestampOutcome {
  std::string token;  // the DER reply exactly as received
  std::string authority_url;
  std::string sha256;
  std::optional<std::string> asserted_time;
  std::optional<std::string> authority_name;
};

namespace timestamp_error {
struct ToolMissing {
  std::string program;
};
struct RequestFailed {
  std::string text;
};
struct Unreachable {
  std::string text;
};
struct NotAToken {
  std::string text;
};
struct Io {
  std::string text;
};
}  // namespace timestamp_error
using TimestampError = std::variant<timestamp_error::ToolMissing, timestamp_error::RequestFailed,
                                    timestamp_error::Unreachable, timestamp_error::NotAToken, timestamp_error::Io>;

// The text the examiner is shown for a failure.
std::string timestamp_error_text(const TimestampError& error);

// Time-stamps the last sealed segment of the list (read from its end) at `authority_url`, writes
// the token and its explanation beside it, and gives the success text; or the failure's text.
// Records nothing in the custody log.
base::Result<std::string> request_segment_timestamp(const std::vector<std::filesystem::path>& segments,
                                                    std::string_view authority_url);

// The same for one segment, giving the outcome or the error itself.
base::Result<TimestampOutcome, TimestampError> timestamp_segment(const std::filesystem::path& segment,
                                                                 std::string_view authority_url);

// Whether the program is found on PATH and starts: run with "--version", it exits with 0 or
// writes anything.
bool probe_external_tool(std::string_view program);

// The value of the first line whose text before its first ":" (leading blanks removed, ASCII
// letters compared without case) is the field name: the text after that ":" trimmed; none when
// no line names the field or the value is empty.
std::optional<std::string> read_openssl_field(std::string_view text, std::string_view field);

// Whether some line, leading blanks removed and compared without case, begins "status: granted".
bool is_token_granted(std::string_view text);

// The bytes as UTF-8 (invalid sequences replaced), white space trimmed at both ends.
std::string trim_process_output(std::string_view bytes);

// Whether the DER reply carries a token that answers the DER query: the same hash algorithm and
// digest, and the same nonce when the query carried one. The failure text says what differs.
base::Status<> check_token_answers_query(std::span<const std::uint8_t> query_der,
                                         std::span<const std::uint8_t> reply_der);

// The 35 lines of "{segment}.tsr.txt", each ended by CR LF.
std::string render_timestamp_explanation(std::string_view segment_name, const TimestampOutcome& outcome);

}  // namespace custody
