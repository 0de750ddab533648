// nsf-corpus-report FILE|FOLDER...
// Prints one tab-separated row per database with a header row: the file, its SHA-256, its ODS, the
// outcome of opening and enumerating it ("ok" or the reader's error text), the note and withheld
// counts, the live documents, the time to open and enumerate, the deletion stubs among the notes and
// the buckets named but not walkable; then the item descriptors read and those without a readable
// value, the note-header times that do not decode, the bodies, the attachments by outcome and the
// non-note records. Folders contribute their .nsf, .ntf, .nsg and .box files.

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "nsf/attachment.hpp"
#include "nsf/body.hpp"
#include "nsf/database.hpp"
#include "nsf/item.hpp"
#include "nsf/note.hpp"
#include "nsf/records.hpp"
#include "platform/evidence_file.hpp"
#include "shared/format.hpp"
#include "base/ascii.hpp"

namespace {

namespace fs = std::filesystem;

// The extension is lowered first, so "MAIL.NSF" counts too. Only folder contents pass through this
// test; a file named on the command line is taken whatever its extension.
bool is_database_name(const fs::path& path) {
  const std::string ext = base::ascii_lower(path.extension().string());
  return ext == ".nsf" || ext == ".ntf" || ext == ".nsg" || ext == ".box";
}

// Arguments keep their order, and a folder is replaced by its own databases without descending
// into subfolders. A path that does not exist is not a directory, so it stays in the list and
// report gives it a "read failed" row. A file reached twice is listed twice.
std::vector<fs::path> expand(int argc, char** argv) {
  std::vector<fs::path> files;
  for (int i = 1; i < argc; ++i) {
    const fs::path arg(argv[i]);
    std::error_code ec;
    if (!fs::is_directory(arg, ec)) {
      files.push_back(arg);
      continue;
    }
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(arg, ec)) {
      if (e.is_regular_file() && is_database_name(e.path())) found.push_back(e.path());
    }
    // Directory iteration has no defined order; sorting makes two runs over the same folder list
    // their rows alike.
    std::sort(found.begin(), found.end());
    files.insert(files.end(), found.begin(), found.end());
  }
  return files;
}

// A field never holds a tab or a line break, so that rows stay rows.
std::string field(std::string text) {
  std::replace_if(text.begin(), text.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; }, ' ');
  return text;
}

// Every column is text, so a value that was never reached prints as blank and cannot be mistaken
// for a counted "0".
struct Row {
  std::string file, sha256, ods, open;
  std::string notes, withheld_total, stale, foreign, past_end, documents, ms, deletion_stubs, skipped_buckets;
  std::string items, items_unreadable, timedates_invalid, bodies, attachments, attachments_sha1_ok,
      attachments_unchecked_ok, attachments_failed, non_note_records;
};

// Two relations hold: attachments equals sha1_ok + unchecked_ok + failed, and items_unreadable is
// never above items, since whatever is added to it is added to items as well.
struct ContentCounts {
  std::uint64_t items = 0, items_unreadable = 0, timedates_invalid = 0, bodies = 0, attachments = 0,
                sha1_ok = 0, unchecked_ok = 0, failed = 0;
};

ContentCounts count_content(const nsf::Database& db, const nsf::NoteEnumeration& e) {
  ContentCounts c;
  for (const auto& note : e.notes) {
    const nsf::ItemTable table = nsf::read_item_table(db, note);
    // A table that runs past the end still declares how many items it has. That number goes into
    // both totals: with 12 declared and none read, items and items_unreadable each grow by 12.
    const auto* past_end = std::get_if<nsf::ItemTable::TablePastEnd>(&table.status);
    const std::uint64_t unread_table = past_end != nullptr ? table.declared_count : 0;
    c.items += table.items.size() + table.absent.size() + unread_table;
    c.items_unreadable += table.absent.size() + unread_table;
    // Each test adds 0 or 1, so one note can add up to 2. A note without a created time adds
    // nothing for it, as absence is not a decoding failure.
    c.timedates_invalid += !nsf::decode_timedate(note.modified);
    c.timedates_invalid += note.created && !nsf::decode_timedate(*note.created);
    c.bodies += nsf::read_note_body_text(db, note).has_value();
    for (const auto& ref : nsf::list_note_attachments(db, note)) {
      ++c.attachments;
      // The object is looked up again only after it has been read successfully, and the lookup's
      // result is dereferenced on that basis. A stored digest puts the attachment under sha1_ok;
      // without one there was nothing to compare, so it goes under unchecked_ok.
      if (!nsf::read_attachment_object(db, ref).ok()) {
        ++c.failed;
      } else if (nsf::find_object_by_rrv(db, ref.object_rrv_id)->digest) {
        ++c.sha1_ok;
      } else {
        ++c.unchecked_ok;
      }
    }
  }
  return c;
}

