/*
 * Seals custody log segments with an Ed25519 signature, checks such seals and tests whether the
 * segments form an unbroken chain. Sealing appends a closing line, signs the file up to the end of
 * that line and appends the byte count, key and signature; verification finds these lines from the
 * end of the file backwards and checks the signature over the same leading bytes. The writer's
 * line order therefore has to match the reader's search order. The chain test compares the first
 * two lines of a segment with the name and signature of its predecessor, and the summaries combine
 * both checks with a hash of each file. The file contents are read anew on each call.
 */
#include "custody/custody_seal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "custody/signing_key.hpp"
#include "platform/file_descriptor.hpp"
#include "shared/file_io.hpp"
#include "shared/format.hpp"
#include "shared/text.hpp"
#include "shared/utc_time.hpp"

namespace custody {
namespace {

using platform::errno_text;

std::string_view trimmed(std::string_view text) { return shared::trim_unicode_white_space(text); }

// An unsigned 64-bit decimal number with an optional leading "+".
std::optional<std::uint64_t> parse_count(std::string_view text) {
  // std::from_chars does not accept a leading plus, so it is removed first. The digit test after
  // it then turns away an empty text, "+" alone and "++5".
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A number beyond 64 bits sets the error, and a rest such as the "x" of "12x" leaves `end` short
  // of the text's end; both give no value.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Appends `text` in one write; gives the file offset right after it, or the I/O error's text.
base::Result<std::uint64_t> append_text(const std::filesystem::path& segment, std::string_view text) {
  // Without O_CREAT a segment that has disappeared is an error and is not created anew. O_APPEND
  // places the text at the file's end as it is at the moment of writing.
  platform::UniqueFd fd(::open(segment.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
  if (!fd.valid() || !platform::write_all(fd.get(), text)) return base::fail(errno_text(errno));
  // After an appending write the descriptor's own position is the end of the written text, even if
  // another process has appended since. Adding 60 bytes to a file of 1000 gives 1060. The file's
  // size would not be a dependable substitute.
  const off_t end = ::lseek(fd.get(), 0, SEEK_CUR);
  if (end < 0) return base::fail(errno_text(errno));
  // Some file systems report a failed write only on closing, so the result is checked. release()
  // gives up ownership first, which keeps the descriptor from being closed twice.
  if (::close(fd.release()) != 0) return base::fail(errno_text(errno));
  return static_cast<std::uint64_t>(end);
}

// Shared by a new seal and an existing one, so that sealing twice gives the same kind of message.
std::string sealed_report(const std::filesystem::path& segment, std::uint64_t signed_bytes,
                          std::string_view fingerprint, std::string_view signature) {
  return fmt::format("Sealed {} - {} bytes signed, key {}, signature {}", shared::path_to_utf8(segment),
                     signed_bytes, fingerprint, shared::truncate_with_ellipsis(signature, 24));
}

// The seal a sealed segment already carries, read from its last seal lines.
base::Result<std::string> report_existing_seal(const std::filesystem::path& segment) {
  // Later seal lines overwrite earlier ones as the loop goes on. The report repeats what the lines
  // state and does not check the signature; a byte count that is not a number is reported as 0.
  const auto bytes = shared::read_whole_file(segment, kMaxSegmentBytes);
  if (!bytes.ok()) return base::fail(bytes.error());
  std::string signature, fingerprint;
  std::uint64_t signed_bytes = 0;
  const std::string text = shared::utf8_lossy(*bytes);
  for (std::string_view line : split_log_lines(text)) {
    if (line.starts_with("SIGNATURE: ")) {
      signature = trimmed(line.substr(11));
    } else if (line.starts_with("PUBKEY_FP: ")) {
      const std::string_view value = line.substr(11);
      fingerprint = value.substr(0, value.find(':'));
    } else if (line.starts_with("SIGNED_BYTES: ")) {
      signed_bytes = parse_count(trimmed(line.substr(14))).value_or(0);
    }
  }
  return sealed_report(segment, signed_bytes, fingerprint, signature);
}

// Entry lines of `bytes` that end beyond the first `signed_bytes` bytes.
std::uint64_t count_entries_not_covered(std::string_view bytes, std::uint64_t signed_bytes) {
  std::uint64_t count = 0;
  std::size_t start = 0;
  while (start < bytes.size()) {
    const std::size_t lf = bytes.find('\n', start);
    const std::size_t end = lf == std::string_view::npos ? bytes.size() : lf + 1;
    std::string_view line = bytes.substr(start, end - start);
    if (line.ends_with('\n')) line.remove_suffix(1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // The end includes the line feed. With 100 signed bytes, a line ending exactly at 100 is
    // covered, while one running from 80 to 120 counts as not covered because only part of it was
    // signed. Seal and comment lines count only if they parse as entries.
    if (end > signed_bytes && view_custody_entry_line(line)) ++count;
    start = end;
  }
  return count;
}

// The number of a segment named "{hash}.log" (1) or "{hash}.{n}.log" (n >= 2), with its hash.
std::optional<std::pair<std::string, std::uint64_t>> parse_segment_name(std::string_view name) {
  // 68 is the 64 hash digits plus the four characters of ".log". For "{hash}.3.log", 70 characters
  // long, the part between them is ".3", which gives segment 3.
  if (name.size() < 68 || !name.ends_with(".log")) return std::nullopt;
  const std::string_view hash = name.substr(0, 64);
  if (!shared::is_sha256_hex(hash) || hash.find_first_of("ABCDEF") != std::string_view::npos) return std::nullopt;
  std::string_view rest = name.substr(64, name.size() - 68);
  if (rest.empty()) return std::pair(std::string(hash), std::uint64_t{1});
  // The first digit must be 1 to 9, so ".02" and ".+2", which parse_count would accept, are
  // refused and each number has just one spelling. ".1" is refused further down, because the first
  // segment carries no number.
  if (!rest.starts_with('.') || rest.size() < 2 || rest[1] < '1' || rest[1] > '9') return std::nullopt;
  const auto number = parse_count(rest.substr(1));
  if (!number || *number < 2) return std::nullopt;
  return std::pair(std::string(hash), *number);
}

// Segment files of the same evidence numbered above `last`, which a walk from 1 cannot reach
// because `last + 1` is missing.
std::vector<std::uint64_t> unreachable_segment_numbers(const std::filesystem::path& last) {
  std::vector<std::uint64_t> numbers;
  const auto parsed = parse_segment_name(last.filename().native());
  if (!parsed) return numbers;
  std::error_code ec;
  // An error while opening or reading the folder ends the scan, and the numbers found so far are
  // returned.
  for (std::filesystem::directory_iterator it(last.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const auto other = parse_segment_name(it->path().filename().native());
    if (other && other->first == parsed->first && other->second > parsed->second + 1) numbers.push_back(other->second);
  }
  // Directory order is unspecified. find_chain_breaks takes the first element as the lowest
  // number, so the list has to be sorted.
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

std::string join_reasons(const std::vector<std::string>& reasons) {
  std::string out;
  for (const auto& reason : reasons) out += (out.empty() ? "" : "; ") + reason;
  return out;
}

// Puts a verdict into words for the segment summaries. The three tests leave NotSealed for the
// final return.
std::string describe_verdict(const SealVerdict& verdict) {
  if (const auto* valid = std::get_if<seal_verdict::Valid>(&verdict)) {
    std::string text = fmt::format("signature valid (key {})", valid->fingerprint);
    if (valid->entries_not_covered > 0) {
      text += fmt::format("; {} entries after the signed bytes are NOT COVERED by this seal", valid->entries_not_covered);
    }
    return text;
  }
  if (const auto* invalid = std::get_if<seal_verdict::Invalid>(&verdict)) return "SIGNATURE INVALID - " + invalid->reason;
  if (const auto* unreadable = std::get_if<seal_verdict::Unreadable>(&verdict)) return "could not verify - " + unreadable->error;
  return "not sealed";
}

}  // namespace

// Gives the offset of the last line that starts with `prefix` and begins before `limit`. In "A:
// 1\nB: 2\nA: 3\n" the prefix "A: " gives 10 with limit 15, but 0 with limit 10, since a line
// beginning at the limit itself is left out.
std::optional<std::size_t> find_last_line_with_prefix(std::string_view text, std::string_view prefix, std::size_t limit) {
  std::size_t end = std::min(limit, text.size());
  while (end > 0) {
    // Searching from `end - 1` finds the line feed before `end`, and each round moves `end` back
    // to it, so the loop advances by one line and stops at the start of the text.
    const std::size_t lf = text.rfind('\n', end - 1);
    if (lf == std::string_view::npos) break;
    // A line that starts before the limit.
    if (lf + 1 < limit && text.substr(lf + 1).starts_with(prefix)) return lf + 1;
    end = lf;
  }
  // The first line has no line feed before it, so the loop cannot find it and it is tested here.
  if (limit > 0 && text.starts_with(prefix)) return 0;
  return std::nullopt;
}

// The line is returned without its line feed but with a possible carriage return, which the
// callers in this file trim off. A last line without a line feed runs to the end of the text.
std::string_view line_at(std::string_view text, std::size_t offset) {
  if (offset > text.size()) return {};
  const std::string_view rest = text.substr(offset);
  return rest.substr(0, rest.find('\n'));
}

// Unreadable arises only here, from a failed read; verify_seal_bytes works on bytes already in
// memory and never returns it.
SealVerdict verify_segment_seal(const std::filesystem::path& segment) {
  const auto bytes = shared::read_whole_file(segment, kMaxSegmentBytes);
  if (!bytes.ok()) return seal_verdict::Unreadable{bytes.error()};
  return verify_seal_bytes(*bytes);
}

SealVerdict verify_seal_bytes(std::string_view bytes) {
  if (bytes.empty()) return seal_verdict::NotSealed{};
  // Lines are found in a lossy decoding; the signature is checked over the raw bytes.
  const std::string text = shared::utf8_lossy(bytes);
  // Each search is limited by the line found before it, so the count must stand above the key and
  // the key above the signature. No SIGNATURE line means the segment is not sealed, whereas a
  // signature lacking one of the other two lines is an invalid seal.
  const auto s = find_last_line_with_prefix(text, "SIGNATURE: ", text.size());
  if (!s) return seal_verdict::NotSealed{};
  const auto p = find_last_line_with_prefix(text, "PUBKEY_FP: ", *s);
  if (!p) return seal_verdict::Invalid{"missing PUBKEY_FP line"};
  const auto b = find_last_line_with_prefix(text, "SIGNED_BYTES: ", *p);
  if (!b) return seal_verdict::Invalid{"missing SIGNED_BYTES line"};

  const auto signed_bytes = parse_count(trimmed(line_at(text, *b).substr(14)));
  if (!signed_bytes) return seal_verdict::Invalid{"SIGNED_BYTES not a number"};
  // The count refers to raw bytes, so it is compared with the raw length; the lossy decoding may
  // have another length. A count equal to the file's length is allowed.
  if (*signed_bytes > bytes.size()) return seal_verdict::Invalid{"SIGNED_BYTES exceeds file length"};

  // The field reads "fingerprint:key". Base64 contains no colon, so the first colon separates the
  // two.
  const std::string_view key_field = trimmed(line_at(text, *p).substr(11));
  const std::size_t colon = key_field.find(':');
  if (colon == std::string_view::npos) return seal_verdict::Invalid{"missing inline pubkey"};
  const std::string_view stated_fingerprint = key_field.substr(0, colon);
  const std::string_view signature_text = trimmed(line_at(text, *s).substr(11));

  const auto key_bytes = decode_base64(key_field.substr(colon + 1));
  if (!key_bytes) return seal_verdict::Invalid{"pubkey is not base64"};
  // The length must be settled before the copy below, which fills a fixed array of 32 bytes.
  if (key_bytes->size() != 32) return seal_verdict::Invalid{"pubkey is not 32 bytes"};
  if (!is_valid_ed25519_public_key(*key_bytes)) return seal_verdict::Invalid{"pubkey is not a valid point"};
  Ed25519PublicKey key{};
  std::copy(key_bytes->begin(), key_bytes->end(), key.begin());
  // The fingerprint is worked out again from the key, so the one shown to the examiner belongs to
  // the key that checks the signature.
  if (format_key_fingerprint(key) != stated_fingerprint) {
    return seal_verdict::Invalid{"PUBKEY_FP does not match the embedded public key"};
  }

  const auto signature = decode_base64(signature_text);
  if (!signature) return seal_verdict::Invalid{"signature is not base64"};
  if (signature->size() != 64) return seal_verdict::Invalid{"signature is not 64 bytes"};
  if (!verify_ed25519_signature(key, *signature, shared::text_bytes(bytes.substr(0, *signed_bytes)))) {
    return seal_verdict::Invalid{"signature does not verify over the signed bytes"};
  }
  // Entries behind the signed bytes do not make the seal invalid; their number travels with the
  // verdict for the callers to report. Valid means that the bytes match the key carried in the
  // file, not whose key it is.
  return seal_verdict::Valid{std::string(stated_fingerprint), *signed_bytes, count_entries_not_covered(bytes, *signed_bytes)};
}

// Only the last segment is sealed. If it already carries a seal, that seal is reported and nothing
// is appended, so a repeated call leaves the file as it is.
base::Result<std::string> seal_custody_segment(const CustodyLog& log) {
  if (!log.evidence_sha256) return base::fail("no evidence bound; nothing to finalize");
  const auto segment = list_custody_segments(*log.evidence_sha256).back();
  std::error_code ec;
  if (!std::filesystem::exists(segment, ec)) return base::fail("log file does not exist; nothing to finalize");
  if (is_segment_sealed(segment)) return report_existing_seal(segment);

  // The closing line is written before signing, so the time of sealing and the holder's name are
  // among the signed bytes.
  const std::string closing =
      fmt::format("FINALIZE at {} by {}\n", shared::format_utc_now(), sanitize_custody_field(holder_text(log)));
  // The bytes signed end where this write ended, whatever another process appends afterwards.
  const auto signed_bytes = append_text(segment, closing);
  if (!signed_bytes.ok()) return base::fail(signed_bytes.error());
  auto bytes = shared::read_whole_file(segment, kMaxSegmentBytes);
  if (!bytes.ok()) return base::fail(bytes.error());
  // Needed because the prefix taken below must exist in full. A file that grew in the meantime is
  // fine: with 1060 bytes to sign and 1200 read, the last 140 stay outside the signature.
  if (bytes->size() < *signed_bytes) return base::fail("the segment became shorter while it was being sealed");

  const auto key = session_signing_key();
  if (!key.ok()) return base::fail(key.error());
  const Ed25519Signature signature = (*key)->sign(std::string_view(*bytes).substr(0, *signed_bytes));
  const std::string fingerprint = (*key)->fingerprint();
  const std::string signature_text = encode_base64(signature);
  // verify_seal_bytes depends on this order of lines, on these prefixes and on the colon between
  // fingerprint and key. The block follows the signed bytes and is not covered by the signature it
  // carries.
  const std::string block = fmt::format(
      "SIGNED_BYTES: {}\nPUBKEY_FP: {}:{}\nSIGNATURE: {}\n"
      "# To verify: take the first SIGNED_BYTES bytes of this file, then run\n"
      "# ed25519 verify(pubkey=PUBKEY_FP, sig=SIGNATURE, msg=those_bytes).\n",
      *signed_bytes, fingerprint, encode_base64((*key)->public_key()), signature_text);
  const auto written = append_text(segment, block);
  if (!written.ok()) return base::fail(written.error());
  return sealed_report(segment, *signed_bytes, fingerprint, signature_text);
}

// Gives one element for each segment, in the same order, and none where the chain holds. Callers
// match the two lists by index, so nothing may be skipped here.
std::vector<std::optional<std::string>> find_chain_breaks(const std::vector<std::filesystem::path>& segments) {
  std::vector<std::optional<std::string>> breaks;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    std::vector<std::string> reasons;
    const auto bytes = shared::read_whole_file(segments[i], kMaxSegmentBytes);
    // Only the first two lines are looked at; decoding stops after them.
    const std::string_view raw = bytes.ok() ? std::string_view(*bytes) : std::string_view();
    // Finds the second line feed. With fewer than two in the file, the whole content is decoded.
    std::size_t head_end = raw.find('\n');
    if (head_end != std::string_view::npos) head_end = raw.find('\n', head_end + 1);
    const std::string text = shared::utf8_lossy(raw.substr(0, head_end == std::string_view::npos ? raw.size() : head_end + 1));
    const auto lines = split_log_lines(text);
    const std::string_view first = lines.size() > 0 ? lines[0] : std::string_view();
    const std::string_view second = lines.size() > 1 ? lines[1] : std::string_view();
    // The first segment has no predecessor to compare with, so it must not claim one. A "#
    // CONTINUES: " header there means that the segment it names is not in the list.
    if (i == 0) {
      if (first.starts_with("# CONTINUES: ")) {
        reasons.push_back(fmt::format("it continues {}, which is missing", first.substr(13)));
      }
    } else {
      const std::string previous = segment_file_name(segments[i - 1], "(unnamed)");
      // Name and signature are compared separately, so one segment can collect both reasons. The
      // signature ties the header to the predecessor's actual seal, which a matching file name
      // alone would not do.
      const auto previous_signature = read_segment_signature(segments[i - 1]);
      if (first != "# CONTINUES: " + previous) {
        reasons.push_back(fmt::format("its header does not continue {}", previous));
      }
      if (!previous_signature) {
        reasons.push_back(fmt::format("{} carries no seal to continue from", previous));
      } else if (second != "# PREV_SIGNATURE: " + *previous_signature) {
        reasons.push_back(fmt::format("PREV_SIGNATURE does not match the seal of {}", previous));
      }
    }
    // Only the last segment can have files hidden behind a gap. With segments 1, 2, 4 and 5 on
    // disk the list ends at 2, and the reason names 3 as missing and two later files from 4 on.
    if (i + 1 == segments.size()) {
      const auto hidden = unreachable_segment_numbers(segments[i]);
      if (!hidden.empty()) {
        // Parsing cannot fail here: numbers are returned only when this same name was parsed
        // successfully.
        const auto parsed = parse_segment_name(segments[i].filename().native());
        reasons.push_back(fmt::format("segment {} is missing, so {} later segment file(s) from segment {} on are "
                                      "outside the chain",
                                      parsed->second + 1, hidden.size(), hidden.front()));
      }
    }
    breaks.push_back(reasons.empty() ? std::nullopt : std::optional(join_reasons(reasons)));
  }
  return breaks;
}

// Missing files are dropped before the chain is tested, so that `breaks` and `existing` have the
// same length and share their indexes.
std::vector<CustodySegmentSummary> summarize_custody_segments(const std::vector<std::filesystem::path>& segments) {
  std::vector<std::filesystem::path> existing;
  for (const auto& path : segments) {
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) existing.push_back(path);
  }
  const auto breaks = find_chain_breaks(existing);
  std::vector<CustodySegmentSummary> summaries;
  for (std::size_t i = 0; i < existing.size(); ++i) {
    const auto& path = existing[i];
    CustodySegmentSummary summary;
    summary.path = path;
    summary.file_name = segment_file_name(path, "?");
    const auto bytes = shared::read_whole_file(path, kMaxSegmentBytes);
    const std::string_view content = bytes.ok() ? std::string_view(*bytes) : std::string_view();
    // This hash covers the whole file, seal block included, and so differs from the range that the
    // signature covers.
    summary.sha256 = shared::format_sha256_hex(shared::sha256(content));
    summary.sealed = is_segment_sealed(path);
    if (!summary.sealed) {
      summary.verdict = "not sealed";
    } else {
      // The bytes already read are checked, so the hash and the verdict describe the same state of
      // the file.
      summary.verdict = describe_verdict(bytes.ok() ? verify_seal_bytes(content) : SealVerdict(seal_verdict::Unreadable{bytes.error()}));
    }
    // The chain finding is added whatever the verdict, since a segment with a valid signature can
    // still be out of place in the chain.
    if (breaks[i]) summary.verdict += "; CHAIN INVALID - " + *breaks[i];
    if (shared::is_valid_utf8(content)) {
      for (std::string_view line : split_log_lines(content)) summary.actions += view_custody_entry_line(line) ? 1 : 0;
    }
    std::filesystem::path token_path = path;
    // Appending keeps the segment's own ending, so the token of "{hash}.log" is looked for as
    // "{hash}.log.tsr" in the same folder.
    token_path += ".tsr";
    std::error_code ec;
    if (std::filesystem::is_regular_file(token_path, ec)) {
      const auto size = std::filesystem::file_size(token_path, ec);
      // If the size cannot be read, the token is left out of the summary and the rest of it still
      // stands.
      if (!ec) summary.token = fmt::format("{} ({} bytes)", segment_file_name(token_path, "token"), size);
    }
    summaries.push_back(std::move(summary));
  }
  return summaries;
}

}  // namespace custody
