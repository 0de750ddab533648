// Every corpus database with notes exported to JSON Lines through the window's open and the EXPORT
// rail entry's run, checked by an independent Python reader; the evidence is never changed.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "app/central_view.hpp"
#include "app/note_save.hpp"
#include "app/open_evidence.hpp"
#include "app/rail_actions.hpp"
#include "export_session.hpp"
#include "exports/rich_text_html.hpp"
#include "nsf/body.hpp"
#include "support/corpus.hpp"
#include "support/run_tool.hpp"
#include "support/scripted_file_dialogs.hpp"
#include "support/temp_env.hpp"

namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A corpus database opened as the window opens it, with a private folder for what a test writes.
struct OpenedCorpusDatabase {
  explicit OpenedCorpusDatabase(const fs::path& path) : app(app::App::create_state(dialogs)) {
    app::open_evidence_file(app, path);
  }
  test_support::ScratchHome home;
  test_support::ScriptedFileDialogs dialogs;
  app::App app;
};

// The JSON Lines record of one note (its "rrv" text) in an export of the opened database through
// the window's export, read with nlohmann's parser; none when the export failed or left it out.
std::optional<nlohmann::json> exported_record(OpenedCorpusDatabase& opened, std::string_view rrv) {
  const fs::path jsonl = opened.home.root() / "export.jsonl";
  opened.dialogs.answer(jsonl);
  app::export_documents(opened.app);
  if (!opened.app.export_status || !opened.app.export_status->succeeded) return std::nullopt;
  std::ifstream in(jsonl);
  for (std::string line; std::getline(in, line);) {
    nlohmann::json record = nlohmann::json::parse(line);
    if (record["rrv"] == rrv) return record;
  }
  return std::nullopt;
}

fs::path export_check_script() {
  const char* source = std::getenv("TARNWICK_SOURCE_DIR");
  return fs::path(source ? source : ".") / "tools" / "export_check" / "export_check.py";
}

TEST(ExportCorpus, EveryDatabaseWithNotesExportsToJsonLines) {
  REQUIRE_CORPUS(corpus);
  test_support::ScratchHome home;
  std::size_t exported = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(corpus)) {
    const fs::path evidence = entry.path();
    if (evidence.filename() == "MANIFEST.tsv") continue;
    test_support::ScriptedFileDialogs dialogs;
    app::App app = app::App::create_state(dialogs);
    app::open_evidence_file(app, evidence);
    if (!app.database_loaded() || app.note_list->empty()) continue;
    SCOPED_TRACE(evidence.filename().string());
    const std::string before = read_text(evidence);
    const auto modified = fs::last_write_time(evidence);

    const fs::path target = home.root() / (evidence.stem().string() + ".jsonl");
    dialogs.answer(target);
    app::export_documents(app);
    ASSERT_TRUE(app.export_status && app.export_status->succeeded)
        << (app.export_status ? app.export_status->text : "no status");
    const platform::ProcessOutput checked =
        test_support::run_tool("/usr/bin/python3", {export_check_script().string(), "jsonl", evidence.string(), target.string()});
    EXPECT_EQ(checked.exit_code, 0) << checked.standard_output << checked.standard_error;

    EXPECT_EQ(fs::last_write_time(evidence), modified);
    EXPECT_TRUE(read_text(evidence) == before);
    ++exported;
  }
  EXPECT_GE(exported, 28u);  // every corpus database that opens with notes
}

// An ODS 17 discussion database: every document's body is stored without a type word, and a topic's
// Date holds a date without a time of day. Both reach the JSON Lines records.
TEST(ExportCorpus, OlderBodiesAndDatesWithoutTimeReachJsonLines) {
  REQUIRE_CORPUS(corpus);
  OpenedCorpusDatabase opened(corpus / "eviskum__MFAQS-notes__NotesCPP201-ftsearch.nsf");
  app::App& app = opened.app;
  ASSERT_TRUE(app.database_loaded());
  const fs::path target = opened.home.root() / "ftsearch.jsonl";
  opened.dialogs.answer(target);
  app::export_documents(app);
  ASSERT_TRUE(app.export_status && app.export_status->succeeded);

  std::ifstream in(target);
  std::map<std::string, nlohmann::json> by_subject;
  std::size_t documents = 0;
  for (std::string line; std::getline(in, line);) {
    const nlohmann::json record = nlohmann::json::parse(line);
    if (record["class_name"] != "Document") continue;
    ++documents;
    EXPECT_TRUE(record["body"].is_string()) << record["rrv"];
    if (record["fields"].contains("Subject")) by_subject[record["fields"]["Subject"].get<std::string>()] = record;
  }
  EXPECT_EQ(documents, 16u);
  const nlohmann::json& topic = by_subject["Welcome to Notes!"];
  EXPECT_EQ(topic["fields"]["Date"], "1993-01-02");
  EXPECT_EQ(topic["body"].get<std::string>().rfind("Lotus Notes lets you share information across a computer network", 0), 0u);
  EXPECT_EQ(by_subject["What's new in Notes Release 3?"]["fields"]["Date"], "1993-01-03");
}