// Columns are filled in the order the work succeeds, and each failure puts its text in the open
// column and returns the row as it stands. A file that cannot be opened as a database therefore
// still has its hash, and one that fails in enumeration also has its ODS.
Row report(const fs::path& path) {
  Row row;
  row.file = path.string();
  // The evidence loader of the window: a copy up to 256 MiB, the file mapped read-only above.
  auto loaded = platform::load_evidence_bytes(path);
  if (!loaded.ok()) {
    row.open = "read failed: " + loaded.error();
    return row;
  }
  const nsf::Bytes bytes = (*loaded)->bytes();
  row.sha256 = shared::format_sha256_hex(shared::sha256(**loaded));

  // The clock starts after loading and hashing and stops after enumeration, so neither disk
  // reading nor the content counts further down are part of ms.
  const auto started = std::chrono::steady_clock::now();
  auto db = nsf::open_database(bytes);
  if (!db.ok()) {
    row.open = nsf::format_nsf_error(db.error());
    return row;
  }
  row.ods = std::to_string(db->ods().raw);
  auto enumeration = nsf::enumerate_notes(*db);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  if (!enumeration.ok()) {
    row.open = nsf::format_nsf_error(enumeration.error());
    return row;
  }
  const nsf::NoteEnumeration& e = *enumeration;
  std::uint64_t stale = 0, foreign = 0, past_end = 0, documents = 0;
  // Whatever is neither stale nor foreign is counted as past the end, so a new kind of reason
  // would land there too. The three counts come from the listed slots, while withheld_total is the
  // enumeration's own figure.
  for (const auto& slot : e.withheld) {
    if (slot.reason.as<nsf::WithheldReason::Stale>()) ++stale;
    else if (slot.reason.as<nsf::WithheldReason::Foreign>()) ++foreign;
    else ++past_end;
  }
  for (const auto& note : e.notes) {
    // The class must equal 1 exactly, and deletion stubs of that class are left out. A database
    // whose documents are all deleted thus reports 0 documents beside a large deletion_stubs
    // count.
    if (note.note_class == 1 && !nsf::is_deletion_stub(note, db->ods())) ++documents;
  }
  row.open = "ok";
  row.notes = std::to_string(e.notes.size());
  row.withheld_total = std::to_string(e.withheld_total);
  row.stale = std::to_string(stale);
  row.foreign = std::to_string(foreign);
  row.past_end = std::to_string(past_end);
  row.documents = std::to_string(documents);
  char ms_text[32];
  std::snprintf(ms_text, sizeof ms_text, "%.3f", ms);
  row.ms = ms_text;
  row.deletion_stubs = std::to_string(e.deletion_stubs);
  row.skipped_buckets = std::to_string(e.skipped_buckets_total);
  const ContentCounts c = count_content(*db, e);
  row.items = std::to_string(c.items);
  row.items_unreadable = std::to_string(c.items_unreadable);
  row.timedates_invalid = std::to_string(c.timedates_invalid);
  row.bodies = std::to_string(c.bodies);
  row.attachments = std::to_string(c.attachments);
  row.attachments_sha1_ok = std::to_string(c.sha1_ok);
  row.attachments_unchecked_ok = std::to_string(c.unchecked_ok);
  row.attachments_failed = std::to_string(c.failed);
  row.non_note_records = std::to_string(nsf::list_non_note_records(bytes, e).records.size());
  return row;
}

}  // namespace

// Only a missing argument gives exit code 2. Databases that cannot be read or opened still end in
// 0, with the reason in their row.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: nsf-corpus-report FILE|FOLDER...\n");
    return 2;
  }
  // The header names 22 columns and must stay in step with the fields array below: nothing but
  // their order ties a value to its name.
  std::printf(
      "file\tsha256\tods\topen\tnotes\twithheld_total\twithheld_stale\twithheld_foreign\twithheld_past_end\t"
      "documents\tms\tdeletion_stubs\tskipped_buckets\titems\titems_unreadable\ttimedates_invalid\tbodies\t"
      "attachments\tattachments_sha1_ok\tattachments_unchecked_ok\tattachments_failed\tnon_note_records\n");
  for (const auto& path : expand(argc, argv)) {
    const Row r = report(path);
    const std::string fields[] = {r.file,       r.sha256,   r.ods,     r.open,      r.notes,
                                  r.withheld_total, r.stale, r.foreign, r.past_end, r.documents,
                                  r.ms,         r.deletion_stubs, r.skipped_buckets, r.items, r.items_unreadable,
                                  r.timedates_invalid, r.bodies, r.attachments, r.attachments_sha1_ok,
                                  r.attachments_unchecked_ok, r.attachments_failed, r.non_note_records};
    // The first field goes in without a tab and the rest each bring one, so a row has 21 tabs even
    // when most of its fields are blank. Readers that split by position depend on this.
    std::string line = field(fields[0]);
    for (std::size_t i = 1; i < std::size(fields); ++i) line += '\t' + field(fields[i]);
    std::printf("%s\n", line.c_str());
  }
  return 0;
}
