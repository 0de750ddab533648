#include "notes/header_auth.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "shared/text.hpp"

namespace notes {
namespace {

constexpr std::array<std::string_view, 8> kAuthHeaderNames = {
    "received",       "arc-seal",            "received-spf",          "dkim-signature",
    "domainkey-signature", "arc-message-signature", "authentication-results", "arc-authentication-results",
};

constexpr std::string_view kGatewayRecordNote =
    "This is the receiving gateway's own record of a check it ran at delivery time. It is evidence of what that "
    "gateway wrote down, not independent proof about the sender: the header can be written by anything from that "
    "gateway onward.";

bool is_auth_header_name(std::string_view lower_name) {
  return std::find(kAuthHeaderNames.begin(), kAuthHeaderNames.end(), lower_name) != kAuthHeaderNames.end();
}

std::string trimmed(std::string_view text) { return std::string(shared::trim_unicode_white_space(text)); }

// The text without its trailing white space.
std::string_view trim_end(std::string_view text) {
  std::size_t pos = 0;
  std::size_t end = 0;
  while (pos < text.size()) {
    if (!shared::is_unicode_white_space(shared::next_scalar(text, pos))) end = pos;
  }
  return text.substr(0, end);
}

bool contains_white_space(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (shared::is_unicode_white_space(shared::next_scalar(text, pos))) return true;
  }
  return false;
}

// Lines split at line feeds, a carriage return before a line feed dropped; a final line feed
// starts no empty last line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const bool has_feed = end != std::string_view::npos;
    if (!has_feed) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (has_feed && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// The first word of a text (up to its first white space) and the rest after it, trimmed.
std::pair<std::string, std::string> first_word_and_rest(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t at = pos;
    if (shared::is_unicode_white_space(shared::next_scalar(text, pos))) {
      return {std::string(text.substr(0, at)), trimmed(text.substr(at))};
    }
  }
  return {std::string(text), std::string()};
}

std::vector<std::string_view> split_at(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

void read_signature_domain(std::string_view value, AuthHeaderSummary& summary) {
  for (std::string_view piece : split_at(value, ';')) {
    const std::string tag = trimmed(piece);
    if (tag.size() >= 2 && tag[0] == 'd' && tag[1] == '=') {
      std::string domain = shared::ascii_lower(trimmed(std::string_view(tag).substr(2)));
      if (!domain.empty()) summary.signing_domains.push_back(std::move(domain));
      return;
    }
  }
}

void read_auth_results(std::string_view value, AuthHeaderSummary& summary) {
  constexpr std::array<std::string_view, 6> kLeadingMethods = {"spf", "arc", "dkim", "auth", "dmarc", "iprev"};
  const std::vector<std::string_view> pieces = split_at(value, ';');
  for (std::size_t index = 0; index < pieces.size(); ++index) {
    const std::string piece = trimmed(pieces[index]);
    const std::size_t equals = piece.find('=');
    if (piece.empty() || equals == std::string::npos) continue;
    const std::string raw_key = trimmed(std::string_view(piece).substr(0, equals));
    if (raw_key.empty() || contains_white_space(raw_key)) continue;
    const std::string key = shared::ascii_lower(raw_key);
    if (index == 0 && std::find(kLeadingMethods.begin(), kLeadingMethods.end(), key) == kLeadingMethods.end()) continue;
    auto [word, rest] = first_word_and_rest(trimmed(std::string_view(piece).substr(equals + 1)));
    summary.results.push_back(AuthResult{key, shared::ascii_lower(word), std::move(rest)});
  }
}

shared::Severity verdict_severity(std::string_view method, std::string_view result) {
  if (result == "fail") return method == "dmarc" ? shared::Severity::Critical : shared::Severity::Warning;
  if (result == "softfail" || result == "policy" || result == "reject" || result == "quarantine") {
    return shared::Severity::Warning;
  }
  if (result == "permerror" || result == "temperror") return shared::Severity::Unexamined;
  return shared::Severity::Info;
}

}  // namespace

std::optional<std::pair<std::string, std::string>> split_header_field(std::string_view line) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return std::make_pair(shared::ascii_lower(trimmed(line.substr(0, colon))), trimmed(line.substr(colon + 1)));
}

