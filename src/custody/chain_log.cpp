/*
 * Appends custody entries to per-evidence log files and reads them back. An append works out from
 * the files on disk which segment takes the line: the last one listed, or a new continuation when
 * that one carries a signature line. Nothing about the chosen segment is kept in CustodyLog, which
 * only holds the run's identity, the bound evidence, a failure count and the entries waiting for a
 * binding. Binding sets the hash first, then writes the opening entry and replays the waiting ones
 * through the same append path. The reading functions share one line splitter and one field
 * parser, whose field order must match entry_line.
 */
#include "custody/chain_log.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "custody/custody_action.hpp"
#include "platform/file_descriptor.hpp"
#include "shared/file_io.hpp"
#include "shared/settings.hpp"
#include "shared/text.hpp"
#include "shared/utc_time.hpp"

namespace custody {
namespace {

using Fd = platform::UniqueFd;
using platform::write_all;

// False means that stat failed for whatever reason, not only that the name is absent. A directory
// or other non-regular file of that name counts as existing.
bool file_exists(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Tests the error code rather than the return value, because create_directories also returns false
// when the folder is already there.
bool create_log_folder() {
  std::error_code ec;
  std::filesystem::create_directories(custody_log_folder(), ec);
  return !ec;
}

// Looks up the effective user of the process. getpwuid_r reports a user without an entry by
// returning 0 with a null result, so both are tested.
std::optional<std::string> login_name() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system states no limit, hence the fallback size. The strings in
  // `entry` point into this buffer, so the name is copied out before it goes away.
  std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_name == nullptr || *found->pw_name == '\0') {
    return std::nullopt;
  }
  return std::string(found->pw_name);
}

// Creates `segment` holding exactly `text`, failing when any file of that name exists. The text is
// written to a private file first and linked into place, so no other process ever sees the segment
// without its header lines; where the file system has no hard links it is created with O_EXCL.
bool create_segment_exclusively(const std::filesystem::path& segment, std::string_view text) {
  // The scratch file sits in the segment's own folder because a hard link cannot cross file
  // systems. mkstemp overwrites the X characters in place, so the string must be mutable.
  std::string scratch = (segment.parent_path() / ".segment-XXXXXX").native();
  const int scratch_fd = ::mkstemp(scratch.data());
  if (scratch_fd >= 0) {
    Fd fd(scratch_fd);
    // mkstemp creates the file readable by its owner only, so the mode is widened before the link
    // makes it visible under the segment's name.
    const bool written = write_all(fd.get(), text) && ::fchmod(fd.get(), 0644) == 0;
    const int linked = written ? ::link(scratch.c_str(), segment.c_str()) : -1;
    // Saved before unlink, which could overwrite errno and so hide why the link failed.
    const int link_error = errno;
    ::unlink(scratch.c_str());
    if (!written) return false;
    if (linked == 0) return true;
    // Only errors that point to missing hard link support go on to the O_EXCL path. Others, such
    // as EEXIST when another process got there first, end the attempt.
    if (link_error != EPERM && link_error != EOPNOTSUPP && link_error != EXDEV) return false;
  }
  Fd fd(::open(segment.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0644));
  return fd.get() >= 0 && write_all(fd.get(), text);
}

// Starts segment k+1 after the sealed last segment k. Fails when the last segment is not sealed
// or when segment k+1 already exists: a file another run created meanwhile is never replaced.
std::optional<std::filesystem::path> start_continuation(std::string_view evidence_sha256) {
  // The list is never empty, so back() is valid. With segments 1 to 3 on disk, size() + 1 names
  // segment 4.
  const auto segments = list_custody_segments(evidence_sha256);
  const std::filesystem::path& previous = segments.back();
  if (!is_segment_sealed(previous)) return std::nullopt;
  auto next = make_custody_segment_path(evidence_sha256, segments.size() + 1);
  if (file_exists(next) || !create_log_folder()) return std::nullopt;
  // The leading "# " makes the entry parser skip both lines and keeps the copied signature from
  // matching "SIGNATURE: " at a line start, which would make the new segment look sealed.
  const std::string header = "# CONTINUES: " + segment_file_name(previous, "(unnamed)") +
                             "\n# PREV_SIGNATURE: " + read_segment_signature(previous).value_or("(unreadable)") +
                             "\n";
  if (!create_segment_exclusively(next, header)) return std::nullopt;
  return next;
}

// The segment the next entry goes to, starting a continuation after a sealed one.
std::optional<std::filesystem::path> segment_for_append(std::string_view evidence_sha256) {
  auto segment = current_custody_segment(evidence_sha256).value_or(make_custody_log_path(evidence_sha256));
  if (!is_segment_sealed(segment)) return segment;
  if (auto started = start_continuation(evidence_sha256)) return started;
  // Another run may have started the continuation first; then it takes the entry.
  auto current = current_custody_segment(evidence_sha256);
  // The segments are listed again here, since the earlier answer predates the other run's file.
  if (current && !is_segment_sealed(*current)) return current;
  return std::nullopt;
}

// Writes eight fields in this order: timestamp, session, action, holder, evidence hash, evidence
// path, target, detail. The timestamp is only made valid UTF-8, not cleared of TABs and line ends,
// so it must come without them.
std::string entry_line(const CustodyLog& log, std::string_view timestamp, std::string_view action,
                       std::string_view target, std::string_view detail) {
  // These three strings are named locals because the views in the loop below point into them.
  const std::string holder = holder_text(log);
  const std::string evidence = log.evidence_sha256.value_or("");
  const std::string path = log.evidence_path.value_or("");
  std::string line = shared::utf8_lossy(timestamp);
  for (std::string_view field : {std::string_view(log.session_id), action, std::string_view(holder),
                                 std::string_view(evidence), std::string_view(path), target, detail}) {
    line += '\t';
    line += sanitize_custody_field(field);
  }
  line += '\n';
  return line;
}

}  // namespace

