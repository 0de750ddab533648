// Saving the selected note on its own: the dialog, the format by extension, the refusal of the
// evidence as a target, and a failed write, over the synthetic mail database opened as the window
// opens it.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "app/note_save.hpp"
#include "app/open_evidence.hpp"
#include "support/export_fixture.hpp"
#include "support/file_size_limit.hpp"
#include "support/scripted_file_dialogs.hpp"
#include "support/temp_env.hpp"

namespace app {
namespace {

namespace fs = std::filesystem;

// Gives each test its own scratch directory, scripted dialogs and App with the fixture database
// already open. The constructor builds the fixture bytes, writes them to disk and opens that file
// through the same call the window uses, so a test can go straight to saving a note and then read
// the result under out().
class NoteSaveSession {
 public:
  NoteSaveSession() : app_(App::create_state(dialogs_)) {
    evidence_ = home_.root() / "fixture.nsf";
    const std::vector<std::uint8_t> bytes = test_support::build_export_fixture();
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the next one opens the file.
    std::ofstream(evidence_, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                     static_cast<std::streamsize>(bytes.size()));
    open_evidence_file(app_, evidence_);
  }
  App& app() { return app_; }
  test_support::ScriptedFileDialogs& dialogs() { return dialogs_; }
  const fs::path& evidence() const { return evidence_; }
  fs::path out(const std::string& name) const { return home_.root() / name; }
  // Looks the note up by id in the loaded list and returns a reference into that list, so the
  // result must not outlive it. The list is dereferenced unchecked, so a database has to be open.
  // An absent id throws, which ends the test there.
  const nsf::NoteHeader& note(std::uint32_t id) const {
    for (const nsf::NoteHeader& header : *app_.note_list) {
      if (header.note_id == id) return header;
    }
    throw std::runtime_error("note not in fixture");
  }

