// The document export over a small synthetic mail database opened as the window opens it: the
// driver with a scripted save dialog, a recording custody sink and a fixed clock; the JSON Lines
// records and manifest; the PST gathering, its folders, messages and summary; and the refusals.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include <fmt/format.h>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/open_evidence.hpp"
#include "app/rail_actions.hpp"
#include "exports/docs.hpp"
#include "export_session.hpp"
#include "exports/message_folder.hpp"
#include "nsf/database.hpp"
#include "pst/writer/content/store_template.hpp"
#include "shared/format.hpp"
#include "support/export_fixture.hpp"
#include "support/scripted_file_dialogs.hpp"
#include "support/temp_env.hpp"

namespace {

namespace fs = std::filesystem;
using export_tests::ExportSession;
using export_tests::note_with_id;
using export_tests::read_text;
using nlohmann::json;

// getline drops each newline, and a newline at the end of the text adds no empty last entry:
// "a\nb\n" gives two lines. The row counts and the per-line hashes below depend on both.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The expected hashes are worked out from bytes the test read back or built itself, so a change to
// the fixture does not leave a stale digest in an assertion.
std::string sha256_of(std::string_view text) { return shared::format_sha256_hex(shared::sha256(text)); }

// The target ends in ".JSON" in capitals, so this run also holds the choice of format to ignoring
// the case of the extension. One run is checked from four sides: the status, the records, the
// manifest and the custody log.
TEST(JsonLinesExport, RecordsMembersAndManifestRows) {
  ExportSession s;
  ASSERT_TRUE(s.app().database_loaded());
  ASSERT_EQ(s.app().note_list->size(), 8u);
  const fs::path target = s.out("export.JSON");
  // The scripted dialog needs its answer queued before the run, because the export asks for the
  // target while it runs.
  s.dialogs().answer(target);
  const exports::ExportRun run = s.run();
  ASSERT_TRUE(run.status && run.status->succeeded) << (run.status ? run.status->text : "no status");
  EXPECT_EQ(run.status->text, "8 notes (1 attachments not read)");
  EXPECT_EQ(s.dialogs().asked().back().request.title, "Export documents (extension picks the format)");
  // The suggested name ends in .pst although the answer given is a .JSON path: the suggestion does
  // not decide the format, the extension of the answer does.
  EXPECT_EQ(s.dialogs().asked().back().request.file_name, "fixture.pst");

  const std::vector<std::string> lines = split_lines(read_text(target));
  ASSERT_EQ(lines.size(), 8u);
  // Records are looked up by their rrv text from here on, so the content checks do not depend on
  // the order of the lines.
  std::map<std::string, json> by_rrv;
  for (const std::string& line : lines) {
    const json record = json::parse(line);
    std::vector<std::string> keys;
    // The line is parsed a second time because the plain json type sorts its members by key. Only
    // ordered_json keeps the order in which they were written, and that order is what the key list
    // checks.
    const nlohmann::ordered_json ordered = nlohmann::ordered_json::parse(line);
    for (const auto& member : ordered.items()) keys.push_back(member.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"rrv", "unid", "note_class", "class_name", "created", "modified",
                                              "item_count", "fields", "body", "attachments"}));
    by_rrv[record["rrv"]] = record;
  }
  const json& invoice = by_rrv.at("0x0000010C");
  EXPECT_EQ(invoice["class_name"], "Document");
  EXPECT_EQ(invoice["fields"]["From"], "First sender");
  // A second item with the same name gets the suffix "#2" instead of overwriting the first, so
  // both senders survive in one JSON object.
  EXPECT_EQ(invoice["fields"]["From#2"], "Second sender");
  // An item whose name is not known is keyed by its number in hexadecimal, so its value is still
  // exported.
  EXPECT_EQ(invoice["fields"]["0x01A2"], "unnamed");
  // Null keeps an item that is present but has no usable value apart from an item that is missing,
  // whose key would not be there at all.
  EXPECT_TRUE(invoice["fields"]["Received"].is_null());
  EXPECT_TRUE(invoice["body"].is_null());
  EXPECT_EQ(invoice["attachments"], json::array());
  const json& memo = by_rrv.at("0x00000104");
  EXPECT_EQ(memo["attachments"], json::parse(R"([{"name":"figures.txt","bytes":300}])"));
  // The body is plain text: the emphasis on "bold" leaves no mark, and the angle brackets stay as
  // they are, not escaped as in HTML.
  EXPECT_EQ(memo["body"], "Plain bold\nNext <line>");
  // The attachment that could not be read is still listed, with zero bytes. It is the one counted
  // in the status text.
  EXPECT_EQ(by_rrv.at("0x00000108")["attachments"], json::parse(R"([{"name":"lost.bin","bytes":0}])"));
  EXPECT_EQ(by_rrv.at("0x00000118")["class_name"], "View");
  // The deletion stub is a note of the list: JSON Lines carries it.
  EXPECT_EQ(by_rrv.at("0x00000120")["fields"], json::object());

  const std::string manifest = read_text(fs::path(target.string() + ".sha256.csv"));
  const std::vector<std::string> rows = split_lines(manifest);
  // Five comment lines, the column line, ten data rows and one closing comment. The ten rows are
  // the eight notes and the two attachments, figures.txt and lost.bin.
  ASSERT_EQ(rows.size(), 5u + 1 + 10 + 1);
  EXPECT_EQ(rows[0], "# Tarnwick Zaruverov RID Azorad 1.2.89 chain-of-custody manifest");
  // An exact time can be expected because the session's clock is fixed; the fraction is written to
  // nine digits.
  EXPECT_EQ(rows[1], "# generated_utc: 2024-03-05T14:07:09.123456700+00:00");
  EXPECT_EQ(rows[2], "# source_file: " + s.evidence().string());
  EXPECT_EQ(rows[3], "# source_sha256: " + s.app().evidence_sha256);
  EXPECT_EQ(rows[4], "# notes_exported: 8");
  EXPECT_EQ(rows[5], "category,artifact,sha256,bytes");
  // The Memo note: its attachment row, then its note row over the line as written.
  const std::vector<std::uint8_t> stored = test_support::export_fixture_attachment();
  const std::string attachment(stored.begin(), stored.end());
  EXPECT_EQ(rows[6], "attachment,0x00000104/figures.txt," + sha256_of(attachment) + ",300");
  // The hash and the size cover the record without its newline, since split_lines has removed it.
  // Someone checking the manifest by hand must leave the newline out too.
  EXPECT_EQ(rows[7], "note,0x00000104," + sha256_of(lines[0]) + "," + std::to_string(lines[0].size()));
  // An unread attachment gets the hash of no bytes and the size 0, the same as a truly empty file.
  // The closing attachments_not_read line is what tells a reader that something is missing.
  EXPECT_EQ(rows[8], "attachment,0x00000108/lost.bin," + sha256_of("") + ",0");
  EXPECT_EQ(rows.back(), "# attachments_not_read,1");

  // The scope is recorded before the outcome, so the log says what was to be exported ahead of
  // what came of it.
  EXPECT_EQ(s.recorded, (std::vector<std::string>{
                            "EXPORT_SCOPE||whole database (8 notes)",
                            "EXPORT|" + target.string() + "|8 notes (1 attachments not read), manifest sidecar written"}));
  ASSERT_EQ(run.artifacts.size(), 2u);
  EXPECT_EQ(run.artifacts[0].path, target);
  EXPECT_EQ(run.artifacts[0].kind, custody::ArtifactKind::NoteExport);
  EXPECT_EQ(run.artifacts[1].kind, custody::ArtifactKind::AttachmentManifest);
}

