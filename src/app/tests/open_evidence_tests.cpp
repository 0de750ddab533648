// Opening files as evidence: what identification, the whole read and the enumeration leave in the
// App, and the custody entries of an open, in their order.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "app/central_view.hpp"
#include "app/file_identification_panel.hpp"
#include "app/open_evidence.hpp"
#include "custody/chain_log.hpp"
#include "custody/custody_action.hpp"
#include "platform/process.hpp"
#include "shared/format.hpp"
#include "support/corpus.hpp"
#include "support/nsf_image.hpp"
#include "support/temp_env.hpp"

namespace {

// Opens small files written into a scratch home, and then every database of the corpus, and checks
// what each open leaves in the App and on disk. The tests share three steps: write_file puts the
// evidence in place, fresh_app supplies an App with a custody log, and logged_actions reads the
// entries back from the log that belongs to the evidence's SHA-256. Tests that open files create
// their ScratchHome before the files and the App. Results are read from App fields, from the
// session register and from the cards that describe the identification.
std::filesystem::path write_file(const std::filesystem::path& dir, const std::string& name,
                                 const std::vector<std::uint8_t>& bytes) {
  const std::filesystem::path path = dir / name;
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  return path;
}

// Flattens each entry to one string so that a test can compare whole lists: the action alone when
// the detail is empty, otherwise both joined by a colon, as in "ENUMERATE: 0 notes resolved, 0
// withheld". The log is found by content hash, not by file name, so repeated opens of the same
// bytes add up in one list.
std::vector<std::string> logged_actions(const std::string& sha256) {
  std::vector<std::string> actions;
  for (const custody::CustodyEntry& e : custody::read_custody_entries(custody::make_custody_log_path(sha256))) {
    actions.push_back(e.action + (e.detail.empty() ? "" : ": " + e.detail));
  }
  return actions;
}

// Only the custody log is set up here; everything else keeps the App's defaults. A test that needs
// another starting state sets it after this call and before the open.
app::App fresh_app() {
  app::App app;
  app.custody = custody::make_custody_log("test-session");
  return app;
}

// Feeds bare byte windows to the identification step, without a file or an App, so the limits are
// pinned apart from the rest of the open.
TEST(OpenEvidence, HeaderWindowIdentification) {
  struct Case {
    std::vector<std::uint8_t> window;
    std::string reason;  // empty when identified
  };
  // The size is the little-endian 32-bit number in bytes 2 to 5. 40 00 00 00 is 64 and passes
  // while 3F gives 63 and fails; 00 00 01 00 is 65536 and passes while 01 00 01 00 gives 65537 and
  // fails. The five-byte window carries the right signature and is still refused, because the size
  // field is incomplete.
  const std::vector<Case> cases = {
      {{}, "file too short: 0 bytes available, 6 required"},
      {{0x1A, 0x00, 0x40, 0x00, 0x00}, "file too short: 5 bytes available, 6 required"},
      {{'P', 'K', 3, 4, 0, 0}, "not an NSF file: expected file-header signature 1A 00, got 50 4B"},
      {{0x1A, 0x00, 0x40, 0x00, 0x00, 0x00}, ""},
      {{0x1A, 0x00, 0x00, 0x00, 0x01, 0x00}, ""},
      {{0x1A, 0x00, 0x3F, 0x00, 0x00, 0x00}, "implausible database-header size in file header: 63"},
      {{0x1A, 0x00, 0x01, 0x00, 0x01, 0x00}, "implausible database-header size in file header: 65537"},
  };
  for (const Case& c : cases) {
    const auto identified = app::identify_header_window(c.window);
    // Success maps to the empty string, so one comparison catches an unexpected error, a missing
    // error and a wrong message alike.
    EXPECT_EQ(identified ? std::string() : nsf::format_nsf_error(identified.error()), c.reason);
  }
}

// The seven bytes are more than the six that identification needs, so the refusal comes from the
// signature and not from the length.
TEST(OpenEvidence, FileThatIsNotADatabaseGetsTheWarningAndNoCustodyEntry) {
  test_support::ScratchHome home;
  const std::filesystem::path path = write_file(home.root(), "notes.zip", {'P', 'K', 3, 4, 'x', 'y', 'z'});
  app::App app = fresh_app();
  app::open_evidence_file(app, path);
  EXPECT_EQ(app.warning_notice,
            "Cannot open " + path.string() + " - see the REPORT UNSUPPORTED FILE TO TARNWICK window.");
  ASSERT_TRUE(app.unsupported_file);
  EXPECT_EQ(app.unsupported_file->file_name, "notes.zip");
  // All seven bytes of the file in upper-case hex: 50 4B for "PK", 03 04, then 78 79 7A for "xyz".
  EXPECT_EQ(app.unsupported_file->header_hex, "504B030478797A");
  EXPECT_EQ(app.unsupported_file->file_size, 7u);
  EXPECT_FALSE(app.database_loaded());
  EXPECT_TRUE(app.evidence_sha256.empty());
  EXPECT_TRUE(app.session_register.sources.empty());
  // Not even the folder may exist, so nothing on the open path may create it before the file is
  // identified.
  EXPECT_FALSE(std::filesystem::exists(custody::custody_log_folder()));
}

// The two stages need different amounts of data: 100 bytes satisfy the six-byte identification but
// not the header parse, which asks for 134. The file therefore counts as identified, is hashed and
// logged, and only then fails to open.
TEST(OpenEvidence, ShortFileIsIdentifiedThenFailsToOpenAndIsStillRecorded) {
  test_support::ScratchHome home;
  std::vector<std::uint8_t> bytes(100, 0);
  // Byte 1 keeps the zero of the fill, which completes the signature 1A 00.
  bytes[0] = 0x1A;
  bytes[2] = 0x00;
  // Bytes 2 to 5 read 00 04 00 00, little-endian 0x0400, which lies inside the accepted range of
  // header sizes.
  bytes[3] = 0x04;  // header size 1024
  const std::filesystem::path path = write_file(home.root(), "short.nsf", bytes);
  app::App app = fresh_app();
  app::open_evidence_file(app, path);
  EXPECT_TRUE(app.file_identified());
  EXPECT_EQ(app.warning_notice, "Header parse failed after magic check: file too short: 100 bytes available, 134 required");
  EXPECT_EQ(app.open_failure, "Database::open failed: file too short: 100 bytes available, 134 required");
  EXPECT_EQ(app.evidence_sha256, shared::format_sha256_hex(shared::sha256(bytes)));
  // The second expected element is taken from the log itself, so this comparison fixes the number
  // and order of the entries and the text of the other two. The check after it covers the start of
  // the second entry.
  EXPECT_EQ(logged_actions(app.evidence_sha256),
            (std::vector<std::string>{"OPEN_FILE", logged_actions(app.evidence_sha256).at(1), "ENUMERATE: 0 notes resolved, 0 withheld"}));
  EXPECT_EQ(logged_actions(app.evidence_sha256).at(1).rfind("TOOL_INTEGRITY: tarnwick-rid-azorad ", 0), 0u);
  // A failed open still has its source in the register; this flag tells notes that were never
  // enumerated from a database that has none.
  EXPECT_FALSE(app.session_register.sources.begin()->second.coverage.enumerated);
}

TEST(OpenEvidence, FolderTitles) {
  using Kind = app::FolderTitle::Kind;
  struct Case {
    const char* title;
    const char* flags;
    Kind kind;
    std::vector<std::string> path;
    std::vector<std::string> aliases;
    bool hidden;
  };
  // An F among the flags makes a folder, and without it the title is a view. The part before the
  // bar is split at backslashes and trimmed, and the part after it gives the alias. An opening
  // parenthesis marks the folder hidden and is dropped; the closing one is dropped at the end of
  // "(Archive\2019)" but stays in the name when an alias follows, as in "(Archive)|Old". A title
  // whose name comes out empty is Unnamed even with F.
  const std::vector<Case> cases = {
      {"(Archive\\2019)", "F", Kind::Folder, {"Archive", "2019"}, {}, true},
      {" Archive \\ 2019 | Old ", "FP", Kind::Folder, {"Archive", "2019"}, {"Old"}, false},
      {"(Archive)|Old", "F", Kind::Folder, {"Archive)"}, {"Old"}, true},
      {"()", "F", Kind::Unnamed, {}, {}, false},
      {"  ", "F", Kind::Unnamed, {}, {}, false},
      {"\\|x", "F", Kind::Unnamed, {}, {}, false},
      {"All Documents", "P", Kind::View, {}, {}, false},
      {"Inbox", "", Kind::View, {}, {}, false},
  };
  for (const Case& c : cases) {
    const app::FolderTitle parsed = app::parse_folder_title(c.title, c.flags, 0x20);
    EXPECT_EQ(parsed.kind, c.kind) << c.title;
    // The other kinds have an empty expected path, and calling back() on it below would be
    // undefined.
    if (c.kind != Kind::Folder) continue;
    EXPECT_EQ(parsed.folder.path, c.path) << c.title;
    EXPECT_EQ(parsed.folder.name, c.path.back()) << c.title;
    EXPECT_EQ(parsed.folder.aliases, c.aliases) << c.title;
    EXPECT_EQ(parsed.folder.hidden, c.hidden) << c.title;
  }
}

TEST(OpenEvidence, SecondOpenOfTheSameFileUpdatesOneSource) {
  test_support::ScratchHome home;
  const std::vector<std::uint8_t> image = test_support::build_legacy_database(
      20, {{.note_id = 4, .note_class = 0x0004}, {.note_id = 8, .note_class = 0x0008, .unid_seed = 9}});
  const std::filesystem::path path = write_file(home.root(), "design.nsf", image);
  app::App app = fresh_app();
  // Set beforehand so that the last expectation shows the open itself switching the filter off.
  app.list.documents_only = true;
  app::open_evidence_file(app, path);
  app::open_evidence_file(app, path);
  ASSERT_EQ(app.session_register.sources.size(), 1u);
  const search::Source& source = app.session_register.sources.begin()->second;
  EXPECT_EQ(source.times_opened, 2u);
  EXPECT_EQ(source.paths, std::vector<std::string>{path.string()});
  // Two, not four: the second open replaces the note count instead of adding to it, while
  // times_opened does add up.
  EXPECT_EQ(source.notes, 2u);
  EXPECT_TRUE(source.coverage.enumerated);
  EXPECT_EQ(app.list.rows.size(), 2u);
  EXPECT_FALSE(app.list.documents_only);  // no document at all: the list shows every note
}

// One byte and the modification time change after the open: everything that would write from the
// evidence is refused with the reason, and the custody log records the change once.
TEST(OpenEvidence, ChangedFileIsRefusedBeforeAnythingIsWrittenFromIt) {
  test_support::ScratchHome home;
  const std::vector<std::uint8_t> image =
      test_support::build_legacy_database(20, {{.note_id = 4, .note_class = 0x0001, .unid_seed = 3}});
  const std::filesystem::path path = write_file(home.root(), "changes.nsf", image);
  app::App app = fresh_app();
  app::open_evidence_file(app, path);
  ASSERT_TRUE(app.enumeration);
  EXPECT_EQ(app.evidence_sha256, shared::format_sha256_hex(shared::sha256(image)));
  // Passes before the change, so the refusals below can only come from the edit and the new time.
  EXPECT_TRUE(app::check_evidence_unchanged(app).ok());

  {
    // Opening with both in and out keeps the existing content; out alone would truncate the file.
    // The enclosing block closes the stream, and so flushes the byte, before the modification time
    // is set; a later flush could overwrite that time.
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(static_cast<std::streamoff>(image.size() - 1));
    // Flipping every bit guarantees a different byte whatever the image ends with, and the size
    // stays the same.
    file.put(static_cast<char>(image.back() ^ 0xFF));
  }
  // Set explicitly, because a write soon after the open might fall within the file system's time
  // resolution and leave the time looking equal.
  std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::seconds(5));

