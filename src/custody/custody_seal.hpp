#pragma once
// Sealing a custody segment: a closing line, then a block with the count of signed bytes, the
// public key with its fingerprint and an Ed25519 signature over every byte up to the closing line's
// end. Verification needs the file alone. The key travels with the seal, so a valid seal shows
// that the segment has not changed since that key signed it, not who signed it: anybody who
// rewrites a segment can seal it again with a key of their own. A time-stamp of the sealed
// segment, or a fingerprint recorded elsewhere, is what anchors it.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "custody/chain_log.hpp"

namespace custody {

// Said wherever a seal verdict is shown to the examiner.
inline constexpr std::string_view kSealKeyCaveat =
    "The public key travels with the seal: a valid seal shows the segment is unchanged since that key "
    "signed it, not who signed it. A time-stamp or a key fingerprint recorded elsewhere anchors it.";

// The verdicts of verify_segment_seal.
namespace seal_verdict {
struct Valid {
  std::string fingerprint;
  std::uint64_t signed_bytes = 0;
  // Entry lines that do not lie wholly inside the signed bytes (written after the seal, or by
  // another process while it was being made). The seal says nothing about them.
  std::uint64_t entries_not_covered = 0;
};
// The file is empty or has no line beginning "SIGNATURE: ".
struct NotSealed {};
struct Invalid {
  std::string reason;
};
// The I/O error met while reading the file.
struct Unreadable {
  std::string error;
};
}  // namespace seal_verdict
using SealVerdict = std::variant<seal_verdict::Valid, seal_verdict::NotSealed, seal_verdict::Invalid, seal_verdict::Unreadable>;

struct CustodySegmentSummary {
  std::filesystem::path path;
  std::string file_name;  // "?" when not valid text
  std::string verdict;
  std::string sha256;
  std::optional<std::string> token;  // the RFC 3161 token file beside the segment
  std::uint64_t actions = 0;
  bool sealed = false;
};

// Seals the current segment of the bound evidence with the run's key; gives the report text, or
// the existing seal's when the segment is already sealed.
base::Result<std::string> seal_custody_segment(const CustodyLog& log);

SealVerdict verify_segment_seal(const std::filesystem::path& segment);
// The same checks over a segment's bytes.
SealVerdict verify_seal_bytes(std::string_view bytes);

// Why each segment of a listed chain does not continue its predecessor, one slot per path (none
// when the link holds): a continuation header that does not name the previous segment or its
// signature, a first segment that continues one that is missing, and, on the last segment,
// segment files beyond a missing number that the list can never reach.
std::vector<std::optional<std::string>> find_chain_breaks(const std::vector<std::filesystem::path>& segments);

// One summary per existing path, in order. A verdict ends in "; CHAIN INVALID - {}" when the
// segment does not continue its predecessor, and says how many entries its seal does not cover.
std::vector<CustodySegmentSummary> summarize_custody_segments(const std::vector<std::filesystem::path>& segments);

// The offset of the last line that starts before `limit` and begins with `prefix`.
std::optional<std::size_t> find_last_line_with_prefix(std::string_view text, std::string_view prefix, std::size_t limit);
// The line starting at `offset`, up to and not including the next LF.
std::string_view line_at(std::string_view text, std::size_t offset);

}  // namespace custody