TEST(ExportDriver, FilteredViewSkipsIndicesPastTheList) {
  ExportSession s;
  exports::ExportRequest request = app::make_export_request(s.app());
  // Index 99 lies past the eight notes and is dropped without failing the export, so the scope
  // record counts 2. The order of the view is kept: index 2 (0x10C) comes out before index 0
  // (0x104), not in database order.
  const std::vector<std::size_t> view = {2, 99, 0};
  request.export_whole_database = false;
  request.view = view;
  s.dialogs().answer(s.out("view.jsonl"));
  const exports::ExportRun run = s.run(request);
  EXPECT_EQ(s.recorded.at(0), "EXPORT_SCOPE||filtered view (2 of 8 notes)");
  ASSERT_TRUE(run.status && run.status->succeeded);
  const std::vector<std::string> lines = split_lines(read_text(s.out("view.jsonl")));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(json::parse(lines[0])["rrv"], "0x0000010C");
  EXPECT_EQ(json::parse(lines[1])["rrv"], "0x00000104");
}

// Five ways to end without an export, each with its own trace: a cancel leaves no status and no
// record, a refused target leaves a failed status and a record, an empty view leaves a failed
// status for either format, and a request with nothing loaded leaves a warning alone.
TEST(ExportDriver, CancelEvidenceTargetAndEmptyScope) {
  ExportSession s;
  // A cancelled dialog writes and records nothing.
  s.dialogs().cancel();
  exports::ExportRun run = s.run();
  EXPECT_FALSE(run.status);
  EXPECT_TRUE(s.recorded.empty());
  EXPECT_TRUE(run.artifacts.empty());

  // The evidence itself as target, in either format: refused, the evidence untouched.
  const std::string before = read_text(s.evidence());
  // The time is kept as well as the content, because rewriting the evidence with the same bytes
  // would pass the content check alone.
  const auto modified = fs::last_write_time(s.evidence());
  for (const fs::path& target : {s.evidence(), fs::path(s.evidence().string() + ".pst")}) {
    s.recorded.clear();
    // The second target does not exist, but the manifest that would be written beside it is a hard
    // link to the evidence. The refusal therefore has to look at the manifest path as well, and
    // compare the files themselves, since the two paths differ as text.
    if (target != s.evidence()) fs::create_hard_link(s.evidence(), fs::path(target.string() + ".sha256.csv"));
    s.dialogs().answer(target);
    run = s.run();
    ASSERT_TRUE(run.status);
    EXPECT_FALSE(run.status->succeeded);
    EXPECT_EQ(run.status->text, "the chosen file is the evidence file; nothing was written");
    EXPECT_EQ(s.recorded.back(), "EXPORT_FAILED||the chosen file is the evidence file; nothing was written");
    // The .pst must not have been created before the clash with its manifest was found. The first
    // target is the evidence, which of course exists.
    if (target != s.evidence()) {
      EXPECT_FALSE(fs::exists(target)) << target;
    }
  }
  EXPECT_EQ(read_text(s.evidence()), before);
  EXPECT_EQ(fs::last_write_time(s.evidence()), modified);

  // An empty view: nothing to export in either format.
  exports::ExportRequest request = app::make_export_request(s.app());
  request.export_whole_database = false;
  request.view = {};
  // The two messages differ because a PST takes document notes, while JSON Lines takes every note
  // of the view.
  for (const auto& [name, text] : {std::pair{"empty.jsonl", "the current view has no notes to export"},
                                   std::pair{"empty.pst", "the current view has no document notes to export"}}) {
    s.dialogs().answer(s.out(name));
    run = s.run(request);
    EXPECT_EQ(run.status->text, text);
    EXPECT_FALSE(fs::exists(s.out(name)));
    EXPECT_FALSE(fs::exists(s.out(std::string(name) + ".sha256.csv")));
  }
  // Nothing loaded: the notice alone.
  exports::ExportRequest nothing;
  s.recorded.clear();
  run = s.run(nothing);
  EXPECT_EQ(run.warning, "No file loaded to export.");
  EXPECT_TRUE(s.recorded.empty());
}