// A discussion document whose last paragraph is four text records (underlined, plain, italic,
// plain): one line in the body text, in the JSON Lines record, in the plain part of the saved
// message (read by Python's email), and one paragraph of the HTML with both emphasis runs inside.
TEST(ExportCorpus, AParagraphOfSeveralRecordsIsOneLineInEveryExport) {
  REQUIRE_CORPUS(corpus);
  constexpr std::uint32_t kSpellerNote = 0x2102;
  constexpr std::string_view kParagraph = "Ignore - causes the speller to ignore the word this occurrence only";
  const auto last_line = [](std::string text) {
    std::erase(text, '\r');
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text.substr(text.rfind('\n') + 1);
  };
  OpenedCorpusDatabase opened(corpus / "eviskum__MFAQS-notes__discuss.nsf");
  app::App& app = opened.app;
  ASSERT_TRUE(app.database_loaded());
  const nsf::NoteHeader* note = &export_tests::note_with_id(app, kSpellerNote);

  const auto db = nsf::open_database(app.evidence());
  ASSERT_TRUE(db.ok());
  const std::optional<nsf::NoteBody> body = nsf::read_note_body(*db, *note);
  ASSERT_TRUE(body);
  EXPECT_EQ(last_line(body->text), kParagraph);
  const std::optional<std::string> html = exports::render_rich_text_html(body->runs);
  ASSERT_TRUE(html);
  EXPECT_NE(html->find("<p><u>Ignore</u> - causes the speller to ignore the word <em>this occurrence</em> only</p>"),
            std::string::npos)
      << *html;

  const std::optional<nlohmann::json> record = exported_record(opened, "0x00002102");
  ASSERT_TRUE(record);
  const std::string exported_body = record->at("body").get<std::string>();
  EXPECT_EQ(exported_body, body->text);
  EXPECT_EQ(last_line(exported_body), kParagraph);

  const fs::path eml = opened.home.root() / "speller.eml";
  const app::NoteExportOutcome saved = app::save_note(app, *note, eml);
  ASSERT_TRUE(std::holds_alternative<app::NoteExportWritten>(saved));
  const platform::ProcessOutput plain = export_tests::read_plain_body(eml);
  ASSERT_EQ(plain.exit_code, 0) << plain.standard_error;
  EXPECT_EQ(last_line(plain.standard_output), kParagraph);
}

// A design note of the German notebook template keeps its $Flags value (no summary flag) inline
// among the summary values, and its non-summary object holds only the other values: the title is
// the stored text in the note view's field row and in the JSON Lines record.
TEST(ExportCorpus, ValueWithoutSummaryFlagInlineShiftsNoOtherValue) {
  REQUIRE_CORPUS(corpus);
  OpenedCorpusDatabase opened(corpus / "HCL-TECH-SOFTWARE__domino-notebook-ntf__DE-notebook12.ntf");
  app::App& app = opened.app;
  ASSERT_TRUE(app.database_loaded());
  const nsf::NoteHeader& note = export_tests::note_with_id(app, 0x182);
  app.list.selected_note = static_cast<std::size_t>(&note - app.note_list->data());
  const auto* view = app::selected_note_view(app);
  ASSERT_TRUE(view && std::holds_alternative<notes::NoteDetail>(*view));
  std::map<std::string, std::string> shown;
  for (const notes::FieldRow& field : std::get<notes::NoteDetail>(*view).fields) shown[field.name] = field.value;
  const std::map<std::string, std::string> stored = {
      {"$TITLE", "Calendar - Spacer One"}, {"$Flags", "34CiQ"}, {"$MimeType", "image/gif"}, {"$LANGUAGE", "de"}};
  for (const auto& [name, value] : stored) EXPECT_EQ(shown[name], value) << name;

  const std::optional<nlohmann::json> record = exported_record(opened, "0x00000182");
  ASSERT_TRUE(record);
  for (const auto& [name, value] : stored) EXPECT_EQ(record->at("fields").value(name, ""), value) << name;
}

