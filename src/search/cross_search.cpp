/*
 * Runs one query over a list of databases on a detached thread and keeps the model the panel
 * draws. start_cross_search compiles the query and gives the worker its own copy of the list and
 * switches; the worker takes the databases in order and sends progress, hits and a coverage row
 * for each, then one closing message. apply_cross_search_event folds these messages into the panel
 * state, so the two sides share only the channel and the cancel flag. Hits refer to their database
 * by its position, which makes the order of the rows part of the data. The coverage lines and the
 * CSV export are built from that state.
 */
#include "search/cross_search.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <iterator>
#include <memory>
#include <type_traits>
#include <utility>

#include "base/utf8.hpp"
#include "nsf/database.hpp"
#include "nsf/debug.hpp"
#include "nsf/item.hpp"
#include "nsf/note.hpp"
#include "platform/evidence_file.hpp"
#include "platform/thread_start.hpp"
#include "shared/file_io.hpp"
#include "shared/format.hpp"
#include "shared/text.hpp"

namespace search {

// Returns true just for the closing message, which tells the caller that the run is over.
// state.job is not released here.
bool apply_cross_search_event(CrossSearchPanelState& state, CrossSearchEvent&& event) {
  return std::visit(
      [&state](auto&& message) {
        using Message = std::decay_t<decltype(message)>;
        if constexpr (std::is_same_v<Message, CrossSearchProgress>) {
          state.progress = std::move(message);
          return false;
        } else if constexpr (std::is_same_v<Message, CrossSearchHits>) {
          state.hits.insert(state.hits.end(), std::make_move_iterator(message.hits.begin()),
                            std::make_move_iterator(message.hits.end()));
          return false;
        } else if constexpr (std::is_same_v<Message, CrossDatabaseDone>) {
          // One row is appended per database in the order of the run, so that a hit's note_index
          // finds its row. Sorting or dropping rows would give hits the wrong database.
          state.rows.push_back(std::move(message.row));
          return false;
        } else {
          state.result_cap_reached = message.result_cap_reached;
          // The two database counts do not overlap: "12 hits across 3 databases; 1 could not be
          // searched" means four were taken up. Databases a cancelled run never reached are in
          // neither.
          state.status = fmt::format("{} hits across {} databases; {} could not be searched", message.hits,
                                     message.searched, message.not_searched);
          state.progress.reset();
          return true;
        }
      },
      std::move(event));
}

// ---------------------------------------------------------------------------------------------
// The worker.

namespace {

// A null flag means the job cannot be cancelled. Relaxed order is enough, since the flag guards no
// other data.
bool cancelled(const shared::CancelFlag& cancel) { return cancel && cancel->load(std::memory_order_relaxed); }

// What the walk over one database came to.
enum class DatabaseOutcome { Searched, NotSearched, ReceiverGone };

// The pending hits go out as one Hits message; false when the receiver is gone.
bool send_pending(const CrossSearchJob& job, CrossHitTally& tally) {
  if (tally.pending.empty()) return true;
  // Only the pending list is emptied; the seen count and the cap mark stay, because the result cap
  // holds for the whole run and not per batch.
  return job.sender.send(CrossSearchHits{std::exchange(tally.pending, {})});
}

// Reads, hashes, opens, enumerates and walks one database, filling its row. Everything read is
// released when this returns, before the next database is read.
DatabaseOutcome walk_database(const CrossSearchJob& job, std::uint64_t position, CrossCoverageRow& row,
                              CrossHitTally& tally) {
  // Declared before the database opened over these bytes, so it is destroyed after it.
  const base::Result<std::shared_ptr<const platform::FileBytes>> loaded = platform::load_file_bytes(row.path);
  if (!loaded) {
    row.note = "could not read: " + loaded.error();
    return DatabaseOutcome::NotSearched;
  }
  const platform::FileBytes& file = **loaded;
  // Hashed before the format is tried, so a file that turns out not to be a readable database
  // still has its hash in the coverage table. A file that could not be read has none.
  row.sha256 = shared::format_sha256_hex(shared::sha256(file));
  const nsf::NsfResult<nsf::Database> db = nsf::open_database(file.bytes());
  if (!db) {
    row.note = "not a readable NSF: " + nsf::debug_text(db.error());
    return DatabaseOutcome::NotSearched;
  }
  const nsf::NsfResult<nsf::NoteEnumeration> enumeration = nsf::enumerate_notes(*db);
  if (!enumeration) {
    row.note = "enumeration failed: " + nsf::debug_text(enumeration.error());
    return DatabaseOutcome::NotSearched;
  }
  const nsf::ItemNameTable names = nsf::read_item_name_table(*db);
  // Only fields, body and attachment names can be searched here; the last three surfaces stay off.
  const NoteSearchContext context{job.query, names.names, names.kinds,
                                  SurfaceSwitches{job.fields, job.body, job.attachment_names, false, false, false}};
  ArchiveCoverage no_archives;  // archive members are not a surface of this search
  const std::vector<nsf::NoteHeader>& notes = enumeration->notes;
  std::uint64_t walked = 0;
  for (const nsf::NoteHeader& note : notes) {
    if (cancelled(job.cancel)) break;
    // Counted before the documents-only test, so the row's note count includes notes passed over:
    // with 100 notes of which 40 have the 0x0001 bit, it says 100. The completeness check below
    // relies on this.
    ++walked;
    if (job.documents_only && (note.note_class & 0x0001) == 0) continue;
    // The position passed along ties each hit to its database's row.
    for (SearchHit& hit : search_note(*db, note, position, context, no_archives)) {
      record_cross_hit(tally, row, std::move(hit));
    }
    // Checked between notes, so a batch can exceed the threshold by the hits of one note.
    if (tally.pending.size() >= cross_batch_at && !send_pending(job, tally)) return DatabaseOutcome::ReceiverGone;
  }
  if (!send_pending(job, tally)) return DatabaseOutcome::ReceiverGone;
  row.notes = walked;
  // A walk the cancel flag stopped before its last note did not search this database: its absence
  // from the findings says nothing about the notes left.
  if (walked < notes.size()) {
    // Reads, for example, "cancelled after 250 of 900 notes". Hits found up to then have been sent
    // and stay in the results. A cancel that comes after the last note, or in a database with no
    // notes, still counts as searched.
    row.note = fmt::format("cancelled after {} of {} notes", walked, notes.size());
    return DatabaseOutcome::NotSearched;
  }
  return DatabaseOutcome::Searched;
}

}  // namespace

// Takes the last non-empty element, so "/evidence/mail/" gives "mail" despite the closing slash. A
// bare root, "." or "..", and names that are not valid UTF-8 get the fixed unnamed text.
std::string database_display_name(const std::filesystem::path& path) {
  std::string last;
  for (const std::filesystem::path& element : path.relative_path()) {
    if (!element.empty()) last = element.native();
  }
  if (last.empty() || last == "." || last == ".." || !base::is_valid_utf8(last)) return std::string(unnamed_database);
  return last;
}

// Counts every hit but keeps those up to the cap. The mark is set by the first hit beyond it: were
// the cap 3, a third hit would be kept and the list still complete, and a fourth would be dropped
// and set the mark. The walk goes on after that, so coverage stays true, while row.hits counts
// kept hits alone.
void record_cross_hit(CrossHitTally& tally, CrossCoverageRow& row, SearchHit hit) {
  ++tally.seen;
  if (tally.seen > cross_result_cap) {
    tally.cap_reached = true;
    return;
  }
  tally.pending.push_back(std::move(hit));
  ++row.hits;
}

// For each database the messages go out as progress, hits, then its row. A failed send means
// nobody is listening any more, and the worker ends without a closing message. A cancelled run
// does send one, since the loop is merely left early.
void run_cross_search_worker(CrossSearchJob job) {
  CrossHitTally tally;
  std::uint64_t searched = 0;
  std::uint64_t not_searched = 0;
  const std::uint64_t total = job.databases.size();
  for (std::uint64_t position = 0; position < total; ++position) {
    if (cancelled(job.cancel)) break;
    CrossCoverageRow row;
    row.path = job.databases[position];
    row.name = database_display_name(row.path);
    if (!job.sender.send(CrossSearchProgress{row.name, position, total})) return;
    // Stays in force when the walk throws, so such a database counts as not searched and its row
    // carries the note set in the handler.
    DatabaseOutcome outcome = DatabaseOutcome::NotSearched;
    try {
      outcome = walk_database(job, position, row, tally);
    } catch (const std::exception& error) {
      // One database that defeats the reader never stops the walk over the others.
      row.note = std::string("search failed: ") + error.what();
    }
    if (outcome == DatabaseOutcome::ReceiverGone) return;
    // Hits found before an exception are still pending here. They go out ahead of the row that
    // counts them and before the next database adds its own.
    if (!send_pending(job, tally)) return;
    if (outcome == DatabaseOutcome::Searched) {
      ++searched;
    } else {
      ++not_searched;
    }
    if (!job.sender.send(CrossDatabaseDone{std::move(row)})) return;
  }
  (void)job.sender.send(
      CrossSearchFinished{searched, not_searched, std::min(tally.seen, cross_result_cap), tally.cap_reached});
}

// ---------------------------------------------------------------------------------------------
// The panel's model.

namespace {

// Only the text after the last dot counts, in either letter case: "MAIL.NSF" passes,
// "mail.nsf.bak" does not. A name whose only dot comes first, such as ".nsf", has no extension.
bool has_database_extension(const std::filesystem::path& name) {
  const std::string& text = name.native();
  const std::size_t dot = text.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  const std::string_view extension = std::string_view(text).substr(dot + 1);
  if (!base::is_valid_utf8(extension)) return false;
  const std::string lower = shared::ascii_lower(extension);
  return lower == "nsf" || lower == "ntf" || lower == "nsg" || lower == "box";
}

// Compares paths as written, without asking the disk, so "a/x.nsf" and "a/./x.nsf" are two
// entries.
bool listed(const std::vector<std::filesystem::path>& paths, const std::filesystem::path& path) {
  return std::find(paths.begin(), paths.end(), path) != paths.end();
}

}  // namespace

bool cross_search_running(const CrossSearchPanelState& state) { return state.job.has_value(); }

// Looks at the folder itself and not its subfolders. A folder that cannot be opened gives an empty
// list, the same as one without databases.
std::vector<std::filesystem::path> list_database_files_in_folder(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  std::filesystem::directory_iterator entries(folder, ec);
  if (ec) return files;
  for (const std::filesystem::directory_entry& entry : entries) {
    // The entry itself, not what a link points at: a link is never listed.
    std::error_code status_error;
    const std::filesystem::file_status status = entry.symlink_status(status_error);
    if (status_error || !std::filesystem::is_regular_file(status)) continue;
    if (has_database_extension(entry.path().filename())) files.push_back(entry.path());
  }
  // Directory order is unspecified; sorting makes the order of the run, and with it rows and hits,
  // repeatable.
  std::sort(files.begin(), files.end());
  return files;
}

void add_database_paths(CrossSearchPanelState& state, const std::vector<std::filesystem::path>& paths) {
  for (const std::filesystem::path& path : paths) {
    // Tested against the growing list, so repeats within the given paths are dropped too. Adding
    // during a run is harmless to it, as the worker has its own copy.
    if (!listed(state.databases, path)) state.databases.push_back(path);
  }
}

void add_database_folder(CrossSearchPanelState& state, const std::filesystem::path& folder) {
  const std::vector<std::filesystem::path> files = list_database_files_in_folder(folder);
  // The list is left as it was. A folder whose databases are all listed already is no error; it
  // just adds nothing.
  if (files.empty()) {
    state.error = "no NSF databases in " + shared::path_to_utf8(folder);
    return;
  }
  state.error.reset();
  add_database_paths(state, files);
}

// Rows and hits are emptied together because hits point into the rows by index.
void clear_cross_databases(CrossSearchPanelState& state) {
  if (cross_search_running(state)) return;
  state.databases.clear();
  state.rows.clear();
  state.hits.clear();
  state.status.reset();
}

void start_cross_search(CrossSearchPanelState& state) {
  if (shared::trim_unicode_white_space(state.query).empty() || state.databases.empty() || cross_search_running(state)) {
    return;
  }
  // Compiled before anything is cleared, so a query that does not compile shows its error and
  // leaves the earlier results standing.
  base::Result<CompiledQuery> compiled = compile_query(state.query, state.mode, state.all_terms,
                                                                     state.ignore_case);
  if (!compiled) {
    state.error = compiled.error();
    return;
  }
  state.rows.clear();
  state.hits.clear();
  state.status.reset();
  state.error.reset();
  state.progress.reset();
  state.result_cap_reached = false;
  state.export_status.reset();
  // The export names this copy, so editing the query box after the run does not change which query
  // the findings are attributed to.
  state.job_query = state.query;
  // The panel keeps the job; the worker gets the sending end and the cancel flag.
  auto [job, ends] = shared::make_worker_job<CrossSearchEvent>();
  CrossSearchJob work{std::move(*compiled), std::move(ends.sender), state.databases, std::move(ends.cancel),
                      state.fields, state.body, state.attachment_names, state.documents_only};
  // The lambda is mutable so that the job can be moved out of it into the worker.
  if (auto started = platform::start_detached_thread([work = std::move(work)]() mutable {
        run_cross_search_worker(std::move(work));
      });
      !started.ok()) {
    state.error = "could not start the cross search: " + started.error();
    return;
  }
  // Set only once the thread has started: after a failed start the panel does not count as running
  // and the search can be tried again.
  state.job = std::move(job);
}

// Pads names to 28 columns so the figures line up in a monospace font. A row with a note gives the
// reason in place of figures. The first 16 hash digits suffice for the screen; the CSV has the
// whole hash.
std::string coverage_line(const CrossCoverageRow& row) {
  constexpr std::size_t name_width = 28;
  const std::string name = shared::pad_right(shared::cut_in_middle(row.name, name_width), name_width);
  if (row.note) return fmt::format("{}  NOT SEARCHED - {}", name, *row.note);
  return fmt::format("{}  {:>7} notes  {:>6} hits  {}", name, row.notes, row.hits, row.sha256.substr(0, 16));
}

// The absence of a note is what marks a database as searched. A cancelled one therefore counts as
// unsearched even when it has hits.
std::uint64_t count_searched_rows(const CrossSearchPanelState& state) {
  return static_cast<std::uint64_t>(
      std::count_if(state.rows.begin(), state.rows.end(), [](const CrossCoverageRow& row) { return !row.note; }));
}

std::uint64_t count_unsearched_rows(const CrossSearchPanelState& state) {
  return state.rows.size() - count_searched_rows(state);
}

std::string cross_findings_file_name(std::string_view stamp) { return fmt::format("nsf-cross-findings-{}.csv", stamp); }

// Writes three parts parted by blank lines: "#" lines about the run, the coverage table, then the
// findings. The coverage comes along so that a database without findings can be told from one that
// was not searched.
std::string build_cross_findings_csv(const CrossSearchPanelState& state) {
  std::string out;
  // A rough estimate to spare reallocations; a longer text still fits.
  out.reserve(1024 + state.rows.size() * 160 + state.hits.size() * 200);
  out += fmt::format("# tool,{}\n", findings_tool);
  out += fmt::format("# query,{}\n", comment_value(state.job_query));
  out += fmt::format("# databases,{}\n", state.rows.size());
  out += fmt::format("# databases_searched,{}\n", count_searched_rows(state));
  out += fmt::format("# databases_not_searched,{}\n", count_unsearched_rows(state));
  out += fmt::format("# result_cap_reached,{}\n", state.result_cap_reached ? "true" : "false");
  out += "\n";
  out += "coverage_database,sha256,searched,notes,hits,note\n";
  for (const CrossCoverageRow& row : state.rows) {
    out += fmt::format("{},{},{},{},{},{}\n", shared::escape_csv_field(row.name), row.sha256,
                       row.note ? "false" : "true", row.notes, row.hits,
                       row.note ? shared::escape_csv_field(*row.note) : std::string());
  }
  out += "\n";
  // The database's hash closes each finding, so two custodians' files of one name stay apart.
  out += "database,rrv,note_class,surface,where,term,snippet,sha256\n";
  for (const SearchHit& hit : state.hits) {
    // A hit without a row is still written, with its database name and hash left empty.
    const CrossCoverageRow* row = hit.note_index < state.rows.size() ? &state.rows[hit.note_index] : nullptr;
    // The numbers are zero-padded hex: an rrv of 2314 is written 0x0000090A and a class of 1 as
    // 0x0001. The snippet's three parts are joined into one field, so the match is no longer
    // marked off.
    out += fmt::format("{},0x{:08X},0x{:04X},{},{},{},{},{}\n", row ? shared::escape_csv_field(row->name) : "",
                       hit.rrv, hit.note_class, surface_row_tag(hit.surface), shared::escape_csv_field(hit.where),
                       shared::escape_csv_field(hit.term),
                       shared::escape_csv_field(hit.snippet.before + hit.snippet.match + hit.snippet.after),
                       row ? row->sha256 : "");
  }
  return out;
}

FindingsExportOutcome export_cross_findings(CrossSearchPanelState& state, const std::filesystem::path& path,
                                            const std::optional<std::filesystem::path>& evidence) {
  FindingsExportOutcome outcome;
  std::error_code ec;
  // Compares the files themselves and not their spelling, so a link or another path to a database
  // is refused as well. The error code keeps a target that does not exist yet from throwing; it
  // counts as no match.
  const bool onto_database = (evidence && std::filesystem::equivalent(path, *evidence, ec)) || std::any_of(state.databases.begin(), state.databases.end(), [&](const auto& database) {
    return std::filesystem::equivalent(path, database, ec);
  }) || std::any_of(state.rows.begin(), state.rows.end(), [&](const CrossCoverageRow& row) {
    return std::filesystem::equivalent(path, row.path, ec);
  });
  if (onto_database) {
    outcome.text = "write cross-database findings: the chosen file is a database under examination; nothing was written";
  } else if (const auto written = shared::replace_file_atomically(path, build_cross_findings_csv(state)); written) {
    outcome.written = true;
    outcome.text = shared::path_to_utf8(path);
  } else {
    outcome.text = "write cross-database findings: " + written.error().message;
  }
  // Kept in the state for the panel's export row as well as returned, for refusals and failures
  // too.
  state.export_status = outcome;
  return outcome;
}

}  // namespace search