TEST(ExportDriver, EvidenceChangedSinceTheOpenIsRefusedBeforeTheDialog) {
  ExportSession s;
  // The content stays the same and just the modification time moves, by an hour: that alone must
  // be enough to refuse.
  fs::last_write_time(s.evidence(), fs::last_write_time(s.evidence()) + std::chrono::hours(1));
  s.dialogs().answer(s.out("late.jsonl"));
  const exports::ExportRun run = s.run();
  // This refusal comes back as a warning and not as a failed status, yet the custody log still
  // records it as EXPORT_FAILED, with no target because none was chosen.
  ASSERT_TRUE(run.warning);
  EXPECT_TRUE(run.warning->starts_with("evidence file changed since it was opened")) << *run.warning;
  EXPECT_EQ(s.recorded, std::vector<std::string>{"EXPORT_FAILED||" + *run.warning});
  // Other kinds of dialog may have been shown before this point, so the check rules out a save
  // dialog as the last one instead of demanding an empty list.
  EXPECT_TRUE(s.dialogs().asked().empty() || s.dialogs().asked().back().kind != platform::DialogKind::SaveFile);
  EXPECT_FALSE(fs::exists(s.out("late.jsonl")));
}

TEST(ExportDriver, SameTargetTwiceIsListedOnceAndTheStatusShowsTheOutcome) {
  ExportSession s;
  const fs::path target = s.out("twice.jsonl");
  // One answer is queued for each of the two exports below.
  s.dialogs().answer(target);
  s.dialogs().answer(target);
  app::export_documents(s.app());
  app::export_documents(s.app());
  // Two exports with two files each would make four entries. The same paths are listed once, which
  // leaves the JSON Lines file and its manifest.
  ASSERT_EQ(s.app().session_artifacts.size(), 2u);
  EXPECT_EQ(s.app().session_artifacts[0].path, target);
  ASSERT_TRUE(s.app().export_status);
  EXPECT_EQ(exports::export_status_line(*s.app().export_status), "\u25CF Exported 8 notes (1 attachments not read)");
  // A PST over an existing file fails and leaves that file as it was.
  const std::string before = read_text(target);
  // JSON Lines accepted an existing target above; the PST path must not. The copy puts a file at
  // the .pst path first, so the run meets the name already taken.
  s.dialogs().answer(fs::path(target.string() + ".pst"));
  fs::copy_file(target, fs::path(target.string() + ".pst"));
  app::export_documents(s.app());
  EXPECT_EQ(exports::export_status_line(*s.app().export_status), "\u26A0 Export failed: write pst: File exists");
  EXPECT_EQ(read_text(fs::path(target.string() + ".pst")), before);
  // An open clears the status.
  app::open_evidence_file(s.app(), s.evidence());
  EXPECT_FALSE(s.app().export_status);
}

