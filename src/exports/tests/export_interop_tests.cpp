// PST exports read by independent readers (pffinfo, lspst, readpst, pffexport) and the structural
// checker: the four named corpus databases and the synthetic mail database, by form and with the
// Notes folder tree.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/central_view.hpp"
#include "app/note_save.hpp"
#include "app/open_evidence.hpp"
#include "nsf/database.hpp"
#include "nsf/note.hpp"
#include "platform/evidence_file.hpp"
#include "app/rail_actions.hpp"
#include "carving/raw_explorer.hpp"
#include "export_session.hpp"
#include "nsf/item.hpp"
#include "support/corpus.hpp"
#include "support/evidence_run.hpp"
#include "support/export_fixture.hpp"
#include "support/nsf_image.hpp"
#include "support/run_tool.hpp"
#include "support/scripted_file_dialogs.hpp"
#include "support/temp_env.hpp"

namespace {

namespace fs = std::filesystem;

fs::path export_check_script() {
  const char* source = std::getenv("TARNWICK_SOURCE_DIR");
  return fs::path(source ? source : ".") / "tools" / "export_check" / "export_check.py";
}

// Writes a synthetic database as `dir`/`name` and returns that path.
fs::path write_database(const fs::path& dir, const std::string& name, const std::vector<std::uint8_t>& bytes) {
  const fs::path path = dir / name;
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  return path;
}

// Exports `evidence` to PST and to JSON Lines in `dir` and runs the independent PST check.
void export_and_check(const fs::path& evidence, const fs::path& dir) {
  SCOPED_TRACE(evidence.filename().string());
  test_support::ScriptedFileDialogs dialogs;
  app::App app = app::App::create_state(dialogs);
  app::open_evidence_file(app, evidence);
  ASSERT_TRUE(app.database_loaded());
  const fs::path pst = dir / (evidence.stem().string() + ".pst");
  const fs::path jsonl = dir / (evidence.stem().string() + ".jsonl");
  dialogs.answer(pst);
  dialogs.answer(jsonl);
  app::export_documents(app);
  ASSERT_TRUE(app.export_status && app.export_status->succeeded) << app.export_status->text;
  app::export_documents(app);
  ASSERT_TRUE(app.export_status && app.export_status->succeeded) << app.export_status->text;
  const fs::path work = dir / (evidence.stem().string() + ".work");
  fs::create_directories(work);
  const platform::ProcessOutput checked = test_support::run_tool(
      "/usr/bin/python3", {export_check_script().string(), "pst", evidence.string(), pst.string(), jsonl.string(), work.string()},
      std::chrono::minutes(10));
  EXPECT_EQ(checked.exit_code, 0) << checked.standard_output << checked.standard_error;
}

TEST(ExportInterop, CorpusDatabasesReadByEveryReader) {
  REQUIRE_CORPUS(corpus);
  test_support::ScratchHome home;
  for (const char* name : {"eviskum__MFAQS-notes__NotesCPP201-ftsearch.nsf", "eviskum__MFAQS-notes__api507ug.nsf",
                           "Leyrer-PNP__domino-c-api-samples__attachment.nsf", "eviskum__MFAQS-notes__discuss.nsf"}) {
    export_and_check(corpus / name, home.root());
  }
}

TEST(ExportInterop, SyntheticMailDatabaseByForm) {
  test_support::ScratchHome home;
  const fs::path evidence = write_database(home.root(), "fixture.nsf", test_support::build_export_fixture());
  export_and_check(evidence, home.root());
}

TEST(ExportInterop, NotesFolderTreeAsReadpstSeesIt) {
  test_support::ScratchHome home;
  const fs::path evidence = write_database(home.root(), "fixture.nsf", test_support::build_export_fixture());
  test_support::ScriptedFileDialogs dialogs;
  app::App app = app::App::create_state(dialogs);
  app::open_evidence_file(app, evidence);
  app.list.reproduce_folders = true;
  const fs::path pst = home.root() / "tree.pst";
  dialogs.answer(pst);
  app::export_documents(app);
  ASSERT_TRUE(app.export_status && app.export_status->succeeded) << app.export_status->text;
  const fs::path out = home.root() / "readpst";
  fs::create_directories(out);
  const platform::ProcessOutput read =
      test_support::run_tool("/usr/bin/readpst", {"-j", "0", "-D", "-r", "-e", "-o", out.string(), pst.string()});
  ASSERT_EQ(read.exit_code, 0) << read.standard_error;
  // readpst names the store's folder after the store, then the export root and the Notes folders.
  std::map<std::string, int> per_folder;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(out)) {
    if (e.path().extension() == ".eml") ++per_folder[fs::relative(e.path().parent_path(), out).string()];
  }
  EXPECT_EQ(per_folder, (std::map<std::string, int>{{"tree/fixture/A/B", 1},
                                                    {"tree/fixture/Unfiled (Notes folder membership not recovered)", 4}}));
}