// Real notes whose header or descriptors do not say where their values lie: a header that states
// fewer items than its table holds (EN 0x226) or more (JA 0x30A), a non-summary object that also
// holds summary-flagged placeholders (EmployeeReview 0x1CE), a note with no area whose formula lies
// among its summary values (encrypt 0x122), and text lists stored without a type word (DE 0x132,
// the richtext sample 0x136). Each value is the stored one in the note view's field row and in the
// JSON Lines record.
TEST(ExportCorpus, ValuesReadInTheLayoutWhoseValuesMakeSense) {
  REQUIRE_CORPUS(corpus);
  const struct {
    const char* file;
    std::uint32_t note_id;
    std::map<std::string, std::string> stored;
  } cases[] = {
      {"HCL-TECH-SOFTWARE__domino-notebook-ntf__EN-notebook12.ntf", 0x226,
       {{"$TITLE", "White Page; White Page"}, {"$LANGUAGE", "en"}, {"$Flags", "C34WQ"},
        {"$UpdatedBy", "CN=Open Source Template/O=Domino Development"}}},
      {"HCL-TECH-SOFTWARE__domino-notebook-ntf__JA-notebook12.ntf", 0x30A,
       {{"$TITLE", "act_newdocument.png"}, {"$LANGUAGE", "ja"}, {"$DesignerVersion", "8.5.3"}}},
      {"OpenNTF__WorkflowForXPages__EmployeeReview.nsf", 0x1CE, {{"$TITLE", "Employee"}, {"$DesignerVersion", "8.5.3"}}},
      {"eviskum__MFAQS-notes__encrypt.nsf", 0x122, {{"$UpdatedBy", "CN=Judy Ash/OU=CAM/O=Lotus"}}},
      {"HCL-TECH-SOFTWARE__domino-notebook-ntf__DE-notebook12.ntf", 0x132,
       {{"$UpdatedBy", "CN=Open Source Template/O=Domino Development"}}},
      {"eviskum__MFAQS-notes__NotesCApi508-richtext.nsf", 0x136, {{"$FIELDS", "time_date; rich_text"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    OpenedCorpusDatabase opened(corpus / c.file);
    app::App& app = opened.app;
    ASSERT_TRUE(app.database_loaded());
    const nsf::NoteHeader& note = export_tests::note_with_id(app, c.note_id);
    app.list.selected_note = static_cast<std::size_t>(&note - app.note_list->data());
    const auto* view = app::selected_note_view(app);
    ASSERT_TRUE(view && std::holds_alternative<notes::NoteDetail>(*view));
    std::map<std::string, std::string> shown;
    for (const notes::FieldRow& field : std::get<notes::NoteDetail>(*view).fields) shown[field.name] = field.value;
    for (const auto& [name, value] : c.stored) EXPECT_EQ(shown[name], value) << name;

    const std::optional<nlohmann::json> record = exported_record(opened, fmt::format("0x{:08X}", c.note_id));
    ASSERT_TRUE(record);
    for (const auto& [name, value] : c.stored) EXPECT_EQ(record->at("fields").value(name, ""), value) << name;
  }
}

// Two discussion documents keep their Body inside their own record, a few bytes past the summary
// values: the note view shows each body, and the saved message carries it (read by Python's email).
TEST(ExportCorpus, BodiesKeptInsideTheirRecordReachTheNoteViewAndTheMessage) {
  REQUIRE_CORPUS(corpus);
  OpenedCorpusDatabase opened(corpus / "eviskum__MFAQS-notes__discuss.nsf");
  app::App& app = opened.app;
  ASSERT_TRUE(app.database_loaded());
  const std::pair<std::uint32_t, std::string_view> cases[] = {
      {0x20FA, "It should allow Edit as an option as in Manuscript."},
      {0x20FE, "I would like to be able to select multiple icons and drag them to another workspace"}};
  for (const auto& [note_id, opening] : cases) {
    SCOPED_TRACE(note_id);
    const nsf::NoteHeader& note = export_tests::note_with_id(app, note_id);
    app.list.selected_note = static_cast<std::size_t>(&note - app.note_list->data());
    const auto* view = app::selected_note_view(app);
    ASSERT_TRUE(view && std::holds_alternative<notes::NoteDetail>(*view));
    const notes::NoteDetail& detail = std::get<notes::NoteDetail>(*view);
    ASSERT_TRUE(detail.body && detail.body_text_shown);
    EXPECT_TRUE(detail.body->text.starts_with(opening)) << detail.body->text;

    const fs::path eml = opened.home.root() / (std::to_string(note_id) + ".eml");
    ASSERT_TRUE(std::holds_alternative<app::NoteExportWritten>(app::save_note(app, note, eml)));
    const platform::ProcessOutput plain = export_tests::read_plain_body(eml);
    ASSERT_EQ(plain.exit_code, 0) << plain.standard_error;
    EXPECT_TRUE(plain.standard_output.starts_with(opening)) << plain.standard_output;
  }
}

}  // namespace
