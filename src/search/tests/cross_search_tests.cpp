// The cross-database search: its worker over real files in a scratch folder, the folder listing,
// the panel's model and the exhibit.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "search/cross_search.hpp"
#include "shared/file_io.hpp"
#include "shared/format.hpp"
#include "support/search_database.hpp"
#include "support/temp_env.hpp"

namespace {

namespace fs = std::filesystem;
using search::CrossCoverageRow;
using search::CrossSearchEvent;
using search::SearchHit;
using test_support::SearchNote;

void write_file(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void write_text(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::string read_text(const fs::path& path) {
  base::Result<std::string> text = shared::read_whole_file(path, 1u << 30);
  EXPECT_TRUE(text.ok()) << path;
  return text.ok() ? *text : std::string();
}

std::string file_sha256(const fs::path& path) {
  return shared::format_sha256_hex(shared::sha256(std::string_view(read_text(path))));
}

// A document whose Subject and From hold `text`, with a body and an attachment.
SearchNote document(std::string text, std::uint16_t note_class = 1) {
  SearchNote note;
  note.note_class = note_class;
  note.fields = {{1, text}, {3, "someone"}};
  note.body = "first line\n" + text;
  note.attachments = {{text + ".pdf", "%PDF-1.4"}};
  return note;
}

struct WorkerRun {
  std::vector<CrossCoverageRow> rows;
  std::vector<SearchHit> hits;
  std::vector<search::CrossSearchProgress> progress;
  std::vector<std::size_t> batch_sizes;
  std::optional<search::CrossSearchFinished> finished;
  std::size_t messages_after_finished = 0;
};

struct Options {
  std::string query = "acme";
  bool fields = true, body = true, attachment_names = true, documents_only = false;
  // The run's Cancel, pressed as soon as the Progress of this database arrives.
  std::optional<std::uint64_t> cancel_at_progress;
};

// Runs the worker on a thread of its own and takes in every message as the panel would.
WorkerRun run_worker(std::vector<fs::path> databases, const Options& options = {}) {
  auto query = search::compile_query(options.query, search::QueryMode::Phrase, false, true);
  EXPECT_TRUE(query.ok());
  auto [job, ends] = shared::make_worker_job<CrossSearchEvent>();
  search::CrossSearchJob work{std::move(*query), std::move(ends.sender), std::move(databases), std::move(ends.cancel),
                              options.fields, options.body, options.attachment_names, options.documents_only};
  std::thread worker(search::run_cross_search_worker, std::move(work));
  WorkerRun run;
  while (!job.receiver().closed()) {
    std::optional<CrossSearchEvent> event = job.receiver().try_receive();
    if (!event) {
      std::this_thread::yield();
      continue;
    }
    if (run.finished) ++run.messages_after_finished;
    if (auto* progress = std::get_if<search::CrossSearchProgress>(&*event)) {
      run.progress.push_back(*progress);
      if (options.cancel_at_progress == progress->index) job.cancel();
    } else if (auto* hits = std::get_if<search::CrossSearchHits>(&*event)) {
      run.batch_sizes.push_back(hits->hits.size());
      run.hits.insert(run.hits.end(), hits->hits.begin(), hits->hits.end());
    } else if (auto* done = std::get_if<search::CrossDatabaseDone>(&*event)) {
      run.rows.push_back(done->row);
    } else {
      run.finished = std::get<search::CrossSearchFinished>(*event);
    }
  }
  worker.join();
  return run;
}

class CrossSearchWorker : public ::testing::Test {
 protected:
  fs::path add(const std::string& name, const std::vector<SearchNote>& notes) {
    const fs::path path = home.root() / name;
    write_file(path, test_support::build_search_database(notes));
    return path;
  }
  test_support::ScratchHome home;
};

TEST_F(CrossSearchWorker, RowsForReadableUnreadableAndMissingFiles) {
  const fs::path first = add("custodian-a.nsf", {document("acme invoice"), document("nothing here")});
  const fs::path text = home.root() / "notes.txt";
  write_text(text, "plain text, not a database");
  const fs::path missing = home.root() / "gone.nsf";
  const fs::path empty = add("empty.nsf", {});
  const fs::path pipe = home.root() / "pipe.nsf";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const WorkerRun run = run_worker({first, text, missing, empty, pipe});

  ASSERT_EQ(run.rows.size(), 5u);
  EXPECT_EQ(run.rows[0], (CrossCoverageRow{"custodian-a.nsf", file_sha256(first), std::nullopt, 2, 3, first}));
  EXPECT_EQ(run.rows[1].name, "notes.txt");
  EXPECT_EQ(run.rows[1].sha256, file_sha256(text)) << "a file that was read is hashed even when it is no database";
  EXPECT_EQ(run.rows[1].note, "not a readable NSF: BadFileSignature { observed: [112, 108] }");
  EXPECT_EQ(run.rows[2].sha256, "");
  EXPECT_EQ(run.rows[2].note, "could not read: No such file or directory");
  EXPECT_EQ(run.rows[3], (CrossCoverageRow{"empty.nsf", file_sha256(empty), std::nullopt, 0, 0, empty}));
  EXPECT_EQ(run.rows[4].note, "could not read: not a regular file") << "a named pipe would block the read for good";
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.finished->searched, 2u);
  EXPECT_EQ(run.finished->not_searched, 3u);
  EXPECT_EQ(run.finished->hits, 3u);
  EXPECT_FALSE(run.finished->result_cap_reached);
  EXPECT_EQ(run.messages_after_finished, 0u);

  ASSERT_EQ(run.progress.size(), 5u);
  EXPECT_EQ(run.progress[2].name, "gone.nsf");
  EXPECT_EQ(run.progress[2].index, 2u);
  EXPECT_EQ(run.progress[2].total, 5u);

  // One hit per surface of the matching note, each naming the database's place in the list.
  ASSERT_EQ(run.hits.size(), 3u);
  EXPECT_EQ(run.hits[0].where, "Subject");
  EXPECT_EQ(run.hits[0].surface, search::Surface::Fields);
  EXPECT_EQ(run.hits[1].where, "$Body");
  EXPECT_EQ(run.hits[2].where, "acme invoice.pdf");
  EXPECT_EQ(run.hits[2].surface, search::Surface::AttachmentNames);
  for (const SearchHit& hit : run.hits) {
    EXPECT_EQ(hit.note_index, 0u);
    EXPECT_EQ(hit.rrv, 0x100u);
    EXPECT_EQ(hit.note_class, 1u);
  }
}

TEST_F(CrossSearchWorker, SurfacesDocumentsOnlyAndUnnamedItems) {
  SearchNote unnamed_item;
  unnamed_item.fields = {{0x0123, "acme in an item without a name"}};
  const fs::path mixed = add("mixed.nsf", {unnamed_item, document("acme form", 4)});
  const fs::path design = add("design.nsf", {document("acme view", 8), document("acme form", 4)});

  const WorkerRun all = run_worker({mixed});
  ASSERT_EQ(all.hits.size(), 4u);
  EXPECT_EQ(all.hits[0].where, "0x0123");

  Options documents_only;
  documents_only.documents_only = true;
  const WorkerRun documents = run_worker({mixed, design}, documents_only);
  ASSERT_EQ(documents.hits.size(), 1u);
  ASSERT_EQ(documents.rows.size(), 2u);
  EXPECT_FALSE(documents.rows[1].note) << "a database of design notes only is still searched";
  EXPECT_EQ(documents.rows[1].notes, 2u);
  EXPECT_EQ(documents.rows[1].hits, 0u);

  Options no_surface;
  no_surface.fields = no_surface.body = no_surface.attachment_names = false;
  const WorkerRun none = run_worker({mixed, design}, no_surface);
  EXPECT_TRUE(none.hits.empty());
  ASSERT_EQ(none.rows.size(), 2u);
  EXPECT_EQ(none.finished->searched, 2u) << "every database is still read, hashed and enumerated";
  EXPECT_EQ(none.rows[0].sha256, file_sha256(mixed));
}

TEST_F(CrossSearchWorker, CapOverTwoDatabasesKeepsExactlyTwentyThousand) {
  // 100 notes of 125 matching fields each: 12,500 hits per database.
  SearchNote crowded;
  for (std::uint16_t id = 0; id < 125; ++id) crowded.fields.emplace_back(static_cast<std::uint16_t>(0x200 + id), "acme");
  const std::vector<SearchNote> notes(100, crowded);
  const fs::path one = add("one.nsf", notes);
  const fs::path two = add("two.nsf", notes);
  const WorkerRun run = run_worker({one, two});

  EXPECT_EQ(run.hits.size(), 20000u);
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.finished->hits, 20000u);
  EXPECT_TRUE(run.finished->result_cap_reached);
  ASSERT_EQ(run.rows.size(), 2u);
  EXPECT_EQ(run.rows[0].hits, 12500u);
  EXPECT_EQ(run.rows[1].hits, 7500u);
  EXPECT_EQ(run.rows[1].notes, 100u) << "the walk goes on past the cap";
  // Batches leave as soon as 256 or more are pending after a note; only a database's last is smaller.
  EXPECT_LE(std::count_if(run.batch_sizes.begin(), run.batch_sizes.end(), [](std::size_t n) { return n < 256; }), 2);
}

TEST_F(CrossSearchWorker, CancelDuringTheSecondOfFour) {
  std::vector<SearchNote> many(3000, document("acme"));
  const fs::path a = add("a.nsf", {document("acme")});
  const fs::path b = add("b.nsf", many);
  const fs::path c = add("c.nsf", {document("acme")});
  const fs::path d = add("d.nsf", {document("acme")});
  Options cancel;
  cancel.cancel_at_progress = 1;
  const WorkerRun run = run_worker({a, b, c, d}, cancel);

  ASSERT_EQ(run.rows.size(), 2u) << "no row for the databases after the cancel";
  EXPECT_FALSE(run.rows[0].note);
  ASSERT_TRUE(run.rows[1].note);
  // The walk stopped before its last note: the database was not searched, whatever it kept.
  EXPECT_TRUE(run.rows[1].note->starts_with("cancelled after ")) << *run.rows[1].note;
  EXPECT_TRUE(run.rows[1].note->ends_with(" of 3000 notes")) << *run.rows[1].note;
  EXPECT_EQ(run.rows[1].sha256, file_sha256(b));
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.finished->searched, 1u);
  EXPECT_EQ(run.finished->not_searched, 1u);
}

