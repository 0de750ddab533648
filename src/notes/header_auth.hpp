#pragma once
// What the receiving mail gateways recorded about a note's sender authentication, read from the
// internet headers the note carries. Nothing is verified here: no DNS query, no signature check;
// every verdict is reported as a record some other system wrote.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shared/findings.hpp"

namespace notes {

// One header of the note: the item's name and its display text.
struct HeaderPair {
  std::string name;
  std::string value;
};

struct AuthResult {
  std::string method;      // lower-cased
  std::string result;      // lower-cased, may be empty
  std::string properties;  // may be empty
};

struct AuthHeaderSummary {
  std::vector<AuthResult> results;
  std::vector<std::string> signing_domains;  // in the order found, duplicates kept
  std::uint64_t signature_headers = 0;
  std::uint64_t received_hops = 0;
  std::uint64_t auth_results_headers = 0;
  bool any_present = false;
};

// The line split at its first colon: the name trimmed and lower-cased, the value trimmed.
std::optional<std::pair<std::string, std::string>> split_header_field(std::string_view line);

// The lines of a header block with continuation lines (starting with a tab or a blank) joined to
// the line before them by one blank.
std::vector<std::string> unfold_header_lines(std::string_view text);

// The authentication-related headers of the pairs, one "name: value\n" line each, in order.
std::string collect_auth_headers(std::vector<HeaderPair> pairs);

// The counts, results and signing domains of the collected headers.
AuthHeaderSummary summarize_auth_headers(std::string_view collected);

// One finding per recorded verdict (or why there is none), and the signing domains; in display order.
std::vector<shared::Finding> make_auth_findings(const AuthHeaderSummary& summary);

}  // namespace notes
