#include "custody/custody_timestamp.hpp"

#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/ts.h>
#include <openssl/x509.h>

#include <fmt/format.h>

#include <memory>

#include "custody/chain_log.hpp"
#include "custody/container.hpp"
#include "custody/tool_identity.hpp"
#include "platform/folders.hpp"
#include "platform/process.hpp"
#include "platform/program_lookup.hpp"
#include "shared/file_io.hpp"
#include "shared/format.hpp"
#include "shared/text.hpp"
#include "shared/utc_time.hpp"

namespace custody {
namespace {

using namespace timestamp_error;
using TimestampResult = base::Result<TimestampOutcome, TimestampError>;

struct TsReqFree {
  void operator()(TS_REQ* p) const { TS_REQ_free(p); }
};
struct TsRespFree {
  void operator()(TS_RESP* p) const { TS_RESP_free(p); }
};

// A private work folder (mode 0700) for one request, removed with everything in it afterwards, so
// that no other local user can plant or read the query and reply files.
class WorkFolder {
 public:
  explicit WorkFolder(std::filesystem::path path) : path_(std::move(path)) {}
  ~WorkFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

void remove_quietly(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

// "%Y%m%dT%H%M%S.ffffffZ": the name part shared by the query and reply files of one request.
std::string request_stamp() {
  const auto now = std::chrono::system_clock::now();
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() % 1'000'000;
  std::string stamp = shared::format_utc_stamp(now);
  stamp.pop_back();  // the "Z", which follows the fraction
  return fmt::format("{}.{:06}Z", stamp, micros);
}

base::Result<platform::ProcessOutput> run_found(const std::filesystem::path& program, std::vector<std::string> arguments) {
  platform::ProcessRequest request;
  request.program = program;
  request.arguments = std::move(arguments);
  request.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kTimestampProcessTimeout);
  auto out = platform::run_process(request);
  if (out.ok() && out->timed_out) {
    return base::fail(fmt::format("{} did not finish within {} seconds and was stopped", program.string(),
                                  kTimestampProcessTimeout.count()));
  }
  return out;
}

std::string decoded(std::string_view bytes) { return shared::utf8_lossy(bytes); }

bool is_line_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view without_leading_blanks(std::string_view line) {
  while (!line.empty() && (is_line_blank(line.front()) || line.front() == '\r')) line.remove_prefix(1);
  return line;
}

// Writes the outcome's files beside the segment: the token (a failure ends the request) and the
// explanation (a failure is ignored). Each goes through a file beside it and a rename, so an
// interrupted write never leaves a partial file under the token's name.
base::Status<> write_token_files(const std::filesystem::path& segment, const TimestampOutcome& outcome) {
  std::filesystem::path token_path = segment;
  token_path += ".tsr";
  if (auto written = shared::replace_file_atomically(token_path, outcome.token); !written.ok()) {
    return base::fail(written.error().message);
  }
  std::filesystem::path explanation_path = segment;
  explanation_path += ".tsr.txt";
  (void)shared::replace_file_atomically(
      explanation_path, render_timestamp_explanation(segment_file_name(segment, "segment"), outcome));
  return base::Done{};
}

}  // namespace

std::string timestamp_error_text(const TimestampError& error) {
  if (const auto* e = std::get_if<ToolMissing>(&error)) {
    return fmt::format(
        "{} is not available on PATH, so no trusted timestamp was obtained. The seal still proves the log has "
        "not changed since it was sealed; it does not establish WHEN that was.",
        e->program);
  }
  if (const auto* e = std::get_if<RequestFailed>(&error)) {
    return fmt::format("the timestamp request could not be built: {}", e->text);
  }
  if (const auto* e = std::get_if<Unreachable>(&error)) {
    return fmt::format(
        "the timestamping authority could not be reached ({}), so no trusted timestamp was obtained. On an "
        "air-gapped workstation this is expected. The seal is unaffected; only the independent time is missing.",
        e->text);
  }
  if (const auto* e = std::get_if<NotAToken>(&error)) {
    return fmt::format(
        "the response was not a timestamp token ({}). Nothing was saved: a file that is not a token must not sit "
        "next to the log looking like one.",
        e->text);
  }
  return std::get<Io>(error).text;
}

bool probe_external_tool(std::string_view program) {
  const auto found = platform::find_program_on_path(program);
  if (!found) return false;
  const auto out = run_found(*found, {"--version"});
  if (!out.ok()) return false;
  return out->exit_code == 0 || !out->standard_output.empty() || !out->standard_error.empty();
}

std::optional<std::string> read_openssl_field(std::string_view text, std::string_view field) {
  const std::string wanted = shared::ascii_lower(field);
  for (std::string_view line : split_log_lines(text)) {
    line = without_leading_blanks(line);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view key = line.substr(0, colon);
    while (!key.empty() && is_line_blank(key.back())) key.remove_suffix(1);
    if (shared::ascii_lower(key) != wanted) continue;
    const std::string value(shared::trim_unicode_white_space(line.substr(colon + 1)));
    if (value.empty()) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

bool is_token_granted(std::string_view text) {
  for (std::string_view line : split_log_lines(text)) {
    if (shared::ascii_lower(without_leading_blanks(line)).starts_with("status: granted")) return true;
  }
  return false;
}

std::string trim_process_output(std::string_view bytes) {
  return std::string(shared::trim_unicode_white_space(decoded(bytes)));
}

base::Status<> check_token_answers_query(std::span<const std::uint8_t> query_der,
                                         std::span<const std::uint8_t> reply_der) {
  const unsigned char* q = query_der.data();
  std::unique_ptr<TS_REQ, TsReqFree> query(d2i_TS_REQ(nullptr, &q, static_cast<long>(query_der.size())));
  if (!query) return base::fail("the query that was sent cannot be read back");
  const unsigned char* r = reply_der.data();
  std::unique_ptr<TS_RESP, TsRespFree> reply(d2i_TS_RESP(nullptr, &r, static_cast<long>(reply_der.size())));
  if (!reply) return base::fail("the reply is not a DER time-stamp response");
  if (r != reply_der.data() + reply_der.size()) return base::fail("the reply has bytes after the response");
  TS_TST_INFO* info = TS_RESP_get_tst_info(reply.get());
  if (info == nullptr) return base::fail("the reply carries no token");

  TS_MSG_IMPRINT* asked = TS_REQ_get_msg_imprint(query.get());
  TS_MSG_IMPRINT* answered = TS_TST_INFO_get_msg_imprint(info);
  if (asked == nullptr || answered == nullptr) return base::fail("the token states no message imprint");
  const X509_ALGOR* asked_algorithm = TS_MSG_IMPRINT_get_algo(asked);
  const X509_ALGOR* answered_algorithm = TS_MSG_IMPRINT_get_algo(answered);
  const ASN1_OBJECT* asked_oid = nullptr;
  const ASN1_OBJECT* answered_oid = nullptr;
  if (asked_algorithm != nullptr) X509_ALGOR_get0(&asked_oid, nullptr, nullptr, asked_algorithm);
  if (answered_algorithm != nullptr) X509_ALGOR_get0(&answered_oid, nullptr, nullptr, answered_algorithm);
  if (asked_oid == nullptr || answered_oid == nullptr || OBJ_cmp(asked_oid, answered_oid) != 0) {
    return base::fail("the token's hash algorithm is not the one asked for");
  }
  const ASN1_OCTET_STRING* asked_digest = TS_MSG_IMPRINT_get_msg(asked);
  const ASN1_OCTET_STRING* answered_digest = TS_MSG_IMPRINT_get_msg(answered);
  if (asked_digest == nullptr || answered_digest == nullptr ||
      ASN1_OCTET_STRING_cmp(asked_digest, answered_digest) != 0) {
    return base::fail("the token covers another hash than the one sent");
  }
  const ASN1_INTEGER* asked_nonce = TS_REQ_get_nonce(query.get());
  if (asked_nonce != nullptr) {
    const ASN1_INTEGER* answered_nonce = TS_TST_INFO_get_nonce(info);
    if (answered_nonce == nullptr || ASN1_INTEGER_cmp(asked_nonce, answered_nonce) != 0) {
      return base::fail("the token's nonce is not the query's");
    }
  }
  return base::Done{};
}

std::string render_timestamp_explanation(std::string_view segment_name, const TimestampOutcome& outcome) {
  const std::string_view name = segment_name;
  const std::string authority = outcome.authority_name.value_or("not stated in the token");
  const std::string asserted = outcome.asserted_time.value_or("not stated in the token");
  const std::string lines[] = {
      "RFC 3161 TIMESTAMP",
      "==================",
      "",
      fmt::format("Covers:      {}", name),
      fmt::format("SHA-256:     {}", outcome.sha256),
      fmt::format("Authority:   {}", authority),
      fmt::format("Asserted at: {}", asserted),
      fmt::format("Obtained by: {} {}", kContainerProductId, kToolVersion),
      "",
      "WHAT THIS ESTABLISHES",
      "",
      "That the SHA-256 above existed at the time the authority asserts. It says",
      "nothing about who made the file, and nothing about its contents.",
      "",
      "WHAT THE SEAL AND THIS TOKEN DO TOGETHER",
      "",
      "The Ed25519 seal on the log proves the log has not changed since sealing.",
      "This token proves that sealed state existed by the asserted time, against a",
      "clock that is not the examiner's. Neither replaces the other.",
      "",
      "TO VERIFY, WITHOUT THIS TOOL",
      "",
      "1. Recompute the hash of the covered file:",
      fmt::format("sha256sum {}", name),
      "It must equal the SHA-256 above.",
      "",
      "2. Verify the token against that hash and the authority's chain:",
      fmt::format("openssl ts -verify -in {}.tsr -digest <that hash> \\", name),
      "-CAfile cacert.pem -untrusted tsa.crt",
      "",
      "3. Read what the token says:",
      fmt::format("openssl ts -reply -in {}.tsr -text", name),
      "",
      fmt::format("For {}, the CA and TSA certificates are published by the authority itself.", outcome.authority_url),
      "Fetch them from the authority, not from this container.",
  };
  std::string text;
  for (const std::string& line : lines) {
    text += line;
    text += "\r\n";
  }
  return text;
}

TimestampResult timestamp_segment(const std::filesystem::path& segment, std::string_view authority_url) {
  const auto bytes = shared::read_whole_file(segment, kMaxSegmentBytes);
  if (!bytes.ok()) return base::fail(TimestampError(Io{fmt::format("read {}: {}", shared::path_to_utf8(segment), bytes.error())}));
  const std::string digest = shared::format_sha256_hex(shared::sha256(*bytes));
  if (!shared::is_sha256_hex(digest)) {
    return base::fail(TimestampError(RequestFailed{fmt::format("{} is not a SHA-256 hex digest", digest)}));
  }

  if (!probe_external_tool("openssl")) return base::fail(TimestampError(ToolMissing{"openssl"}));
  if (!probe_external_tool("curl")) return base::fail(TimestampError(ToolMissing{"curl"}));
  const auto openssl = platform::find_program_on_path("openssl");
  const auto curl = platform::find_program_on_path("curl");
  if (!openssl) return base::fail(TimestampError(ToolMissing{"openssl"}));
  if (!curl) return base::fail(TimestampError(ToolMissing{"curl"}));

  auto made = platform::create_private_temp_dir("tarnwick-nsf-tsa-");
  if (!made.ok()) return base::fail(TimestampError(Io{made.error()}));
  const WorkFolder work(*made);
  const std::string stamp = request_stamp();
  const std::filesystem::path query_file = work.path() / fmt::format("tsq-{}.tsq", stamp);
  const std::filesystem::path reply_file = work.path() / fmt::format("tsr-{}.tsr", stamp);

  // The query, with openssl's random nonce; read back to check the answer against it.
  const auto built = run_found(*openssl, {"ts", "-query", "-digest", digest, "-sha256", "-cert", "-out", query_file.string()});
  if (!built.ok()) return base::fail(TimestampError(RequestFailed{built.error()}));
  std::error_code ec;
  if (built->exit_code != 0 || !std::filesystem::is_regular_file(query_file, ec)) {
    remove_quietly(query_file);
    return base::fail(TimestampError(RequestFailed{trim_process_output(built->standard_error)}));
  }
  const auto query = shared::read_whole_file(query_file, 1 << 16);
  if (!query.ok()) return base::fail(TimestampError(RequestFailed{query.error()}));

  // "-q" first keeps the user's .curlrc out; "--url" keeps a setting that starts with "-" from
  // being read as an option.
  const auto sent = run_found(*curl, {"-q", "-s", "-S", "--max-time", "30", "-H", "Content-Type: application/timestamp-query",
                                      "--data-binary", "@" + query_file.string(), "--url", std::string(authority_url),
                                      "-o", reply_file.string(), "-w", "%{http_code} %{content_type}"});
  if (!sent.ok()) return base::fail(TimestampError(Unreachable{sent.error()}));
  remove_quietly(query_file);
  const std::string answered = trim_process_output(sent->standard_output);
  if (sent->exit_code != 0) {
    remove_quietly(reply_file);
    std::string text = trim_process_output(sent->standard_error);
    if (!answered.empty()) text += fmt::format(" ({})", answered);
    return base::fail(TimestampError(Unreachable{text}));
  }
  if (!answered.starts_with("200")) {
    remove_quietly(reply_file);
    return base::fail(TimestampError(Unreachable{fmt::format("the authority answered {}", answered)}));
  }

  auto reply = shared::read_whole_file(reply_file, 16u << 20);
  if (!reply.ok()) return base::fail(TimestampError(Io{reply.error()}));
  if (reply->empty()) {
    remove_quietly(reply_file);
    return base::fail(TimestampError(NotAToken{"the response was empty"}));
  }

  const auto inspected = run_found(*openssl, {"ts", "-reply", "-in", reply_file.string(), "-text"});
  if (!inspected.ok()) return base::fail(TimestampError(NotAToken{inspected.error()}));
  remove_quietly(reply_file);
  const std::string text = decoded(inspected->standard_output);
  if (inspected->exit_code != 0 || !is_token_granted(text)) {
    return base::fail(TimestampError(
        NotAToken{read_openssl_field(text, "status").value_or(trim_process_output(inspected->standard_error))}));
  }
  // A granted token over another hash (or for another query) must not pass for this log's.
  if (auto answers = check_token_answers_query(shared::text_bytes(*query), shared::text_bytes(*reply)); !answers.ok()) {
    return base::fail(TimestampError(NotAToken{answers.error()}));
  }

  TimestampOutcome outcome{std::move(*reply), std::string(authority_url), digest, read_openssl_field(text, "time stamp"),
                           read_openssl_field(text, "tsa")};
  if (auto written = write_token_files(segment, outcome); !written.ok()) {
    return base::fail(TimestampError(Io{written.error()}));
  }
  return outcome;
}

base::Result<std::string> request_segment_timestamp(const std::vector<std::filesystem::path>& segments,
                                                    std::string_view authority_url) {
  for (auto it = segments.rbegin(); it != segments.rend(); ++it) {
    if (!is_segment_sealed(*it)) continue;
    const auto outcome = timestamp_segment(*it, authority_url);
    if (!outcome.ok()) return base::fail(timestamp_error_text(outcome.error()));
    std::filesystem::path token_path = *it;
    token_path += ".tsr";
    return fmt::format("Timestamped {}: authority asserts {}. Token written to {}", segment_file_name(*it, "segment"),
                       outcome->asserted_time.value_or("no time (the token states none)"),
                       shared::path_to_utf8(token_path));
  }
  return base::fail("no sealed segment to timestamp");
}

}  // namespace custody