TEST(CrossSearchNames, DisplayNameOfAPath) {
  const std::pair<fs::path, std::string> cases[] = {
      {"/cases/2024/mail.nsf", "mail.nsf"},
      {"relative/db.ntf", "db.ntf"},
      {"folder/trailing/", "trailing"},
      {"/cases/..", "(unnamed)"},
      {"/", "(unnamed)"},
      {"", "(unnamed)"},
      {fs::path("/cases/\xff\xfe.nsf"), "(unnamed)"},
      {"back\\slash.nsf", "back\\slash.nsf"},  // one name on Linux
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(search::database_display_name(path), name) << path;
}

TEST(CrossSearchFolder, ListsRegularDatabaseFilesOnlyInPathOrder) {
  test_support::ScratchHome home;
  const fs::path folder = home.root() / "custodians";
  fs::create_directories(folder / "d.nsf");
  fs::create_directories(folder / "sub");
  for (const char* name : {"b.ntf", "A.NSF", "c.txt", ".nsf", "e.NsG", "f.box", "noext", "sub/deep.nsf"}) {
    write_text(folder / name, "x");
  }
  fs::create_symlink(folder / "A.NSF", folder / "x.nsf");
  fs::create_directory_symlink(folder / "d.nsf", folder / "y.nsf");
  const std::vector<fs::path> expected = {folder / "A.NSF", folder / "b.ntf", folder / "e.NsG", folder / "f.box"};
  EXPECT_EQ(search::list_database_files_in_folder(folder), expected);
  EXPECT_TRUE(search::list_database_files_in_folder(home.root() / "missing").empty());
}

TEST(CrossSearchModel, AddingFoldersAndFilesListsEachPathOnce) {
  test_support::ScratchHome home;
  write_text(home.root() / "a.nsf", "x");
  write_text(home.root() / "b.nsf", "x");
  fs::create_directories(home.root() / "empty");
  search::CrossSearchPanelState state;

  search::add_database_paths(state, {home.root() / "b.nsf", home.root() / "b.nsf"});
  search::add_database_folder(state, home.root());
  search::add_database_paths(state, {fs::path(home.root().string() + "//a.nsf")});
  const std::vector<fs::path> expected = {home.root() / "b.nsf", home.root() / "a.nsf"};
  EXPECT_EQ(state.databases, expected);
  EXPECT_FALSE(state.error);

  search::add_database_folder(state, home.root() / "empty");
  EXPECT_EQ(state.error, "no NSF databases in " + (home.root() / "empty").string());
  EXPECT_EQ(state.databases.size(), 2u);
}

TEST(CrossSearchModel, StartIsIgnoredOrRefusedAndClearWaitsForTheRun) {
  search::CrossSearchPanelState state;
  state.rows = {{"kept.nsf", "", std::nullopt, 1, 0, "kept.nsf"}};
  state.status = "earlier run";

  state.query = "   ";
  state.databases = {"x.nsf"};
  search::start_cross_search(state);
  state.query = "acme";
  state.databases.clear();
  search::start_cross_search(state);
  EXPECT_FALSE(search::cross_search_running(state));
  EXPECT_FALSE(state.error) << "a blank query or an empty list does nothing and shows nothing";

  state.databases = {"x.nsf"};
  state.mode = search::QueryMode::Regex;
  state.query = "(unclosed";
  search::start_cross_search(state);
  EXPECT_FALSE(search::cross_search_running(state));
  ASSERT_TRUE(state.error);
  EXPECT_TRUE(state.error->starts_with("invalid regex: ")) << *state.error;
  EXPECT_EQ(state.rows.size(), 1u) << "the previous results stay";

  // A run holds CLEAR back: its hits name databases by their place in the list it was given.
  auto [job, ends] = shared::make_worker_job<CrossSearchEvent>();
  state.job = std::move(job);
  search::clear_cross_databases(state);
  EXPECT_EQ(state.databases.size(), 1u);
  EXPECT_EQ(state.rows.size(), 1u);
  state.job.reset();
  search::clear_cross_databases(state);
  EXPECT_TRUE(state.databases.empty());
  EXPECT_TRUE(state.rows.empty());
  EXPECT_FALSE(state.status);
}

TEST(CrossSearchModel, CoverageLines) {
  const std::string forty(40, 'n');
  const CrossCoverageRow searched{forty, std::string(64, 'a'), std::nullopt, 1234, 56};
  EXPECT_EQ(search::coverage_line(searched),
            std::string(9, 'n') + "\u2026" + std::string(18, 'n') + "     1234 notes      56 hits  aaaaaaaaaaaaaaaa");
  const CrossCoverageRow failed{"m\u00e9l.nsf", "", "could not read: denied", 0, 0};
  EXPECT_EQ(search::coverage_line(failed), "m\u00e9l.nsf" + std::string(21, ' ') + "  NOT SEARCHED - could not read: denied")
      << "padding counts characters, not bytes";
  const CrossCoverageRow exact{std::string(28, 'x'), std::string(64, 'b'), std::nullopt, 0, 0};
  EXPECT_TRUE(search::coverage_line(exact).starts_with(std::string(28, 'x') + "        0 notes"));
}

TEST(CrossSearchExport, ExhibitTablesAndTheQueryTheRunStartedWith) {
  search::CrossSearchPanelState state;
  state.query = "edited after the run";
  state.job_query = "acme\nltd";
  const std::string hash_a(64, 'a'), hash_b(64, 'b');
  state.rows = {{"mail.nsf", hash_a, std::nullopt, 10, 2, "/c1/mail.nsf"},
                {"mail, old.nsf", hash_b, std::nullopt, 5, 0, "/c2/mail, old.nsf"},
                {"gone.nsf", "", "could not read: No such file, or directory", 0, 0, "/c3/gone.nsf"}};
  SearchHit hit;
  hit.where = "Subject";
  hit.term = "acme";
  hit.snippet = {"\u2026pay ", "ACME", " \"now\"\u2026"};
  hit.note_index = 0;
  hit.rrv = 0x1A2;
  hit.note_class = 1;
  SearchHit stray = hit;
  stray.note_index = 7;
  stray.surface = search::Surface::AttachmentNames;
  state.hits = {hit, stray};
  state.result_cap_reached = true;

  EXPECT_EQ(search::build_cross_findings_csv(state),
            "# tool,tarnwick-rid-azorad 1.2.89\n"
            "# query,acme\\nltd\n"
            "# databases,3\n"
            "# databases_searched,2\n"
            "# databases_not_searched,1\n"
            "# result_cap_reached,true\n"
            "\n"
            "coverage_database,sha256,searched,notes,hits,note\n"
            "mail.nsf," + hash_a + ",true,10,2,\n"
            "\"mail, old.nsf\"," + hash_b + ",true,5,0,\n"
            "gone.nsf,,false,0,0,\"could not read: No such file, or directory\"\n"
            "\n"
            "database,rrv,note_class,surface,where,term,snippet,sha256\n"
            "mail.nsf,0x000001A2,0x0001,FIELD,Subject,acme,\"\u2026pay ACME \"\"now\"\"\u2026\"," + hash_a + "\n"
            ",0x000001A2,0x0001,ATTACH,Subject,acme,\"\u2026pay ACME \"\"now\"\"\u2026\",\n");
  EXPECT_EQ(search::cross_findings_file_name("20240102T030405Z"), "nsf-cross-findings-20240102T030405Z.csv");
}

TEST(CrossSearchExport, WritesReplacesAndRefusesADatabaseAsTarget) {
  test_support::ScratchHome home;
  search::CrossSearchPanelState state;
  const fs::path database = home.root() / "custodian.nsf";
  write_text(database, "evidence bytes");
  state.databases = {database};
  state.job_query = "acme";

  const fs::path out = home.root() / "exhibit.csv";
  write_text(out, "an older exhibit that is longer than the new one ...........................................");
  const search::FindingsExportOutcome written = search::export_cross_findings(state, out);
  EXPECT_TRUE(written.written);
  EXPECT_EQ(written.text, out.string());
  EXPECT_EQ(read_text(out), search::build_cross_findings_csv(state));

  const search::FindingsExportOutcome refused = search::export_cross_findings(state, database);
  EXPECT_FALSE(refused.written);
  EXPECT_EQ(file_sha256(database), shared::format_sha256_hex(shared::sha256(std::string_view("evidence bytes"))));
  const fs::path evidence = home.root() / "open.nsf";
  write_text(evidence, "the open evidence");
  EXPECT_FALSE(search::export_cross_findings(state, evidence, evidence).written);
  EXPECT_EQ(state.export_status, refused);

  const search::FindingsExportOutcome failed = search::export_cross_findings(state, out / "under-a-file.csv");
  EXPECT_FALSE(failed.written);
  EXPECT_TRUE(failed.text.starts_with("write cross-database findings: ")) << failed.text;
}

}  // namespace