  const std::string refusal = "evidence file changed since it was opened (modification time differs); open it again";
  // The second round shows that every attempt is refused and sets the notice again, while the
  // count below stays at one log entry.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const auto check = app::check_evidence_unchanged(app);
    ASSERT_FALSE(check.ok());
    EXPECT_EQ(check.error(), refusal);
    EXPECT_EQ(app.warning_notice, "Nothing is written from this evidence: " + refusal + ".");
  }
  const std::vector<std::string> actions = logged_actions(app.evidence_sha256);
  EXPECT_EQ(std::count(actions.begin(), actions.end(), "EVIDENCE_CHANGED: " + refusal), 1);

  // Opening it again takes the file as it is now.
  app::open_evidence_file(app, path);
  EXPECT_TRUE(app::check_evidence_unchanged(app).ok());
  EXPECT_NE(app.evidence_sha256, shared::format_sha256_hex(shared::sha256(image)));
}

// A database up to 256 MiB is one copy in memory, examined as hashed, and the identification view
// has no mapping warning; one byte more and it is mapped, with the warning. The hash is checked
// against openssl reading the file itself. The files are a small database grown sparse with zeros.
TEST(OpenEvidence, SnapshotLimitDecidesBetweenACopyAndAMappingWithItsWarning) {
  test_support::ScratchHome home;
  const std::vector<std::uint8_t> image =
      test_support::build_legacy_database(20, {{.note_id = 4, .note_class = 0x0001, .unid_seed = 3}});
  // Searches every line of every card for a fixed part of the sentence, so the warning may move
  // between cards; rewording that part has to be matched here.
  const auto warns = [](const app::App& app) {
    for (const app::PanelCard& card : app::describe_file_identification(app)) {
      for (const app::PanelLine& line : card.lines) {
        if (line.text.find("This file is read by mapping it rather than by copying it into memory") != std::string::npos) {
          return true;
        }
      }
    }
    return false;
  };
  struct Case {
    std::uint64_t size;
    bool mapped;
  };
  // The middle case sits exactly on the limit and must still be a copy, so the limit is inclusive.
  for (const Case& c : {Case{image.size(), false}, Case{platform::kSnapshotLimitBytes, false},
                        Case{platform::kSnapshotLimitBytes + 1, true}}) {
    // Writing the same name again truncates the file, so each round grows from the small image and
    // not from the previous round's size.
    const std::filesystem::path path = write_file(home.root(), "grown.nsf", image);
    std::filesystem::resize_file(path, c.size);
    app::App app = fresh_app();
    app::open_evidence_file(app, path);
    ASSERT_TRUE(app.enumeration) << c.size;
    EXPECT_EQ(app.enumeration->notes_resolved, 1u) << c.size;
    EXPECT_EQ(app.evidence_bytes->mapped(), c.mapped) << c.size;
    EXPECT_EQ(warns(app), c.mapped) << c.size;
    // With -r the digest comes first on the line, and a SHA-256 digest is 64 hex characters, hence
    // the substr below.
    const auto openssl = platform::run_process({"/usr/bin/openssl", {"dgst", "-sha256", "-r", path.string()}});
    ASSERT_TRUE(openssl.ok() && openssl->exit_code == 0);
    EXPECT_EQ(openssl->standard_output.substr(0, 64), app.evidence_sha256) << c.size;
    // Hashes the bytes the App holds, which ties what is examined to the recorded hash for the
    // copy and for the mapping.
    EXPECT_EQ(shared::format_sha256_hex(shared::sha256(app.evidence())), app.evidence_sha256) << c.size;
  }
}

