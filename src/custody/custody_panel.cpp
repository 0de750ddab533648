/*
 * Works on the custody segments of one evidence file: lists and caches them, seals, verifies and
 * timestamps them, and exports a CSV copy of their entries. The run_ functions and the export
 * store their outcome in CustodyPanelState, while can_seal and can_timestamp tell which step
 * applies at the moment. The CSV is a copy only, so the export compares its target with the
 * evidence and the segments before it writes.
 */
#include "custody/custody_panel.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "custody/custody_timestamp.hpp"
#include "custody/tool_identity.hpp"
#include "custody/container.hpp"
#include "shared/file_io.hpp"
#include "shared/format.hpp"
#include "shared/settings.hpp"
#include "shared/text.hpp"
#include "shared/utc_time.hpp"

namespace custody {
namespace {

// Gives none for any failure of stat, not just for a file that is absent; it follows symbolic
// links.
std::optional<struct stat> stat_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

// Device and inode together identify a file, so another spelling of the path, a symbolic link or a
// hard link to it is still recognised.
bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Joins both parts into one comparable number: 2 s and 5 ns give 2'000'000'005. The seconds are
// widened to 64 bits before the multiplication.
std::int64_t nanoseconds(const timespec& t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; }

// Why the chosen file must not be written: it is the evidence or a segment of the log.
std::optional<std::string> forbidden_target(const std::filesystem::path& chosen, const CustodyLog& log,
                                            const std::vector<std::filesystem::path>& segments) {
  const auto target = stat_of(chosen);
  // A target that cannot be looked up, such as a new file name, has no identity to compare and is
  // let through.
  if (!target) return std::nullopt;
  if (log.evidence_path) {
    if (const auto evidence = stat_of(*log.evidence_path); evidence && same_file(*target, *evidence)) {
      return "the chosen file is the evidence file; the filing copy is never written over it";
    }
  }
  for (const auto& segment : segments) {
    if (const auto st = stat_of(segment); st && same_file(*target, *st)) {
      return fmt::format("the chosen file is the custody log segment {}; the filing copy is never written over the log",
                         segment_file_name(segment, "?"));
    }
  }
  return std::nullopt;
}

}  // namespace

const SegmentListing& SegmentCache::listing(const std::filesystem::path& segment) {
  const auto st = stat_of(segment);
  // The change time is part of the stamp because a program can set a file's modification time
  // back, but not its change time by the same means.
  const Stamp stamp = st ? Stamp{static_cast<std::uint64_t>(st->st_dev), static_cast<std::uint64_t>(st->st_ino),
                                 static_cast<std::uint64_t>(st->st_size), nanoseconds(st->st_mtim),
                                 nanoseconds(st->st_ctim)}
                         : Stamp{};
  Cached& slot = cached_[segment];
  // The cached listing is reused only if the last look succeeded and identity, size and both times
  // are equal; otherwise the segment is parsed again.
  if (st && slot.parsed && slot.stamp == stamp) return slot.listing;
  ++parses_;
  slot.stamp = stamp;
  slot.parsed = st.has_value();  // a file that cannot be looked at is tried again next time
  // The old listing is replaced before reading, so a segment that has vanished shows no entries
  // and counts as unsealed instead of keeping stale content.
  slot.listing = SegmentListing{segment, segment_file_name(segment, "?"), {}, false};
  if (st) {
    slot.listing.entries = read_custody_entries(segment);
    slot.listing.sealed = is_segment_sealed(segment);
  }
  return slot.listing;
}

std::vector<std::filesystem::path> existing_custody_segments(const CustodyLog& log) {
  std::vector<std::filesystem::path> existing;
  if (!log.evidence_sha256) return existing;
  for (auto& path : list_custody_segments(*log.evidence_sha256)) {
    if (stat_of(path)) existing.push_back(std::move(path));
  }
  return existing;
}

bool can_seal(const CustodyLog& log) {
  return log.evidence_sha256 && current_custody_segment(*log.evidence_sha256).has_value();
}

// The counterpart of can_seal: once the evidence hash is known exactly one of the two holds, and
// without a hash neither does.
bool can_timestamp(const CustodyLog& log) {
  return log.evidence_sha256 && !current_custody_segment(*log.evidence_sha256).has_value();
}

void run_seal(CustodyPanelState& state, const CustodyLog& log) {
  auto sealed = seal_custody_segment(log);
  state.seal_status = sealed.ok() ? PanelStatus{false, std::move(*sealed)} : PanelStatus{true, sealed.error()};
}

void run_verify_all(CustodyPanelState& state, const std::vector<std::filesystem::path>& segments) {
  // The breaks are matched to the segments by index, so the result needs one element per segment,
  // in the same order.
  const auto breaks = find_chain_breaks(segments);
  state.verification_rows.clear();
  for (std::size_t i = 0; i < segments.size(); ++i) {
    SealVerdict verdict = verify_segment_seal(segments[i]);
    // An unreadable segment is turned into an invalid verdict, so it shows up as a failed check
    // and not as a separate state.
    if (std::holds_alternative<seal_verdict::Unreadable>(verdict)) {
      verdict = seal_verdict::Invalid{"could not read the segment"};
    }
    state.verification_rows.push_back({segments[i], std::move(verdict), breaks[i]});
  }
}

void run_timestamp(CustodyPanelState& state, const std::vector<std::filesystem::path>& segments) {
  // The settings are loaded on each request, so a changed authority address takes effect without a
  // restart.
  auto stamped = request_segment_timestamp(segments, shared::load_settings().timestamp_authority_url);
  state.timestamp_status = stamped.ok() ? PanelStatus{false, std::move(*stamped)} : PanelStatus{true, stamped.error()};
}

std::string render_custody_csv(const std::vector<CustodySegmentSummary>& summaries, std::string_view exported_utc) {
  using shared::escape_csv_field;
  // The two counts are independent: an unsealed segment whose verdict contains "INVALID" raises
  // both.
  std::size_t not_sealed = 0, failing = 0;
  for (const auto& summary : summaries) {
    if (!summary.sealed) ++not_sealed;
    if (summary.verdict.find("INVALID") != std::string::npos) ++failing;
  }
  std::string csv = fmt::format("# tool,{} {}\n# exported_utc,{}\n# segments,{}\n# segments_not_sealed,{}\n"
                                "# segments_failing_verification,{}\n",
                                kContainerProductId, kToolVersion, exported_utc, summaries.size(), not_sealed, failing);
  csv += "\nsegment,sha256,actions,sealed,verdict,rfc3161_token\n";
  for (const auto& summary : summaries) {
    csv += fmt::format("{},{},{},{},{},{}\n", escape_csv_field(summary.file_name), summary.sha256, summary.actions,
                       summary.sealed ? "true" : "false", escape_csv_field(summary.verdict),
                       escape_csv_field(summary.token.value_or("none")));
  }
  csv += "\nsegment,timestamp,session,action,holder,target,detail\n";
  for (const auto& summary : summaries) {
    // The entries as read_custody_entries gives them, written straight from the segment's text.
    const auto text = shared::read_whole_file(summary.path, kMaxSegmentBytes);
    // A segment that cannot be read or is not valid UTF-8 adds no entry rows; its row in the
    // summary table above remains.
    if (!text.ok() || !shared::is_valid_utf8(*text)) continue;
    const std::string name = escape_csv_field(summary.file_name);
    // Makes room for the text plus an eighth for names and quoting, so 8000 bytes reserve 9000
    // more. It only saves reallocations; the string still grows if that is too little.
    csv.reserve(csv.size() + text->size() + text->size() / 8);
    for (std::string_view line : split_log_lines(*text)) {
      const auto entry = view_custody_entry_line(line);
      // Lines that do not parse as an entry are left out of the CSV.
      if (!entry) continue;
      csv += name;
      for (std::string_view field : {entry->timestamp, entry->session, entry->action, entry->holder, entry->target,
                                     entry->detail}) {
        csv += ',';
        csv += escape_csv_field(field);
      }
      csv += '\n';
    }
  }
  return csv;
}

std::optional<CustodyExportOutcome> export_custody_csv(CustodyPanelState& state, platform::FileDialogs& dialogs,
                                                       const CustodyLog& log,
                                                       const std::vector<std::filesystem::path>& segments) {
  const platform::DialogRequest request{
      "Export chain-of-custody log",
      {{"CSV", {"csv"}}},
      fmt::format("chain-of-custody-{}.csv", shared::format_utc_stamp(std::chrono::system_clock::now()))};
  const auto chosen = dialogs.save_file(request);
  // A cancel returns before any outcome exists, so csv_status keeps the result of the previous
  // export.
  if (chosen.ok() && !*chosen) return std::nullopt;

  CustodyExportOutcome outcome;
  if (!chosen.ok()) {
    outcome = {true, "could not show the save dialog: " + chosen.error(), {}};
  } else if (const auto refused = forbidden_target(**chosen, log, segments)) {
    outcome = {true, *refused, {}};
  } else {
    const std::string csv = render_custody_csv(summarize_custody_segments(segments), shared::format_utc_now());
    // The new content replaces the file as a whole, so a failed write does not leave half a CSV
    // under the chosen name.
    const auto written = shared::replace_file_atomically(**chosen, csv);
    outcome = written.ok() ? CustodyExportOutcome{false, shared::path_to_utf8(**chosen), **chosen}
                           : CustodyExportOutcome{true, written.error().message, {}};
  }
  state.csv_status = PanelStatus{outcome.failed, outcome.text};
  return outcome;
}

// Builds the columns with fixed widths of 12, 16 and 26. Session and target are shortened before
// padding; the detail comes last because its length is not limited.
std::string format_custody_entry_line(const CustodyEntry& entry) {
  return fmt::format("{}  {}  {}  {}  {}", entry.timestamp,
                     shared::pad_right(shared::truncate_with_ellipsis(entry.session, 12), 12),
                     shared::pad_right(entry.action, 16),
                     shared::pad_right(shared::cut_in_middle(entry.target, 26), 26), entry.detail);
}

}  // namespace custody