// The test tool's export: its summary row, and a failed export's exit status and text.
TEST(ExportInterop, EvidenceRunExportSummary) {
  REQUIRE_CORPUS(corpus);
  test_support::ScratchHome home;
  const fs::path out = home.root() / "out";
  const auto pst = test_support::run_evidence_run(
      {"export", "pst", (corpus / "eviskum__MFAQS-notes__discuss.nsf").string(), out.string()});
  ASSERT_EQ(pst.exit_code, 0) << pst.standard_error;
  ASSERT_EQ(pst.rows.size(), 1u);
  const auto& row = pst.rows[0];
  EXPECT_EQ(row.at("format"), "pst");
  EXPECT_EQ(std::stoul(row.at("notes")), std::stoul(row.at("written")) + std::stoul(row.at("skipped")));
  EXPECT_EQ(row.at("failed"), "0");
  EXPECT_EQ(row.at("partial"), "0");
  EXPECT_EQ(row.at("output"), (out / "eviskum__MFAQS-notes__discuss.pst").string());
  EXPECT_EQ(std::stoull(row.at("bytes")), fs::file_size(out / "eviskum__MFAQS-notes__discuss.pst"));
  EXPECT_GE(std::stoul(row.at("manifest_entries")), std::stoul(row.at("written")));

  // --folders reproduces the Notes folder tree and files by $FolderRefs.
  const fs::path fixture = write_database(home.root(), "fixture.nsf", test_support::build_export_fixture());
  const auto tree = test_support::run_evidence_run({"export", "pst", fixture.string(), out.string(), "--folders"});
  ASSERT_EQ(tree.exit_code, 0) << tree.standard_error;
  std::ifstream manifest(out / "fixture.pst.sha256.csv");
  std::ostringstream read;
  read << manifest.rdbuf();
  const std::string text = read.str();
  EXPECT_NE(text.find("# filed_by_notes_folder,1\n"), std::string::npos);

  const auto none = test_support::run_evidence_run(
      {"export", "pst", (corpus / "OpenNTF__org.openntf.domino__empty.nsf").string(), out.string()});
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_NE(none.standard_error.find("the current view has no document notes to export"), std::string::npos);
}

// The databases the message-folder exports are checked on: the small and the varied synthetic mail
// databases, then the corpus databases that are present.
std::vector<fs::path> message_export_databases(const fs::path& dir) {
  std::vector<fs::path> databases{write_database(dir, "mail.nsf", test_support::build_export_fixture()),
                                  write_database(dir, "varied.nsf", test_support::build_varied_mail_database())};
  if (const std::optional<fs::path> corpus = test_support::corpus_dir()) {
    for (const char* name : {"eviskum__MFAQS-notes__NotesCPP201-ftsearch.nsf", "eviskum__MFAQS-notes__api507ug.nsf",
                             "Leyrer-PNP__domino-c-api-samples__attachment.nsf", "eviskum__MFAQS-notes__hfinn.nsf"}) {
      if (fs::exists(*corpus / name)) databases.push_back(*corpus / name);
    }
  }
  return databases;
}

// Exports every database as a folder of `extension` files through the EXPORT rail entry and runs the
// independent check of that format.
void export_folders_and_check(const std::string& extension) {
  test_support::ScratchHome home;
  for (const fs::path& evidence : message_export_databases(home.root())) {
    SCOPED_TRACE(evidence.filename().string());
    test_support::ScriptedFileDialogs dialogs;
    app::App app = app::App::create_state(dialogs);
    app::open_evidence_file(app, evidence);
    ASSERT_TRUE(app.database_loaded());
    const fs::path folder = home.root() / (evidence.stem().string() + "-" + extension);
    dialogs.answer(fs::path(folder.string() + "." + extension));
    app::export_documents(app);
    ASSERT_TRUE(app.export_status && app.export_status->succeeded) << app.export_status->text;
    std::vector<std::string> arguments{export_check_script().string(), extension, evidence.string(), folder.string()};
    const fs::path work = home.root() / (evidence.stem().string() + ".work");
    if (extension == "msg") {
      fs::create_directories(work);
      arguments.push_back(work.string());
    }
    const platform::ProcessOutput checked = test_support::run_tool("/usr/bin/python3", arguments, std::chrono::minutes(10));
    EXPECT_EQ(checked.exit_code, 0) << checked.standard_output << checked.standard_error;
  }
}

