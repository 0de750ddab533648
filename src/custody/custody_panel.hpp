#pragma once
// The CUSTODY LOG tool: the segments of the bound evidence's custody log with their entries, and
// the actions that seal, verify, time-stamp and export them. The model below holds the panel's
// state and carries out its actions; draw_custody_panel only draws it and reports the clicks.

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "custody/chain_log.hpp"
#include "custody/custody_seal.hpp"
#include "platform/file_dialogs.hpp"
#include "ui/palette.hpp"

namespace custody {

struct PanelStatus {
  bool is_error = false;
  std::string text;
};

// One row of VERIFY ALL SEGMENTS. An unreadable segment is stored as Invalid "could not read the
// segment"; `chain_break` says why the segment does not continue its predecessor.
struct VerificationRow {
  std::filesystem::path segment;
  SealVerdict verdict;
  std::optional<std::string> chain_break;
};

// A segment as the panel lists it, parsed once for each size and modification time of the file.
struct SegmentListing {
  std::filesystem::path path;
  std::string file_name;  // "?" when not valid text
  std::vector<CustodyEntry> entries;
  bool sealed = false;
};

// Parses of segment files, kept while a file's identity, size and modification time stay the same,
// so that a frame does not read every segment again.
class SegmentCache {
 public:
  const SegmentListing& listing(const std::filesystem::path& segment);
  std::uint64_t parses() const { return parses_; }

 private:
  struct Stamp {
    std::uint64_t device = 0, inode = 0, size = 0;
    std::int64_t modified_ns = 0, changed_ns = 0;
    bool operator==(const Stamp&) const = default;
  };
  struct Cached {
    Stamp stamp;
    bool parsed = false;
    SegmentListing listing;
  };
  std::map<std::filesystem::path, Cached> cached_;
  std::uint64_t parses_ = 0;
};

struct CustodyPanelState {
  std::optional<PanelStatus> seal_status;
  std::optional<PanelStatus> csv_status;
  std::optional<PanelStatus> timestamp_status;
  std::vector<VerificationRow> verification_rows;
  bool open = true;  // the title row's close button clears it
  SegmentCache segments;
};

// The outcome of a CSV export, handed to the shell on the frame of the export: the written path,
// or the error text when `failed`.
struct CustodyExportOutcome {
  bool failed = false;
  std::string text;
  std::filesystem::path written;  // the file, when not failed
};

// The existing segments of the bound evidence, in chain order; none while no evidence is bound.
std::vector<std::filesystem::path> existing_custody_segments(const CustodyLog& log);

// Whether SEAL applies: the log is bound and its last segment is not sealed.
bool can_seal(const CustodyLog& log);
// Whether TIMESTAMP applies: the log is bound and its last segment is sealed.
bool can_timestamp(const CustodyLog& log);

// The actions of the panel's row; each stores its result in the panel's state.
void run_seal(CustodyPanelState& state, const CustodyLog& log);
void run_verify_all(CustodyPanelState& state, const std::vector<std::filesystem::path>& segments);
// Uses the time-stamp authority of settings.ini.
void run_timestamp(CustodyPanelState& state, const std::vector<std::filesystem::path>& segments);

// The CSV filing copy of the segments, exported at `exported_utc`.
std::string render_custody_csv(const std::vector<CustodySegmentSummary>& summaries, std::string_view exported_utc);

// Asks where to write the CSV and writes it; none when the examiner cancels. Never writes over the
// evidence file or a segment of the log; the file is written beside the target and renamed.
std::optional<CustodyExportOutcome> export_custody_csv(CustodyPanelState& state, platform::FileDialogs& dialogs,
                                                       const CustodyLog& log,
                                                       const std::vector<std::filesystem::path>& segments);

// "{timestamp}  {session:<12}  {action:<16}  {target:<26}  {detail}", the session cut at its end
// and the target (most often a path) in its middle to their widths; padding counts characters.
std::string format_custody_entry_line(const CustodyEntry& entry);

// The panel. Draws every frame while the tool is open; gives the outcome of a CSV export on the
// frame it ran.
std::optional<CustodyExportOutcome> draw_custody_panel(const ui::Palette& palette, CustodyPanelState& state,
                                                       CustodyLog& log, platform::FileDialogs& dialogs);

}  // namespace custody
