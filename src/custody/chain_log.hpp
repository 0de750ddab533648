#pragma once
// The chain of custody of one evidence file: plain-text segment files named by the evidence's
// SHA-256 in the folder "chain-of-custody" of the application data folder. Every examination step
// is one TAB-separated line; a sealed segment is continued by a new one that names its predecessor
// and the predecessor's signature. The log keeps no open file: the segment that takes an entry is
// worked out from the files at every append, so several runs (and processes) can share one log.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace custody {

// Segments are read whole only to verify, summarise or list their entries; larger files are
// treated as unreadable there (appending still works, it reads only the tail).
inline constexpr std::size_t kMaxSegmentBytes = std::size_t{1} << 30;

// The tail of a segment in which a seal is looked for.
inline constexpr std::size_t kSealSearchTailBytes = 4096;

struct HeldEntry {
  std::string timestamp;
  std::string action;
  std::string target;
  std::string detail;
};

// The custody state of one run, owned by the shell and used on the UI thread.
struct CustodyLog {
  std::string session_id;
  std::vector<HeldEntry> held_entries;  // recorded while no evidence is bound
  std::optional<std::string> evidence_sha256;
  std::optional<std::string> evidence_path;
  std::optional<std::string> holder;  // the examiner the entries are recorded for
  std::uint64_t write_failures = 0;
};

// One entry line read back: fields 1, 2, 3, 4, 7 and 8 of the line.
struct CustodyEntry {
  std::string timestamp;
  std::string session;
  std::string action;
  std::string holder;
  std::string target;
  std::string detail;

  bool operator==(const CustodyEntry&) const = default;
};

// A log for this run, recorded for the login name of the user running the tool.
CustodyLog make_custody_log(std::string session_id);

// What the holder field and the seal's "by" text hold: the holder, or "unknown" when none is known.
std::string holder_text(const CustodyLog& log);

// The application data folder joined with "chain-of-custody".
std::filesystem::path custody_log_folder();

// "{sha256}.log" in the log folder: segment 1.
std::filesystem::path make_custody_log_path(std::string_view evidence_sha256);

// "{sha256}.{n}.log" for n >= 2, segment 1's path for n = 1.
std::filesystem::path make_custody_segment_path(std::string_view evidence_sha256, std::uint64_t number);

// The existing segments in order, stopping at the first missing number; segment 1's path alone
// when none exists.
std::vector<std::filesystem::path> list_custody_segments(std::string_view evidence_sha256);

// The segment that accepts entries now, or none when the last listed segment is sealed.
std::optional<std::filesystem::path> current_custody_segment(std::string_view evidence_sha256);

// True when a line of the last 4,096 bytes begins with "SIGNATURE: ". Reads only that tail.
bool is_segment_sealed(const std::filesystem::path& segment);

// The trimmed text of the first "SIGNATURE: " line of a valid UTF-8 segment.
std::optional<std::string> read_segment_signature(const std::filesystem::path& segment);

// The entries of a segment; none when it cannot be read or is not valid UTF-8.
std::vector<CustodyEntry> read_custody_entries(const std::filesystem::path& segment);
std::vector<CustodyEntry> parse_custody_entries(std::string_view text);

// The entry a line holds: none for an empty line, a comment line or one with fewer than 8 fields.
std::optional<CustodyEntry> parse_custody_entry_line(std::string_view line);

// The same fields as views into the line, for passes over many entries that keep none of them.
struct CustodyEntryView {
  std::string_view timestamp, session, action, holder, target, detail;
};
std::optional<CustodyEntryView> view_custody_entry_line(std::string_view line);

// Valid UTF-8 (lossy) with each TAB, LF and CR replaced by a blank.
std::string sanitize_custody_field(std::string_view text);

// Records one step. Never fails its caller: an entry that cannot be written is dropped and
// counted in write_failures. While no evidence is bound the entry is held.
void append_custody_entry(CustodyLog& log, std::string_view timestamp, std::string_view action,
                          std::string_view target, std::string_view detail);

// Appends FOLDERS with the current UTC time, an empty target and the detail.
void append_folders_entry(CustodyLog& log, std::string_view detail);

// Unbinds the log at the start of an open, so that the open's entries are held.
void release_custody_log(CustodyLog& log);

// Binds the log to the opened evidence, appends OPEN_FILE and then every held entry in order.
void bind_custody_log(CustodyLog& log, std::string_view evidence_sha256, std::string_view evidence_path);

// The lines of a text split at LF, a CR before the LF dropped; a final LF ends the last line.
std::vector<std::string_view> split_log_lines(std::string_view text);

// The segment's file name as text, or `fallback` when it is not valid UTF-8.
std::string segment_file_name(const std::filesystem::path& segment, std::string_view fallback);

}  // namespace custody