// EML folder exports read by Python's email package against their manifest.
TEST(ExportInterop, EmlFoldersParseWithoutDefects) { export_folders_and_check("eml"); }

// MSG folder exports opened by olecfinfo and olefile, their properties decoded by hand, converted by
// msgconvert and read by Python's email, against their manifest.
TEST(ExportInterop, MsgFoldersReadByIndependentReaders) { export_folders_and_check("msg"); }

// The test tool's MSG export counts the unread attachment of the varied database as a partial.
TEST(ExportInterop, EvidenceRunMsgExportCountsPartials) {
  test_support::ScratchHome home;
  const fs::path varied = write_database(home.root(), "varied.nsf", test_support::build_varied_mail_database());
  const auto msg = test_support::run_evidence_run({"export", "msg", varied.string(), (home.root() / "out").string()});
  ASSERT_EQ(msg.exit_code, 0) << msg.standard_error;
  ASSERT_EQ(msg.rows.size(), 1u);
  EXPECT_EQ(msg.rows[0].at("format"), "msg");
  EXPECT_EQ(msg.rows[0].at("written"), "200");
  EXPECT_EQ(msg.rows[0].at("failed"), "0");
  EXPECT_EQ(msg.rows[0].at("partial"), "1");
  EXPECT_EQ(msg.rows[0].at("output"), (home.root() / "out" / "varied").string());
  EXPECT_TRUE(fs::exists(home.root() / "out" / "varied" / "00200-00000738.msg"));
  EXPECT_TRUE(fs::exists(home.root() / "out" / "varied.sha256.csv"));
}