CustodyLog make_custody_log(std::string session_id) {
  CustodyLog log;
  log.session_id = std::move(session_id);
  log.holder = login_name();
  return log;
}

std::string holder_text(const CustodyLog& log) { return log.holder.value_or("unknown"); }

std::filesystem::path custody_log_folder() { return shared::resolve_app_data_dir() / "chain-of-custody"; }

std::filesystem::path make_custody_log_path(std::string_view evidence_sha256) {
  return custody_log_folder() / (std::string(evidence_sha256) + ".log");
}

// Numbers 0 and 1 both give the plain name without a number; 2 gives "{sha256}.2.log".
std::filesystem::path make_custody_segment_path(std::string_view evidence_sha256, std::uint64_t number) {
  if (number <= 1) return make_custody_log_path(evidence_sha256);
  return custody_log_folder() / (std::string(evidence_sha256) + "." + std::to_string(number) + ".log");
}

std::vector<std::filesystem::path> list_custody_segments(std::string_view evidence_sha256) {
  std::vector<std::filesystem::path> segments;
  const auto first = make_custody_log_path(evidence_sha256);
  if (file_exists(first)) segments.push_back(first);
  // The first gap ends the search: with segments 1, 2 and 4 on disk, the result holds 1 and 2.
  for (std::uint64_t n = 2;; ++n) {
    auto path = make_custody_segment_path(evidence_sha256, n);
    if (!file_exists(path)) break;
    segments.push_back(std::move(path));
  }
  // Keeps the result non-empty, which callers rely on when they use back().
  if (segments.empty()) segments.push_back(first);
  return segments;
}

// A last segment that does not exist yet is still returned, so that the first append can create
// it.
std::optional<std::filesystem::path> current_custody_segment(std::string_view evidence_sha256) {
  auto last = list_custody_segments(evidence_sha256).back();
  if (file_exists(last) && is_segment_sealed(last)) return std::nullopt;
  return last;
}