 private:
  // Declaration order matters: app_ is initialised from dialogs_, so dialogs_ must come before it,
  // and home_ comes first so that it is destroyed last.
  test_support::ScratchHome home_;
  test_support::ScriptedFileDialogs dialogs_;
  App app_;
  fs::path evidence_;
};

// Reads the file byte for byte. A file that cannot be opened yields an empty string, so a
// non-empty result also shows that the file exists.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(NoteSave, ExtensionPicksTheFormat) {
  EXPECT_TRUE(is_msg_extension("a.MSG"));
  EXPECT_TRUE(is_msg_extension("a.msg"));
  // Only the last extension counts, and case is ignored. A name that is nothing but ".msg" has no
  // extension, as in std::filesystem.
  EXPECT_FALSE(is_msg_extension("a.msg.eml"));
  EXPECT_FALSE(is_msg_extension("a"));
  EXPECT_FALSE(is_msg_extension(".msg"));
}

TEST(NoteSave, DialogThenEmlWrittenUnderTheChosenName) {
  NoteSaveSession s;
  ASSERT_TRUE(s.app().database_loaded());
  for (const std::string name : {"saved.txt", "no-extension"}) {
    SCOPED_TRACE(name);
    // The answer has to be set before the save, which asks for the file name during the call.
    // Neither name ends in .msg, so both give EML, and the file keeps exactly the name chosen.
    s.dialogs().answer(s.out(name));
    CentralAction action;
    save_note_to_chosen_file(s.app(), s.note(test_support::kInvoiceNote), action);
    ASSERT_TRUE(action.note_export);
    const auto* written = std::get_if<NoteExportWritten>(&*action.note_export);
    // The streamed std::get runs only when the assertion fails, when the variant is expected to
    // hold ExportFailed.
    ASSERT_NE(written, nullptr) << std::get<ExportFailed>(*action.note_export).message;
    EXPECT_EQ(written->format_label, "EML");
    EXPECT_TRUE(written->failed_streams.empty());
    EXPECT_TRUE(read_text(s.out(name)).starts_with("MIME-Version: 1.0\r\n"));
  }
  const platform::DialogRequest& asked = s.dialogs().asked().back().request;
  EXPECT_EQ(asked.title, "Save note (extension picks the format)");
  EXPECT_EQ(asked.file_name, "note-0000010C.eml");

  // A cancelled dialog leaves the action empty.
  s.dialogs().cancel();
  CentralAction cancelled;
  save_note_to_chosen_file(s.app(), s.note(test_support::kInvoiceNote), cancelled);
  EXPECT_FALSE(cancelled.note_export);
}

TEST(NoteSave, RefusalsAndFailuresBecomeFailedOutcomes) {
  NoteSaveSession s;
  // The evidence bytes are copied before any attempt, so the last check can compare the file on
  // disk with what was loaded.
  const std::vector<std::uint8_t> before(s.app().evidence().begin(), s.app().evidence().end());
  std::ofstream(s.out("a-file")) << "x";
  struct Case {
    fs::path target;
    std::string message_start;
  };
  // Since "a-file" is a regular file, nothing can be created beneath it, and both of those targets
  // fail on opening. The empty message_start matches any text, which is why the loop also demands
  // a non-empty message.
  for (const Case& c : {Case{s.evidence(), "the chosen file is the evidence file"},
                        Case{s.out("a-file") / "note.eml", ""}, Case{s.out("a-file") / "note.msg", "create cfb: "}}) {
    SCOPED_TRACE(c.target.string());
    const NoteExportOutcome outcome = save_note(s.app(), s.note(test_support::kMemoNote), c.target);
    const auto* failed = std::get_if<ExportFailed>(&outcome);
    ASSERT_NE(failed, nullptr);
    EXPECT_TRUE(failed->message.starts_with(c.message_start)) << failed->message;
    EXPECT_FALSE(failed->message.empty());
  }
  EXPECT_EQ(read_text(s.evidence()), std::string(before.begin(), before.end()));
}

TEST(NoteSave, UnreadAttachmentIsReportedInTheWarning) {
  NoteSaveSession s;
  const NoteExportOutcome outcome = save_note(s.app(), s.note(test_support::kSecondMemoNote), s.out("second.eml"));
  const auto* written = std::get_if<NoteExportWritten>(&outcome);
  ASSERT_NE(written, nullptr);
  ASSERT_EQ(written->failed_streams.size(), 1u);
  EXPECT_TRUE(written->failed_streams[0].ends_with("could not be read"));
  // A fresh App with no database is enough to receive the outcome. The partly complete save still
  // counts as one session artifact.
  App recorder;
  carry_out_central_actions(recorder, CentralAction{.note_export = outcome});
  ASSERT_TRUE(recorder.warning_notice);
  EXPECT_TRUE(recorder.warning_notice->starts_with("Saved "));
  EXPECT_EQ(recorder.session_artifacts.size(), 1u);
}

TEST(NoteSave, MsgNameWritesAnOutlookMessageInPlace) {
  NoteSaveSession s;
  // The target already exists and has an upper-case extension, so this covers both replacement and
  // case-insensitive choice of format.
  std::ofstream(s.out("old.MSG")) << "previous";
  s.dialogs().answer(s.out("old.MSG"));
  CentralAction action;
  save_note_to_chosen_file(s.app(), s.note(test_support::kMemoNote), action);
  ASSERT_TRUE(action.note_export);
  const auto* written = std::get_if<NoteExportWritten>(&*action.note_export);
  ASSERT_NE(written, nullptr) << std::get<ExportFailed>(*action.note_export).message;
  EXPECT_EQ(written->format_label, "MSG");
  EXPECT_TRUE(written->failed_streams.empty());
  const std::string bytes = read_text(s.out("old.MSG"));
  // These eight bytes are the compound file signature. Offset 26 holds the low byte of the
  // little-endian major version.
  EXPECT_TRUE(bytes.starts_with("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"));
  EXPECT_EQ(bytes[26], 4);  // major version 4
}

// The folder exports pass over deletion stubs; a stub the examiner chose is saved in either format.
TEST(NoteSave, ChosenDeletionStubIsSaved) {
  NoteSaveSession s;
  for (const std::string name : {"stub.eml", "stub.msg"}) {
    SCOPED_TRACE(name);
    const NoteExportOutcome outcome = save_note(s.app(), s.note(test_support::kStubNote), s.out(name));
    const auto* written = std::get_if<NoteExportWritten>(&outcome);
    ASSERT_NE(written, nullptr) << std::get<ExportFailed>(outcome).message;
    // An empty string would mean a missing or an empty file, so this one check rules out both.
    EXPECT_FALSE(read_text(s.out(name)).empty());
  }
}

// A write that fails part-way leaves the file that was there as it was, and no temporary file.
TEST(NoteSave, FailedWriteLeavesThePreviousFile) {
  NoteSaveSession s;
  for (const std::string name : {"kept.msg", "kept.eml"}) {
    SCOPED_TRACE(name);
    std::ofstream(s.out(name)) << "previous";
    NoteExportOutcome outcome;
    {
      // The limit lives only in this inner block, so the checks below and the next round's
      // "previous" file are outside it. The outcome is declared before the block to survive it.
      const test_support::FileSizeLimit limit(1000);
      outcome = save_note(s.app(), s.note(test_support::kMemoNote), s.out(name));
    }
    ASSERT_TRUE(std::holds_alternative<ExportFailed>(outcome));
    EXPECT_EQ(read_text(s.out(name)), "previous");
  }
  // A leftover temporary file beginning with "kept." would appear as a third entry. The names are
  // sorted because directory iteration has no set order.
  std::vector<std::string> beside;
  for (const auto& entry : fs::directory_iterator(s.out(""))) {
    if (entry.path().filename().string().starts_with("kept.")) beside.push_back(entry.path().filename().string());
  }
  std::sort(beside.begin(), beside.end());
  EXPECT_EQ(beside, (std::vector<std::string>{"kept.eml", "kept.msg"}));
}

// A stream the writer cannot create leaves the file saved without it, and the update warns.
TEST(NoteSave, MsgWithAFailedReadmeStreamIsSavedWithAWarning) {
  NoteSaveSession s;
  // Returning a message makes the named stream fail with that text, while nullopt lets the others
  // through. The text comes back in failed_streams behind the label "fidelity stream: ".
  const exports::StreamFault readme_fails = [](std::string_view path) -> std::optional<std::string> {
    if (path == "/TarnwickConversionFidelity.txt") return "No space left on device";
    return std::nullopt;
  };
  const NoteExportOutcome outcome =
      save_note(s.app(), s.note(test_support::kInvoiceNote), s.out("invoice.msg"), readme_fails);
  const auto* written = std::get_if<NoteExportWritten>(&outcome);
  ASSERT_NE(written, nullptr);
  EXPECT_EQ(written->failed_streams, std::vector<std::string>{"fidelity stream: No space left on device"});
  EXPECT_TRUE(fs::exists(s.out("invoice.msg")));
  App recorder;
  carry_out_central_actions(recorder, CentralAction{.note_export = outcome});
  EXPECT_EQ(recorder.warning_notice, "Saved " + s.out("invoice.msg").string() +
                                         " but 1 streams could not be written: fidelity stream: No space left on device");
  // A save with failed streams raises the warning in place of the information notice, not
  // alongside it.
  EXPECT_FALSE(recorder.info_notice);
  EXPECT_EQ(recorder.session_artifacts.size(), 1u);
}

}  // namespace
}  // namespace app