// A From stored as a value of type word 0x0700 (the name, then 8 bytes that are no text) is the name
// in the note view's field row and in every export, each read back by an independent reader: the
// EML From header by Python's email, the MSG sender name by olefile, the PST message by readpst (its
// From header), the JSON Lines record by Python's json.
TEST(ExportInterop, SenderStoredAsNameValueIsTheNameEverywhere) {
  test_support::ExportFixtureOptions options;
  options.from_as_name_value = true;
  export_tests::ExportSession session(options, "names.nsf");
  app::App& app = session.app();
  ASSERT_TRUE(app.database_loaded());
  const nsf::NoteHeader& memo = export_tests::note_with_id(app, test_support::kMemoNote);
  app.list.selected_note = static_cast<std::size_t>(&memo - app.note_list->data());
  const auto* view = app::selected_note_view(app);
  ASSERT_TRUE(view && std::holds_alternative<notes::NoteDetail>(*view));
  const auto& fields = std::get<notes::NoteDetail>(*view).fields;
  const auto from = std::find_if(fields.begin(), fields.end(), [](const notes::FieldRow& f) { return f.name == "From"; });
  ASSERT_NE(from, fields.end());
  EXPECT_EQ(from->value, "Martin Cox");
  // The raw item view keeps the value's own bytes.
  const auto db = nsf::open_database(app.evidence());
  ASSERT_TRUE(db.ok());
  const auto items = nsf::read_note_items(*db, memo);
  const auto raw_from = std::find_if(items.begin(), items.end(), [](const nsf::Item& i) {
    return i.value.size() == 20 && i.value[0] == 0x00 && i.value[1] == 0x07;
  });
  ASSERT_NE(raw_from, items.end());
  EXPECT_EQ(carving::format_hex_dump(raw_from->value),
            "00000000  00 07 4D 61 72 74 69 6E  20 43 6F 78 9F C2 36 38  ..Martin Cox..68\n"
            "00000010  9D 03 00 00" + std::string(39, ' ') + "....\n");

  const fs::path out = session.out("out");
  for (const char* format : {"eml", "msg", "pst", "jsonl"}) {
    const auto run = test_support::run_evidence_run({"export", format, session.evidence().string(), (out / format).string()});
    ASSERT_EQ(run.exit_code, 0) << format << ": " << run.standard_error;
  }
  const platform::ProcessOutput senders = test_support::run_tool(
      "/usr/bin/python3",
      {"-c",
       "import email, email.policy, glob, json, olefile, os, subprocess, sys\n"
       "out = sys.argv[1]\n"
       "def header_from(path):\n"
       "    with open(path, 'rb') as f:\n"
       "        return str(email.message_from_binary_file(f, policy=email.policy.default)['From'])\n"
       "print('eml', header_from(glob.glob(out + '/eml/names/*-00000104.eml')[0]))\n"
       "ole = olefile.OleFileIO(glob.glob(out + '/msg/names/*-00000104.msg')[0])\n"
       "print('msg', ole.openstream('__substg1.0_0C1A001F').read().decode('utf-16-le'))\n"
       "os.makedirs(out + '/readpst')\n"
       "subprocess.run(['/usr/bin/readpst', '-j', '0', '-D', '-r', '-e', '-o', out + '/readpst', out + '/pst/names.pst'],\n"
       "               check=True, capture_output=True)\n"
       "for path in glob.glob(out + '/readpst/**/*.eml', recursive=True):\n"
       "    with open(path, 'rb') as f:\n"
       "        m = email.message_from_binary_file(f, policy=email.policy.default)\n"
       "    if m['Subject'] == 'Quarterly figures':\n"
       "        print('pst', str(m['From']))\n"
       "for line in open(out + '/jsonl/names.jsonl', encoding='utf-8'):\n"
       "    record = json.loads(line)\n"
       "    if record['rrv'] == '0x00000104':\n"
       "        print('jsonl', record['fields']['From'])\n",
       out.string()});
  ASSERT_EQ(senders.exit_code, 0) << senders.standard_error;
  std::map<std::string, std::string> by_reader;
  std::istringstream lines(senders.standard_output);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t blank = line.find(' ');
    by_reader[line.substr(0, blank)] = line.substr(blank + 1);
  }
  ASSERT_EQ(by_reader.size(), 4u) << senders.standard_output;
  for (const auto& [reader, sender] : by_reader) {
    SCOPED_TRACE(reader);
    EXPECT_NE(sender.find("Martin Cox"), std::string::npos) << sender;
    EXPECT_EQ(sender.find("00 07"), std::string::npos) << sender;
  }
  EXPECT_EQ(by_reader["msg"], "Martin Cox");
  EXPECT_EQ(by_reader["jsonl"], "Martin Cox");
}