// Every database of the corpus opens through the one open function: its notes are listed, the file
// is untouched and its custody log holds the open's entries in order.
TEST(OpenEvidenceCorpus, EveryFileOpensReadOnlyAndIsRecorded) {
  REQUIRE_CORPUS(corpus);
  test_support::ScratchHome home;
  std::size_t opened = 0, with_folders = 0;
  // One App for every file, as in a run where the examiner opens one file after another.
  app::App app = fresh_app();
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    const std::filesystem::path path = entry.path();
    const std::string ext = path.extension().string();
    if (ext != ".nsf" && ext != ".ntf") continue;
    struct stat before {}, after {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::vector<std::uint8_t> original((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    app::open_evidence_file(app, path);
    const std::string name = path.filename().string();
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec) << name;
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec) << name;
    EXPECT_EQ(after.st_size, before.st_size) << name;
    std::ifstream again(path, std::ios::binary);
    // The form with four iterators also fails when the lengths differ. The cast matters where char
    // is signed: byte 0xE9 is 233 on one side and -23 on the other.
    EXPECT_TRUE(std::equal(original.begin(), original.end(), std::istreambuf_iterator<char>(again),
                           std::istreambuf_iterator<char>(),
                           [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }))
        << name;
    // The App is reused, so the empty hash also shows that nothing of the previously opened file
    // remains.
    if (!app.file_identified()) {  // a file of the corpus that is not a database at all
      EXPECT_TRUE(app.warning_notice) << name;
      EXPECT_TRUE(app.evidence_sha256.empty()) << name;
      continue;
    }
    EXPECT_EQ(app.evidence_sha256, shared::format_sha256_hex(shared::sha256(original))) << name;
    ++opened;
    ASSERT_TRUE(app.enumeration) << name << ": " << app.open_failure.value_or("");
    EXPECT_EQ(app.list.rows.size(), app.enumeration->notes_resolved) << name;
    EXPECT_GT(app.list.rows.size(), 0u) << name;
    // This open's entries: from the last OPEN_FILE of the file's log (a copy of the same bytes under
    // another name shares the log).
    std::vector<std::string> actions = logged_actions(app.evidence_sha256);
    // A reverse iterator's base() points one past the element found, so subtracting one gives the
    // element itself. With OPEN_FILE at positions 0 and 3, the search stops at 3, base() is 4, and
    // the erase removes positions 0 to 2. The assertion in between is needed because without a
    // match base() would be begin().
    const auto last_open = std::find(actions.rbegin(), actions.rend(), "OPEN_FILE");
    ASSERT_NE(last_open, actions.rend()) << name;
    actions.erase(actions.begin(), last_open.base() - 1);
    // Every note's detail decodes (fields, headers, body) without failing the database open.
    for (std::size_t i = 0; i < app.note_list->size(); ++i) {
      app.list.selected_note = i;
      const auto* view = app::selected_note_view(app);
      ASSERT_NE(view, nullptr) << name;
      EXPECT_TRUE(std::holds_alternative<notes::NoteDetail>(*view)) << name;
    }
    // Cleared so that the next file is opened without a selection left over from this loop.
    app.list.selected_note.reset();

    // Three entries are the open, the tool integrity and the enumeration; a FOLDERS entry joins
    // them in second place only when folders were found.
    const std::size_t expected_entries = app.folders.folders.empty() ? 3 : 4;
    ASSERT_EQ(actions.size(), expected_entries) << name;
    if (!app.folders.folders.empty()) {
      ++with_folders;
      EXPECT_EQ(actions[1], "FOLDERS: " + std::to_string(app.folders.folders.size()) + " folder(s) found, membership " +
                                std::string(app::folder_membership_name(app.folder_membership)))
          << name;
    }
    // Counted from the end, so it holds for both lengths: index 1 of three entries or index 2 of
    // four.
    EXPECT_EQ(actions[actions.size() - 2].rfind("TOOL_INTEGRITY", 0), 0u) << name;
    EXPECT_EQ(actions.back(), std::string(custody::action::ENUMERATE) + ": " +
                                  std::to_string(app.enumeration->notes_resolved) + " notes resolved, " +
                                  std::to_string(app.enumeration->unresolved_entries) + " withheld")
        << name;
  }
  // These floors keep the test from passing when the loop skipped nearly everything.
  EXPECT_GT(opened, 20u);
  EXPECT_GT(with_folders, 0u);
}