// ---- PST ----

struct Gathered {
  // The writer shows which folders and messages were gathered, and the export carries the counts
  // and manifest rows. The tests compare the two. When gathering fails, the export stays at its
  // defaults.
  pst::PstWriter writer;
  exports::PstExport exported;
};

// A null tree files messages by their form; a given tree files them by Notes folder. The scope
// holds pointers into the request's notes, so the request has to live until gathering is done,
// which it does here as a local.
Gathered gather(ExportSession& s, const exports::NotesFolderTree* tree, std::string root = "fixture") {
  const exports::ExportRequest request = app::make_export_request(s.app());
  exports::Scope scope;
  for (const nsf::NoteHeader& note : request.notes) scope.push_back(&note);
  Gathered g;
  auto result = exports::gather_pst_export({request.evidence, scope, request.naming, std::move(root), tree}, g.writer);
  // EXPECT is used because ASSERT can only return from a void function. The failure is reported
  // and the caller then sees an empty export.
  EXPECT_TRUE(result.ok()) << result.error();
  if (result.ok()) g.exported = std::move(*result);
  return g;
}

// Walks up through the parents until one sits directly under the top folder. For B inside A the
// path is built as "fixture", then "fixture/A", then "fixture/A/B". An id that is not among the
// folders shows as "?".
std::string folder_path(const pst::PstWriter& writer, std::uint32_t nid) {
  for (const pst::FolderEntry& f : writer.folders) {
    if (f.nid == nid) return f.parent == pst::kTopFolderNid ? f.display_name : folder_path(writer, f.parent) + "/" + f.display_name;
  }
  return "?";
}

// Gives the first message with that subject, by reference into the writer, so the Gathered it came
// from must outlive the result. Throwing when there is none makes the test fail with the subject
// named.
const pst::StoredMessage& message_with_subject(const pst::PstWriter& writer, std::string_view subject) {
  for (const pst::StoredMessage& m : writer.messages) {
    if (m.subject == subject) return m;
  }
  throw std::runtime_error("no message " + std::string(subject));
}