// The test tool's message-folder exports over the corpus databases that hold deletion stubs with the
// document bit: no file for a stub; the stubs counted in the manifest and in the summary's skipped,
// or, where every document is a stub and nothing is written, in the failure.
TEST(ExportInterop, EvidenceRunMessageFoldersSkipDeletionStubs) {
  REQUIRE_CORPUS(corpus);
  test_support::ScratchHome home;
  const struct {
    const char* name;
    std::uint64_t stubs;
    bool only_stubs;
  } databases[] = {{"eviskum__MFAQS-notes__NotesCPP210-problems.nsf", 11, false},
                   {"OpenNTF__WorkflowForXPages__EmployeeReview.nsf", 5'508, true}};
  for (const auto& database : databases) {
    const fs::path evidence = corpus / database.name;
    auto bytes = platform::load_file_bytes(evidence);
    ASSERT_TRUE(bytes.ok());
    auto db = nsf::open_database((*bytes)->bytes());
    ASSERT_TRUE(db.ok());
    auto enumeration = nsf::enumerate_notes(*db);
    ASSERT_TRUE(enumeration.ok());
    std::set<std::string> stub_ids;
    for (const nsf::NoteHeader& note : enumeration->notes) {
      if ((note.note_class & 1) != 0 && nsf::is_deletion_stub(note, db->ods())) {
        stub_ids.insert(fmt::format("{:08X}", note.note_id));
      }
    }
    EXPECT_EQ(stub_ids.size(), database.stubs) << database.name;
    for (const std::string format : {"eml", "msg"}) {
      SCOPED_TRACE(std::string(database.name) + " " + format);
      const fs::path out = home.root() / format;
      const auto run = test_support::run_evidence_run({"export", format, evidence.string(), out.string()});
      const fs::path folder = out / evidence.stem();
      std::uint64_t files = 0;
      for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();  // 00001-000008FA.eml
        EXPECT_FALSE(stub_ids.contains(name.substr(name.find('-') + 1, 8))) << name;
        ++files;
      }
      const fs::path manifest_path(folder.string() + ".sha256.csv");
      if (database.only_stubs) {
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_NE(run.standard_error.find(fmt::format("are {} deletion stubs and ", database.stubs)), std::string::npos)
            << run.standard_error;
        EXPECT_EQ(files, 0u);
        EXPECT_FALSE(fs::exists(manifest_path));
      } else {
        ASSERT_EQ(run.exit_code, 0) << run.standard_error;
        ASSERT_EQ(run.rows.size(), 1u);
        EXPECT_EQ(std::to_string(files), run.rows[0].at("written"));
        EXPECT_GE(std::stoull(run.rows[0].at("skipped")), database.stubs);
        std::ifstream manifest(manifest_path);
        std::ostringstream read;
        read << manifest.rdbuf();
        EXPECT_NE(read.str().find(fmt::format("\n# deletion_stubs_skipped,{}\ncategory,", database.stubs)),
                  std::string::npos);
      }
      fs::remove_all(out);
    }
  }
}

// One note of a database opened as the window opens it, selected in the note list: its note view.
struct OpenedNote {
  OpenedNote(const fs::path& evidence, std::uint32_t note_id) : app(app::App::create_state(dialogs)) {
    app::open_evidence_file(app, evidence);
    if (!app.database_loaded()) return;
    header = &export_tests::note_with_id(app, note_id);
    app.list.selected_note = static_cast<std::size_t>(header - app.note_list->data());
    const auto* view = app::selected_note_view(app);
    if (view && std::holds_alternative<notes::NoteDetail>(*view)) detail = &std::get<notes::NoteDetail>(*view);
  }
  // The field rows: each value by its name.
  std::map<std::string, std::string> fields() const {
    std::map<std::string, std::string> shown;
    for (const notes::FieldRow& field : detail->fields) shown[field.name] = field.value;
    return shown;
  }
  test_support::ScriptedFileDialogs dialogs;
  app::App app;
  const nsf::NoteHeader* header = nullptr;
  const notes::NoteDetail* detail = nullptr;
};

// The hits of a search of a database's fields and bodies by the test tool: where each was found, with
// its snippet (read from findings.jsonl with nlohmann's parser); empty when the search fails.
std::map<std::string, std::string> search_fields_and_body(const fs::path& evidence, const fs::path& out,
                                                          const std::string& query) {
  std::map<std::string, std::string> found;
  const auto searched =
      test_support::run_evidence_run({"search", evidence.string(), out.string(), "--query", query, "--surfaces", "fields,body"});
  EXPECT_EQ(searched.exit_code, 0) << searched.standard_error;
  std::ifstream findings(out / "findings.jsonl");
  for (std::string line; std::getline(findings, line);) {
    const auto record = nlohmann::json::parse(line);
    if (record.at("record") == "hit") found[record.at("where")] = record.at("snippet");
  }
  return found;
}

// The first record of a JSON Lines export of a database by the test tool; none when the export fails.
std::optional<nlohmann::json> first_jsonl_record(const fs::path& evidence, const fs::path& out) {
  const auto exported = test_support::run_evidence_run({"export", "jsonl", evidence.string(), out.string()});
  EXPECT_EQ(exported.exit_code, 0) << exported.standard_error;
  std::ifstream lines(out / (evidence.stem().string() + ".jsonl"));
  std::string line;
  if (!std::getline(lines, line)) return std::nullopt;
  return nlohmann::json::parse(line);
}

// The shapes in which real files keep a note's values elsewhere than their summary flags say, each
// in a small database of one note: a value without the summary flag inline before the non-summary
// object's values, and before a non-summary area inside the record; a summary-flagged Body in an area
// inside the record, its records without a type word; a zero word between two of a body's records.
// Every value and the body read as stored, in the note view's field rows and body, in the saved
// message's body (read by Python's email), in the findings of a search of both, and in the JSON Lines
// record (read with nlohmann's parser).
TEST(ExportInterop, ValuesReadFromWhereTheBytesHoldThem) {
  using test_support::ItemSpec;
  enum : std::uint16_t { kSubject = 1, kBody = 2, kFlags = 3, kTitle = 4, kFrom = 5 };
  const std::vector<test_support::ItemName> names = {{"?"}, {"Subject"}, {"Body", 0, 1}, {"$Flags"}, {"$TITLE"}, {"From"}};
  const std::string title = "Calendar - Spacer One", body_text = "Spacer rows hold the calendar grid apart.";
  const auto records = [&](bool zero_word) {
    std::vector<std::uint8_t> r = test_support::cd_paragraph(0x81);
    // A paragraph definition in the word form, 68 bytes, as real files write it.
    r.insert(r.end(), {0x82, 0xFF, 0x44, 0x00});
    r.resize(r.size() + 64, 0);
    if (zero_word) r.insert(r.end(), {0x00, 0x00});
    const std::vector<std::uint8_t> text = test_support::cd_text(body_text);
    r.insert(r.end(), text.begin(), text.end());
    return r;
  };
  const auto typed_body = [&](bool zero_word) { return test_support::typed_value(0x0001, records(zero_word)); };
  const ItemSpec flags_inline{.name_id = kFlags, .flags = 0x0001, .value = test_support::text_value("4CiQ1"),
                              .stored = ItemSpec::Stored::Inline};
  const ItemSpec title_item{.name_id = kTitle, .value = test_support::text_value(title)};
  const struct {
    const char* name;
    std::vector<ItemSpec> items;
  } cases[] = {
      {"non-summary value inline before the object's values",
       {flags_inline, title_item, {.name_id = kBody, .flags = 0x0000, .value = typed_body(false)}}},
      {"non-summary value inline before an area inside the record",
       {flags_inline, title_item,
        {.name_id = kBody, .flags = 0x0000, .value = typed_body(false), .stored = ItemSpec::Stored::InRecordArea}}},
      {"summary-flagged body without type word in an area inside the record",
       {title_item,
        {.name_id = kBody, .flags = 0x0004, .value = records(false), .stored = ItemSpec::Stored::InRecordArea},
        {.name_id = kFrom, .value = test_support::text_value("Martin Cox")}}},
      {"zero word between two records of the body",
       {{.name_id = kSubject, .value = test_support::text_value("Grid")}, title_item,
        {.name_id = kBody, .flags = 0x0000, .value = typed_body(true)}}},
  };
  test_support::ScratchHome home;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    constexpr std::uint32_t note_id = 0x182;
    test_support::PlannedNote note{.note_id = note_id, .items = c.items};
    const fs::path dir = home.root() / std::to_string(&c - cases);
    fs::create_directories(dir);
    const fs::path evidence =
        write_database(dir, "placed.nsf", test_support::build_newer_content_database(52, {note}, {}, names));
    std::map<std::string, std::string> expected_fields;
    for (const ItemSpec& item : c.items) {
      if (item.name_id == kBody) continue;
      expected_fields[names[item.name_id].name] = std::string(item.value.begin() + 2, item.value.end());
    }

    OpenedNote opened(evidence, note_id);
    ASSERT_NE(opened.detail, nullptr);
    const notes::NoteDetail& detail = *opened.detail;
    std::map<std::string, std::string> shown = opened.fields();
    for (const auto& [name, value] : expected_fields) EXPECT_EQ(shown[name], value) << name;
    ASSERT_TRUE(detail.body);
    EXPECT_EQ(detail.body->text, body_text);
    const fs::path eml = dir / "placed.eml";
    ASSERT_TRUE(std::holds_alternative<app::NoteExportWritten>(app::save_note(opened.app, *opened.header, eml)));
    const platform::ProcessOutput message = export_tests::read_plain_body(eml);
    ASSERT_EQ(message.exit_code, 0) << message.standard_error;
    EXPECT_EQ(message.standard_output.substr(0, body_text.size()), body_text);

    std::map<std::string, std::string> found = search_fields_and_body(evidence, dir / "search", "Spacer");
    EXPECT_NE(found["$TITLE"].find(title), std::string::npos) << found["$TITLE"];
    EXPECT_NE(found["$Body"].find(body_text), std::string::npos) << found["$Body"];

    const std::optional<nlohmann::json> record = first_jsonl_record(evidence, dir / "jsonl");
    ASSERT_TRUE(record);
    for (const auto& [name, value] : expected_fields) EXPECT_EQ(record->at("fields").value(name, ""), value) << name;
    EXPECT_EQ(record->at("body"), body_text);
  }
}