// A segment that is missing, cannot be read or is not a regular file counts as not sealed.
bool is_segment_sealed(const std::filesystem::path& segment) {
  Fd fd(::open(segment.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // A file of 10,000 bytes is read from offset 5,904; one of 1,000 bytes is read from 0.
  const std::uint64_t start = size > kSealSearchTailBytes ? size - kSealSearchTailBytes : 0;
  std::string tail(static_cast<std::size_t>(size - start), '\0');
  std::size_t done = 0;
  // pread may deliver less than asked or be interrupted, so it is repeated. A return of 0 means
  // the file is now shorter than fstat reported, and the resize below drops the unfilled rest.
  while (done < tail.size()) {
    const ssize_t n = ::pread(fd.get(), tail.data() + done, tail.size() - done, static_cast<off_t>(start + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  tail.resize(done);
  // The tail can start in the middle of a multi-byte character, so it is converted lossily instead
  // of being rejected as invalid.
  const std::string text = shared::utf8_lossy(tail);
  for (std::string_view line : split_log_lines(text)) {
    if (line.starts_with("SIGNATURE: ")) return true;
  }
  return false;
}

std::optional<std::string> read_segment_signature(const std::filesystem::path& segment) {
  const auto text = shared::read_whole_file(segment, kMaxSegmentBytes);
  if (!text.ok() || !shared::is_valid_utf8(*text)) return std::nullopt;
  for (std::string_view line : split_log_lines(*text)) {
    if (line.size() > 10 && line.starts_with("SIGNATURE: ")) {
      // 11 is the length of "SIGNATURE: ", so "SIGNATURE: ab" yields "ab".
      return std::string(shared::trim_unicode_white_space(line.substr(11)));
    }
  }
  return std::nullopt;
}

// An unreadable segment and one without entries both give an empty list; the caller cannot tell
// them apart here.
std::vector<CustodyEntry> read_custody_entries(const std::filesystem::path& segment) {
  const auto text = shared::read_whole_file(segment, kMaxSegmentBytes);
  if (!text.ok() || !shared::is_valid_utf8(*text)) return {};
  return parse_custody_entries(*text);
}

std::vector<CustodyEntry> parse_custody_entries(std::string_view text) {
  std::vector<CustodyEntry> entries;
  for (std::string_view line : split_log_lines(text)) {
    if (auto entry = parse_custody_entry_line(line)) entries.push_back(std::move(*entry));
  }
  return entries;
}

std::optional<CustodyEntry> parse_custody_entry_line(std::string_view line) {
  const auto view = view_custody_entry_line(line);
  if (!view) return std::nullopt;
  return CustodyEntry{std::string(view->timestamp), std::string(view->session), std::string(view->action),
                      std::string(view->holder),    std::string(view->target),  std::string(view->detail)};
}

// The returned views point into `line` and last only as long as its text. A line with seven TABs
// has the eight fields needed; one with six gives none. Fields 5 and 6, the evidence hash and
// path, are checked for presence but not returned.
std::optional<CustodyEntryView> view_custody_entry_line(std::string_view line) {
  if (line.empty() || line.front() == '#') return std::nullopt;
  std::string_view parts[8];
  std::size_t count = 0;
  std::size_t start = 0;
  while (count < 8) {
    const std::size_t tab = line.find('\t', start);
    parts[count++] = line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start);
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  if (count < 8) return std::nullopt;
  // The eighth part ends at the next TAB; anything after it is ignored.
  return CustodyEntryView{parts[0], parts[1], parts[2], parts[3], parts[6], parts[7]};
}

std::string sanitize_custody_field(std::string_view text) {
  std::string out = shared::utf8_lossy(text);
  // Working byte by byte cannot damage other characters, since these three values never occur
  // inside a UTF-8 multi-byte sequence. A CR LF pair becomes two blanks.
  for (char& c : out) {
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  }
  return out;
}

void append_custody_entry(CustodyLog& log, std::string_view timestamp, std::string_view action,
                          std::string_view target, std::string_view detail) {
  // Held entries keep no session or holder; those are taken from the log when the line is finally
  // written.
  if (!log.evidence_sha256) {
    log.held_entries.push_back({std::string(timestamp), std::string(action), std::string(target), std::string(detail)});
    return;
  }
  // Must come before the open further down, because O_CREAT creates the file but not its folder.
  if (!create_log_folder()) {
    ++log.write_failures;
    return;
  }
  const auto segment = segment_for_append(*log.evidence_sha256);
  if (!segment) {
    ++log.write_failures;
    return;
  }
  // One write of the whole line: with O_APPEND the kernel places it at the end in one piece, so
  // the lines of two processes appending to one segment do not interleave.
  Fd fd(::open(segment->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  if (fd.get() < 0 || !write_all(fd.get(), entry_line(log, timestamp, action, target, detail))) {
    ++log.write_failures;
  }
}

void append_folders_entry(CustodyLog& log, std::string_view detail) {
  append_custody_entry(log, shared::format_utc_now(), action::FOLDERS, "", detail);
}

// Entries already held, the session, the holder and the failure count all stay as they are.
void release_custody_log(CustodyLog& log) {
  log.evidence_sha256.reset();
  log.evidence_path.reset();
}

// The hash and path are set before the first append; otherwise OPEN_FILE would itself be held. It
// therefore stands ahead of the held entries in the file, even where their timestamps are earlier.
void bind_custody_log(CustodyLog& log, std::string_view evidence_sha256, std::string_view evidence_path) {
  log.evidence_sha256 = std::string(evidence_sha256);
  log.evidence_path = std::string(evidence_path);
  append_custody_entry(log, shared::format_utc_now(), action::OPEN_FILE, "", "");
  std::vector<HeldEntry> held;
  // Emptying the log's own list first means that a later binding does not write these entries
  // again. One that fails now is counted, not put back.
  held.swap(log.held_entries);
  for (const HeldEntry& entry : held) append_custody_entry(log, entry.timestamp, entry.action, entry.target, entry.detail);
}

// The views point into `text`. "a\r\n\nb" gives "a", an empty line and "b"; a CR at the very end
// without an LF stays in its line.
std::vector<std::string_view> split_log_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (end < text.size() && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = next;
  }
  return lines;
}

std::string segment_file_name(const std::filesystem::path& segment, std::string_view fallback) {
  const std::string name = segment.filename().native();
  return shared::is_valid_utf8(name) ? name : std::string(fallback);
}

}  // namespace custody