TEST(PstExport, ByFormFoldersMessagesAndSummary) {
  ExportSession s;
  const Gathered g = gather(s, nullptr);
  const exports::PstExport& e = g.exported;
  // Of the eight notes, two are not documents and one is a deletion stub, which leaves five
  // messages.
  EXPECT_EQ(e.messages_written, 5u);
  std::vector<std::string> folders;
  for (const pst::FolderEntry& f : g.writer.folders) folders.push_back(folder_path(g.writer, f.nid));
  EXPECT_EQ(folders, (std::vector<std::string>{"fixture", "fixture/Mail", "fixture/Unfiled"}));

  const pst::StoredMessage& memo = message_with_subject(g.writer, "Quarterly figures");
  EXPECT_EQ(folder_path(g.writer, memo.folder), "fixture/Mail");
  // The sender name keeps the full "CN=/O=" form, whereas the display list below shortens the same
  // person to "Ann Lee/Acme".
  EXPECT_EQ(memo.sender_name, "CN=Ann Lee/O=Acme");
  // Display lists filled from the recipients, so readers that show them name somebody.
  EXPECT_EQ(memo.display_to, "Ann Lee/Acme; bob@example.org");
  EXPECT_EQ(memo.display_cc, "bob@example.org");
  // A FILETIME counts units of 100 nanoseconds. The day difference is 154,186 days of
  // 864,000,000,000 units each, and 360,000 hundredths of a second times 100,000 units add one
  // hour.
  EXPECT_EQ(memo.delivery_time, (2'460'000ULL - 2'305'814) * 864'000'000'000 + 360'000ULL * 100'000);
  EXPECT_EQ(memo.has_attachments, 1);
  // An unconvertible PostedDate falls through to DeliveredDate; a value without its type word is read
  // from its first 8 bytes.
  EXPECT_EQ(message_with_subject(g.writer, "Second memo").delivery_time,
            (2'460'001ULL - 2'305'814) * 864'000'000'000 + 100ULL * 100'000);
  EXPECT_EQ(message_with_subject(g.writer, "Invoice 7").delivery_time,
            (2'460'002ULL - 2'305'814) * 864'000'000'000 + 200ULL * 100'000);
  EXPECT_EQ(folder_path(g.writer, message_with_subject(g.writer, "Invoice 7").folder), "fixture/Unfiled");

  // The folders are counted by their own names, without the root, and the counts add up to the
  // five messages written.
  EXPECT_EQ(e.facts.folder_counts, (std::map<std::string, std::uint64_t>{{"Mail", 2}, {"Unfiled", 3}}));
  // The three unrecognised forms are the three messages in Unfiled. A note without a form gets a
  // label of its own, so it is not lost from the tally.
  EXPECT_EQ(e.facts.unrecognised_forms,
            (std::map<std::string, std::uint64_t>{{"(no Form field)", 1}, {"Invoice", 1}, {"Memo, old", 1}}));
  EXPECT_EQ(e.facts.non_document_notes_skipped, 2u);
  EXPECT_EQ(e.facts.deletion_stubs_skipped, 1u);
  // Ann Lee/Acme (no address), bob as To and as Cc (the repeated To entry once), Carol with her address.
  EXPECT_EQ(e.facts.recipients_written, 4u);
  EXPECT_EQ(e.facts.recipients_without_routable_address, 1u);
  EXPECT_EQ(e.facts.notes_with_transport_headers_preserved, 1u);  // not the $AdditionalHeaders one
  EXPECT_EQ(e.facts.bodies_with_emphasis_rendered_as_html, 1u);
  EXPECT_EQ(e.facts.notes_with_attachments, 2u);
  // The fixture has two attachments and both count as carried, including the one that could not be
  // read. The next figure is thus a part of this one, not an addition to it.
  EXPECT_EQ(e.facts.attachments_carried, 2u);
  EXPECT_EQ(e.facts.attachments_not_read, 1u);

  const std::vector<std::string> rows = split_lines(e.rows);
  EXPECT_EQ(rows[0], "category,artifact,sha256,bytes");
  // A message in a PST is hashed over this text of name=value lines, not over bytes of the file.
  // The order of the names, the plain newline inside the body and the newline at the end all
  // count: changing any of them changes every note hash in the manifest.
  const std::string canonical =
      "rrv=0x00000104\nsubject=Quarterly figures\nsender_name=CN=Ann Lee/O=Acme\nsender_email=ann@acme.example\n"
      "display_to=Ann Lee/Acme; bob@example.org\ndisplay_cc=bob@example.org\ndelivery_time=" +
      std::to_string(memo.delivery_time) + "\ncreation_time=" +
      std::to_string(exports::timedate_to_filetime(*note_with_id(s.app(), 0x104).created)) +
      "\nlast_modification_time=" + std::to_string(memo.last_modification_time) + "\nbody_text=Plain bold\nNext <line>\n";
  EXPECT_EQ(rows[1], "note,0x00000104," + sha256_of(canonical) + "," + std::to_string(canonical.size()));
  // Here the attachment row follows its note's row; in the JSON Lines manifest it comes before.
  EXPECT_TRUE(rows[2].starts_with("attachment,0x00000104/figures.txt,"));
  // The form "Memo, old" is written as "Memo; old", because a comma in the name would split the
  // row into one column too many.
  for (const char* line : {"# folder,Mail,2", "# folder,Unfiled,3", "# attachments_not_read,1",
                           "# non_document_notes_skipped,2", "# deletion_stubs_skipped,1",
                           "# unrecognised_form,Memo; old,1,written as IPM.Note in Unfiled"}) {
    EXPECT_NE(std::find(rows.begin(), rows.end(), line), rows.end()) << line;
  }
  // An export filed by form must not mention folder membership at all, not even with a count of
  // zero.
  EXPECT_EQ(e.rows.find("filed_by_notes_folder"), std::string::npos);
}

TEST(PstExport, FolderTreeFilesByFolderRefs) {
  // The same database is exported with and without recorded folder references, so what differs
  // between the two passes comes from the references alone.
  for (const bool refs : {true, false}) {
    ExportSession s({refs});
    EXPECT_EQ(s.app().folder_membership, refs ? app::FolderMembership::FolderRefs : app::FolderMembership::Unavailable);
    const exports::ExportRequest request = app::make_export_request(s.app());
    ASSERT_TRUE(request.notes_folders);
    exports::NotesFolderTree tree = exports::build_notes_folder_tree(*request.notes_folders);
    // Membership has to be filled in before gathering, which reads the tree and does not change
    // it. Without references the tree keeps its folders but knows no members.
    if (request.folder_membership_recorded) {
      auto db = nsf::open_database(request.evidence);
      exports::Scope scope;
      for (const nsf::NoteHeader& note : request.notes) scope.push_back(&note);
      exports::fill_folder_membership(tree, *db, scope, request.naming, *request.notes_folders);
    }
    const Gathered g = gather(s, &tree);
    std::vector<std::string> folders;
    for (const pst::FolderEntry& f : g.writer.folders) folders.push_back(folder_path(g.writer, f.nid));
    // Folders A and B appear in both passes, even when nothing is filed in them. Messages whose
    // folder is unknown go to a folder whose name says so.
    EXPECT_EQ(folders, (std::vector<std::string>{"fixture", "fixture/A", "fixture/A/B",
                                                 "fixture/Unfiled (Notes folder membership not recovered)"}));
    EXPECT_EQ(folder_path(g.writer, message_with_subject(g.writer, "Quarterly figures").folder),
              refs ? "fixture/A/B" : "fixture/Unfiled (Notes folder membership not recovered)");
    // The two counts together make the five messages: 1 and 4 with references, 0 and 5 without.
    EXPECT_EQ(g.exported.facts.filed_by_notes_folder, refs ? 1u : 0u);
    EXPECT_EQ(g.exported.facts.folder_membership_not_recovered, refs ? 4u : 5u);
    EXPECT_NE(g.exported.rows.find(refs ? "# filed_by_notes_folder,1\n" : "# filed_by_notes_folder,0\n"),
              std::string::npos);
  }
}

TEST(PstExport, DriverFillsFolderMembershipFromFolderRefs) {
  ExportSession s;
  // Unlike the test above, which builds and fills the tree by hand, this one sets the option and
  // leaves both steps to the driver.
  s.app().list.reproduce_folders = true;
  const fs::path target = s.out("tree.pst");
  s.dialogs().answer(target);
  const exports::ExportRun run = s.run();
  ASSERT_TRUE(run.status && run.status->succeeded) << run.status->text;
  const std::string manifest = read_text(fs::path(target.string() + ".sha256.csv"));
  EXPECT_NE(manifest.find("# filed_by_notes_folder,1\n# folder_membership_not_recovered,4,"), std::string::npos);
  EXPECT_NE(manifest.find("# notes_exported: 5\n"), std::string::npos);
  // The two notes that are not documents and the one deletion stub.
  EXPECT_EQ(run.figures.skipped, 3u);
}

TEST(PstExport, EvidenceNamedDeletedItemsKeepsItsExportOutOfTheWastebasket) {
  ExportSession s({}, "Deleted Items.nsf");
  const Gathered g = gather(s, nullptr, exports::export_base_name(s.evidence()));
  ASSERT_FALSE(g.writer.folders.empty());
  // The suffix keeps the root folder from having the same name as the store's own Deleted Items
  // folder, and the next check makes sure it does not share that folder's id either.
  EXPECT_EQ(g.writer.folders[0].display_name, "Deleted Items (NSF export)");
  EXPECT_NE(g.writer.folders[0].nid, pst::kDeletedItemsNid);
}

TEST(PstExport, FailedWriteLeavesNoFileBehind) {
  // The file size limit lets the export create its file and then fail part-way (while a message
  // or the end of the store is written); in a child process, so the limit stays there.
  ExportSession s;
  const fs::path target = s.out("partial.pst");
  const exports::ExportRequest request = app::make_export_request(s.app());
  exports::Scope scope;
  for (const nsf::NoteHeader& note : request.notes) scope.push_back(&note);
  // The request and scope are prepared before the fork, so the child has little left to do but set
  // its limit and export.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // With the signal ignored, a write past 16 KiB returns an error to the exporter instead of
    // killing the process, so its own clean-up gets to run.
    const rlimit limit{16 * 1024, 16 * 1024};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // The exit code is turned round: 0 means the export failed as wanted, 1 that it succeeded. The
    // child leaves through _exit so that it runs no destructors or test framework code that belong
    // to the parent.
    auto result = exports::export_pst({request.evidence, scope, request.naming, "fixture", nullptr}, target);
    ::_exit(result.ok() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child killed by a signal would also leave no success code, so a normal exit is required
  // before its code is read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(fs::exists(target));
}

// ---- One EML per note ----

TEST(EmlFolderExport, WritesNumberedMessagesAndManifestBesideTheFolder) {
  ExportSession s;
  s.dialogs().answer(s.out("case.eml"));
  exports::ExportRun run = s.run();
  ASSERT_TRUE(run.status && run.status->succeeded) << (run.status ? run.status->text : "no status");
  // The two folder design notes and the deletion stub are skipped; every other note with the
  // document class bit is written.
  const fs::path folder = s.out("case");
  // The extension picks the format and is then dropped: "case.eml" becomes the folder "case" with
  // "case.sha256.csv" beside it.
  EXPECT_EQ(run.status->path, folder.string());
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  // Directory order is unspecified. The numbers are padded to five digits, so sorting by name puts
  // the messages in export order.
  std::sort(names.begin(), names.end());
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.front(), "00001-00000104.eml");
  for (const std::string& name : names) EXPECT_FALSE(name.ends_with(fmt::format("-{:08X}.eml", test_support::kStubNote)));
  // The file count is taken from the folder itself, which ties the reported number to what is
  // really on disk. The incomplete one is the note whose attachment could not be read.
  const std::string outcome = fmt::format(
      "{} EML files, 2 non-document notes skipped (no message form), 1 deletion stubs skipped, 1 written incompletely",
      names.size());
  EXPECT_EQ(run.status->text, outcome);
  EXPECT_EQ(run.figures.skipped, 3u);
  const std::string manifest = read_text(s.out("case.sha256.csv"));
  EXPECT_NE(manifest.find("# conversion_target,RFC 5322 EML\n"), std::string::npos);
  // The stub count closes the comment lines, before the column line.
  EXPECT_NE(manifest.find("\n# deletion_stubs_skipped,1\ncategory,artifact,sha256,bytes\n"), std::string::npos);
  EXPECT_EQ(s.recorded.back(), "EXPORT_MESSAGES|" + folder.string() + "|" + outcome + ", manifest sidecar written");
  // For EML the hash covers the whole file as it lies on disk, so it can be checked with an
  // ordinary hash tool.
  EXPECT_NE(manifest.find("message,00001-00000104.eml," + sha256_of(read_text(folder / "00001-00000104.eml"))),
            std::string::npos);
  EXPECT_NE(manifest.find("attachment,00001-00000104.eml/figures.txt,"), std::string::npos);
  // The attachment that could not be read is a partial, recorded after the manifest, before the run.
  const auto partial = std::find_if(s.recorded.begin(), s.recorded.end(),
                                    [](const std::string& r) { return r.starts_with("EXPORT_MESSAGE_PARTIAL|0x00000108|"); });
  ASSERT_NE(partial, s.recorded.end());
  EXPECT_TRUE(partial->ends_with("could not be read"));
  EXPECT_TRUE(s.recorded.back().starts_with("EXPORT_MESSAGES|" + folder.string() + "|"));
  // The manifest stands for the whole export in the list of artifacts; the folder and its messages
  // are not listed.
  ASSERT_EQ(run.artifacts.size(), 1u);
  EXPECT_EQ(run.artifacts[0].path, s.out("case.sha256.csv"));

  // The same name again is refused and writes nothing.
  s.dialogs().answer(s.out("case.eml"));
  run = s.run();
  ASSERT_TRUE(run.status && !run.status->succeeded);
  EXPECT_EQ(run.status->text, folder.string() + " already exists and is not empty. Choose a name that does not exist "
                                                "yet, so the folder holds one export and one manifest.");
  EXPECT_TRUE(s.recorded.back().starts_with("EXPORT_MESSAGES_FAILED||"));
}

TEST(EmlFolderExport, FailedNoteLeavesItsNumberToTheNextAndIsRecorded) {
  ExportSession s;
  const exports::ExportRequest request = app::make_export_request(s.app());
  // The note that will fail is in the middle, so the test can see what happens to the number of
  // the one after it.
  const exports::Scope scope{&note_with_id(s.app(), test_support::kMemoNote),
                             &note_with_id(s.app(), test_support::kInvoiceNote),
                             &note_with_id(s.app(), test_support::kOldMemoNote)};
  struct Case {
    std::string name;
    bool manifest_fails;
  };
  for (const Case& c : {Case{"ok", false}, Case{"manifest", true}}) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> recorded;
    const fs::path folder = s.out("folder-" + c.name);
    // The second case gives a path at which no manifest can be written, to show what is reported
    // when the messages succeed and the manifest does not.
    const fs::path manifest = c.manifest_fails ? s.out("") : s.out("folder-" + c.name + ".sha256.csv");
    int calls = 0;
    const exports::MessageFolderInput input{
        .evidence = request.evidence,
        .scope = scope,
        .naming = request.naming,
        .format = exports::ExportFormat::Eml,
        .folder = folder,
        .manifest = manifest,
        .header = {"fixture.nsf", "2024-03-05T14:07:09+00:00"},
        .facts = {"1.2.89", "fixture.nsf", std::string(64, 'a')},
        .record = [&recorded](std::string_view action, std::string_view target,
                              std::string_view detail) { recorded.push_back(fmt::format("{}|{}|{}", action, target, detail)); },
        .write_file = [&calls](const fs::path& path, std::string_view bytes) -> base::Status<std::string> {
          // Counts attempts, not successes: the first note is written, the invoice fails, and the
          // third goes through the real writer. The third then gets number 00002, so the file
          // numbers have no gap.
          if (++calls == 2) return base::fail(std::string("disk full"));
          return exports::write_message_file(path, bytes);
        },
    };
    const exports::MessageFolderExport exported = exports::export_message_folder(input);
    EXPECT_TRUE(fs::exists(folder / "00001-00000104.eml"));
    EXPECT_TRUE(fs::exists(folder / "00002-00000110.eml"));
    // The count stays 2 even when the outcome is an error, because the messages already written
    // remain in the folder.
    EXPECT_EQ(exported.written, 2u);
    if (c.manifest_fails) {
      ASSERT_FALSE(exported.outcome.ok());
      EXPECT_TRUE(exported.outcome.error().starts_with("2 files were written but the manifest could not be: "));
    } else {
      ASSERT_TRUE(exported.outcome.ok());
      EXPECT_EQ(*exported.outcome, "2 EML files, 1 FAILED");
    }
    // Recorded whether or not the manifest could be written.
    EXPECT_EQ(recorded, std::vector<std::string>{"EXPORT_MESSAGE_FAILED|0x0000010C|disk full"});
  }
}