// The shapes in which real files keep a note's values other than its header and descriptors say,
// each in a small database of one note: a header that states fewer items than its table holds, one
// that states more, a non-summary object that also holds summary-flagged placeholders, a note with no
// area whose non-summary value lies among the summary ones, text lists stored without a type word
// whose counts equal other type words, and binary data under a rich-text name. Every value reads as
// stored in the note view's field rows, in the findings of a search and in the JSON Lines record, and
// the body holds only the text of its rich text.
TEST(ExportInterop, EveryValueReadsInTheLayoutWhoseValuesMakeSense) {
  using test_support::ItemSpec;
  // Name ids 1, 3, 4 and 7 read as type words: the first descriptor after a stated table names none
  // of them, as in the real note this follows.
  enum : std::uint16_t { kTitle = 1, kBody, kFormula, kAuthors, kFlags, kLanguage, kLinks, kUpdatedBy, kVersion,
                         kClassData, kPlaceholder1, kPlaceholder2, kPlaceholder3, kPlaceholder4 };
  const std::vector<test_support::ItemName> names = {
      {"?"}, {"$TITLE"}, {"$Body", 0, 1}, {"$FORMULA", 6, 0}, {"$Authors", 5, 1}, {"$Flags"}, {"$LANGUAGE"},
      {"$Links", 5, 1}, {"$UpdatedBy", 5, 1}, {"$DesignerVersion"}, {"$ClassData", 0, 1}, {"ManagerID"},
      {"ManagersID"}, {"EmployeesID"}, {"NotesID"}};
  const std::string body_text = "Spacer rows hold the calendar grid apart.";
  const auto bytes_of = [](std::string_view text) { return std::vector<std::uint8_t>(text.begin(), text.end()); };
  // A text list stored from its count, without the type word: counts 1, 3 and 7 equal the words of
  // rich text, note references and doc links.
  const auto bare_list = [](const std::vector<std::string>& entries) {
    const auto typed = test_support::text_list_value(entries);
    return std::vector<std::uint8_t>(typed.begin() + 2, typed.end());
  };
  std::vector<std::uint8_t> records = test_support::cd_paragraph(0x81);
  const auto text = test_support::cd_text(body_text);
  records.insert(records.end(), text.begin(), text.end());
  // Compressed data: one record of garbled text, then bytes that start no record.
  std::vector<std::uint8_t> binary = test_support::cd_text("q%Zr Spacer");
  binary.insert(binary.end(), {0x12, 0x00, 0x7F, 0x13, 0x99, 0x41, 0x5A, 0x03});
  const ItemSpec body{.name_id = kBody, .flags = 0x0009, .value = records};
  const ItemSpec placeholder{.name_id = kPlaceholder1, .flags = 0x0104, .value = {0, 0},
                             .stored = ItemSpec::Stored::WithNonSummary};
  const std::string signer = "CN=Open Source Template/O=Domino Development";
  const std::vector<std::string> seven = {"Spacer", "b", "c", "d", "e", "f", "g"};
  const struct {
    const char* name;
    std::vector<ItemSpec> items;
    std::optional<std::uint16_t> stated;
    std::map<std::string, std::string> fields;
    bool has_body;
  } cases[] = {
      {"header states fewer items than the table holds",
       {{.name_id = kTitle, .value = test_support::text_list_value({"Spacer Page", "Spacer Page"})},
        body,
        {.name_id = kFlags, .flags = 0x000C, .value = bytes_of("C34WQ")},
        {.name_id = kLanguage, .flags = 0x0005, .value = test_support::text_value("en")},
        {.name_id = kUpdatedBy, .flags = 0x004C, .value = bare_list({signer})}},
       2,
       {{"$TITLE", "Spacer Page; Spacer Page"}, {"$Flags", "C34WQ"}, {"$LANGUAGE", "en"}, {"$UpdatedBy", signer}},
       true},
      {"header states more items than the table holds",
       {{.name_id = kFlags, .flags = 0x000C, .value = bytes_of("34CiQ")},
        {.name_id = kTitle, .flags = 0x000C, .value = bytes_of("act_spacer.png")},
        {.name_id = kLanguage, .flags = 0x000D, .value = bytes_of("ja")},
        body},
       7,
       {{"$Flags", "34CiQ"}, {"$TITLE", "act_spacer.png"}, {"$LANGUAGE", "ja"}},
       true},
      {"the object holds summary-flagged placeholders",
       {{.name_id = kTitle, .flags = 0x000C, .value = bytes_of("Spacer")},
        {.name_id = kPlaceholder1, .flags = 0x0100, .value = {0, 0}},
        placeholder,
        {.name_id = kPlaceholder2, .flags = 0x0104, .value = {0, 0}, .stored = ItemSpec::Stored::WithNonSummary},
        {.name_id = kPlaceholder3, .flags = 0x0104, .value = {0, 0}, .stored = ItemSpec::Stored::WithNonSummary},
        {.name_id = kPlaceholder4, .flags = 0x0104, .value = {0, 0}, .stored = ItemSpec::Stored::WithNonSummary},
        body,
        {.name_id = kVersion, .flags = 0x000C, .value = bytes_of("8.5.3")}},
       std::nullopt,
       {{"$TITLE", "Spacer"}, {"$DesignerVersion", "8.5.3"}},
       true},
      {"no area: a non-summary value among the summary ones",
       {{.name_id = kVersion, .flags = 0x000C, .value = bytes_of("4")},
        {.name_id = kFormula, .flags = 0x0001, .value = test_support::typed_value(0x0600, bytes_of("\x09\x00$TITLE")),
         .stored = ItemSpec::Stored::Inline},
        {.name_id = kTitle, .value = test_support::text_value("Spacer view")},
        {.name_id = kUpdatedBy, .flags = 0x004C, .value = bare_list({"CN=Judy Ash/OU=CAM/O=Lotus"})}},
       std::nullopt,
       {{"$DesignerVersion", "4"}, {"$TITLE", "Spacer view"}, {"$UpdatedBy", "CN=Judy Ash/OU=CAM/O=Lotus"}},
       false},
      {"text lists without their type word",
       {{.name_id = kTitle, .value = test_support::text_value("Spacer lists")},
        {.name_id = kUpdatedBy, .flags = 0x0044, .value = bare_list({signer})},
        {.name_id = kAuthors, .flags = 0x0044, .value = bare_list({"Spacer", "Ann", "Bo"})},
        {.name_id = kLinks, .flags = 0x0044, .value = bare_list(seven)}},
       std::nullopt,
       {{"$TITLE", "Spacer lists"}, {"$UpdatedBy", signer}, {"$Authors", "Spacer; Ann; Bo"},
        {"$Links", "Spacer; b; c; d; e; f; g"}},
       false},
      {"binary data under a rich-text name",
       {{.name_id = kTitle, .value = test_support::text_value("Spacer class")},
        {.name_id = kClassData, .flags = 0x8009, .value = binary},
        body},
       std::nullopt,
       {{"$TITLE", "Spacer class"}},
       true},
  };
  test_support::ScratchHome home;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    constexpr std::uint32_t note_id = 0x226;
    test_support::PlannedNote note{.note_id = note_id, .items = c.items, .stated_item_count = c.stated};
    const fs::path dir = home.root() / std::to_string(&c - cases);
    fs::create_directories(dir);
    const fs::path evidence =
        write_database(dir, "layout.nsf", test_support::build_newer_content_database(52, {note}, {}, names));

    OpenedNote opened(evidence, note_id);
    ASSERT_NE(opened.detail, nullptr);
    const notes::NoteDetail& detail = *opened.detail;
    std::map<std::string, std::string> shown = opened.fields();
    for (const auto& [name, value] : c.fields) EXPECT_EQ(shown[name], value) << name;
    if (c.has_body) {
      ASSERT_TRUE(detail.body);
      EXPECT_EQ(detail.body->text, body_text);
    } else {
      EXPECT_FALSE(detail.body);
    }

    std::map<std::string, std::string> found = search_fields_and_body(evidence, dir / "search", "Spacer");
    for (const auto& [name, value] : c.fields) {
      if (value.find("Spacer") != std::string::npos) {
        EXPECT_NE(found[name].find(value), std::string::npos) << found[name];
      }
    }
    if (c.has_body) {
      EXPECT_NE(found["$Body"].find(body_text), std::string::npos) << found["$Body"];
    }
    EXPECT_EQ(found.count("$ClassData"), 0u);

    const std::optional<nlohmann::json> record = first_jsonl_record(evidence, dir / "jsonl");
    ASSERT_TRUE(record);
    for (const auto& [name, value] : c.fields) EXPECT_EQ(record->at("fields").value(name, ""), value) << name;
    if (c.has_body) {
      EXPECT_EQ(record->at("body"), body_text);
    }
  }
}

}  // namespace