std::vector<std::string> unfold_header_lines(std::string_view text) {
  std::vector<std::string> lines;
  for (std::string_view line : split_lines(text)) {
    const bool continuation = !line.empty() && (line.front() == '\t' || line.front() == ' ') && !lines.empty();
    if (continuation) {
      lines.back() += ' ';
      lines.back() += trimmed(line);
      continue;
    }
    lines.emplace_back(trim_end(line));
  }
  return lines;
}

std::string collect_auth_headers(std::vector<HeaderPair> pairs) {
  std::string out;
  const auto add_line = [&out](std::string_view name, std::string_view value) {
    out += name;
    out += ": ";
    out += value;
    out += '\n';
  };
  for (HeaderPair& pair : pairs) {
    const std::string name = shared::ascii_lower(pair.name);
    if (is_auth_header_name(name)) {
      for (std::string_view line : split_lines(pair.value)) {
        const std::string value = trimmed(line);
        if (!value.empty()) add_line(name, value);
      }
    } else if (name == "$additionalheaders") {
      for (const std::string& line : unfold_header_lines(pair.value)) {
        const auto field = split_header_field(line);
        if (field && is_auth_header_name(field->first)) add_line(field->first, field->second);
      }
    }
  }
  return out;
}

AuthHeaderSummary summarize_auth_headers(std::string_view collected) {
  AuthHeaderSummary summary;
  for (const std::string& line : unfold_header_lines(collected)) {
    const auto field = split_header_field(line);
    if (!field || !is_auth_header_name(field->first)) continue;
    const std::string& name = field->first;
    const std::string& value = field->second;
    summary.any_present = true;
    if (name == "received") {
      ++summary.received_hops;
    } else if (name == "received-spf") {
      auto [word, rest] = first_word_and_rest(value);
      summary.results.push_back(AuthResult{"spf", shared::ascii_lower(word), std::move(rest)});
    } else if (name == "dkim-signature" || name == "domainkey-signature" || name == "arc-message-signature") {
      ++summary.signature_headers;
      read_signature_domain(value, summary);
    } else if (name == "authentication-results" || name == "arc-authentication-results") {
      ++summary.auth_results_headers;
      read_auth_results(value, summary);
    }
  }
  return summary;
}

std::vector<shared::Finding> make_auth_findings(const AuthHeaderSummary& summary) {
  std::vector<shared::Finding> findings;
  if (!summary.any_present) {
    findings.emplace_back(
        "No internet headers on this note",
        "This note carries no Authentication-Results, Received-SPF, DKIM-Signature or Received header, so no "
        "sender-authentication record was examined. That is ordinary for mail that never left the Domino domain, "
        "and it is NOT a pass and NOT a failure: nothing was recorded either way.",
        shared::Severity::Unexamined);
    return findings;
  }
  if (summary.results.empty()) {
    findings.emplace_back(
        "Headers present but no authentication record",
        fmt::format("{} Received hop(s) and {} signature header(s) are present, but no Authentication-Results or "
                    "Received-SPF verdict was recorded. This build does not verify SPF or DKIM itself - that needs DNS "
                    "records as they stood when the message was received, which cannot be queried now.",
                    summary.received_hops, summary.signature_headers),
        shared::Severity::Unexamined);
  }
  for (const AuthResult& result : summary.results) {
    std::string title = result.result == "pass"
                            ? fmt::format("{} recorded as PASS", shared::ascii_upper(result.method))
                            : fmt::format("{} recorded as {}", shared::ascii_upper(result.method), shared::ascii_upper(result.result));
    std::string detail = result.properties.empty() ? std::string(kGatewayRecordNote)
                                                   : fmt::format("{} {}", result.properties, kGatewayRecordNote);
    findings.emplace_back(std::move(title), std::move(detail), verdict_severity(result.method, result.result));
  }
  if (summary.signature_headers > 0 && !summary.signing_domains.empty()) {
    findings.emplace_back("DKIM signature present",
                          fmt::format("Signed for: {}. The signature itself is NOT verified here.",
                                      fmt::join(summary.signing_domains, ", ")),
                          shared::Severity::Info);
  }
  shared::sort_findings(findings);
  return findings;
}

}  // namespace notes