// Every template of the corpus, whatever its ODS and its flags word, is named in the Kind row by the
// master template its database information names, and its design-only line says that name when it
// holds no documents; no database of the corpus is called a template.
TEST(OpenEvidenceCorpus, TemplatesAreTheFilesThatNameTheirMasterTemplate) {
  REQUIRE_CORPUS(corpus);
  test_support::ScratchHome home;
  app::App app = fresh_app();
  std::size_t templates = 0, databases = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    const std::string ext = entry.path().extension().string();
    if (ext != ".nsf" && ext != ".ntf") continue;
    const std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    app::open_evidence_file(app, entry.path());
    if (!app.file_identified()) continue;
    std::string kind;
    std::vector<std::string> lines;
    for (const app::PanelCard& card : app::describe_file_identification(app)) {
      for (const app::PanelLine& line : card.lines) {
        // Rows and plain lines are kept apart, so the search for the design-only sentence below
        // cannot match the Kind row, which also speaks of a template.
        if (line.kind == app::PanelLine::Kind::Row && line.label == "Kind") kind = line.text;
        if (line.kind == app::PanelLine::Kind::Line) lines.push_back(line.text);
      }
    }
    const auto design_only = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
      return line.starts_with("\u25CF Design-only template");
    });
    const auto named = test_support::corpus_master_templates().find(name);
    // Checks the table of expected names against the extension: each .ntf file must be in it and
    // no .nsf file may be.
    EXPECT_EQ(named != test_support::corpus_master_templates().end(), ext == ".ntf");
    if (named == test_support::corpus_master_templates().end()) {
      ++databases;
      EXPECT_EQ(kind, "Database (.nsf semantics; may contain documents)");
      EXPECT_EQ(design_only, lines.end());
      continue;
    }
    ++templates;
    const std::string quoted = "\"" + named->second + "\"";
    ASSERT_TRUE(app.enumeration);
    // Only a template without documents gets both the design-only wording in its Kind row and the
    // design-only line with the count of design notes.
    if (app.document_count == 0) {
      EXPECT_EQ(kind, "Template " + quoted + " (.ntf semantics; design-only, no documents)");
      ASSERT_NE(design_only, lines.end());
      EXPECT_TRUE(design_only->starts_with("\u25CF Design-only template " + quoted + ": " +
                                           std::to_string(app.design_note_count) + " design notes, no documents."))
          << *design_only;
    } else {
      EXPECT_EQ(kind, "Template " + quoted + ", yet the database holds documents");
    }
  }
  // Equal counts mean that every name in the table was met as an identified file, so a missing
  // template fails here instead of going unnoticed.
  EXPECT_EQ(templates, test_support::corpus_master_templates().size());
  EXPECT_GT(databases, 20u);
}

}  // namespace