TEST(EmlFolderExport, OnlyDesignNotesOrDeletionStubsWriteNoManifest) {
  ExportSession s;
  const exports::ExportRequest request = app::make_export_request(s.app());
  const nsf::NoteHeader* design = &note_with_id(s.app(), test_support::kFolderA);
  const nsf::NoteHeader* stub = &note_with_id(s.app(), test_support::kStubNote);
  struct Case {
    std::string name;
    exports::Scope scope;
    exports::ExportFormat format;
    std::string failure_start;
  };
  const std::vector<Case> cases{
      {"design", {design}, exports::ExportFormat::Eml, "nothing was written: all 1 notes in the view are non-document"},
      {"stub-eml", {stub}, exports::ExportFormat::Eml,
       "nothing was written: the 1 notes in the view are 1 deletion stubs and 0 non-document notes, none of which "
       "has a message form. The JSONL export carries every note."},
      {"stub-msg", {stub}, exports::ExportFormat::Msg, "nothing was written: the 1 notes in the view are 1 deletion"},
      {"both", {design, stub}, exports::ExportFormat::Eml,
       "nothing was written: the 2 notes in the view are 1 deletion stubs and 1 non-document notes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No file writer, header or facts are given, as none of these scopes holds a note that can
    // become a message.
    const exports::MessageFolderInput input{.evidence = request.evidence,
                                            .scope = c.scope,
                                            .naming = request.naming,
                                            .format = c.format,
                                            .folder = s.out(c.name),
                                            .manifest = s.out(c.name + ".sha256.csv"),
                                            .record = [](std::string_view, std::string_view, std::string_view) {}};
    const exports::MessageFolderExport exported = exports::export_message_folder(input);
    ASSERT_FALSE(exported.outcome.ok());
    EXPECT_TRUE(exported.outcome.error().starts_with(c.failure_start)) << exported.outcome.error();
    // The folder is created before the scope turns out to hold nothing to write, and it is left
    // behind empty.
    EXPECT_TRUE(fs::is_directory(s.out(c.name)));
    EXPECT_TRUE(fs::is_empty(s.out(c.name)));
    EXPECT_FALSE(fs::exists(s.out(c.name + ".sha256.csv")));
  }
}

}  // namespace
