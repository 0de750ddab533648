#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

#include "platform/dropped_files.hpp"
#include "platform/file_dialogs.hpp"
#include "platform/folders.hpp"

namespace {

using platform::DialogKind;
using platform::DialogRequest;
using Strings = std::vector<std::string>;

const DialogRequest kNotes{"Open", {{"Notes databases", {"nsf", "ntf", "nsg", "box"}}, {"All files", {"*"}}}, ""};
const DialogRequest kExport{"Export documents (extension picks the format)",
                            {{"Outlook PST", {"pst"}},
                             {"JSON Lines", {"jsonl", "json"}},
                             {"One EML per note (folder)", {"eml"}},
                             {"Everything", {"*"}}},
                            "case.pst"};

// The dialog program is given every fact of the request as separate arguments and reads the same
// request back; a name is proposed only to a save dialog.
TEST(FileDialogProgram, ArgumentsForEachKindReadBack) {
  struct Case {
    DialogKind kind;
    DialogRequest request;
    Strings expected;
  };
  const Case cases[] = {
      {DialogKind::OpenFile, kNotes,
       {"--title=Open", "--open", "--filter=Notes databases", "--extension=nsf", "--extension=ntf", "--extension=nsg",
        "--extension=box", "--filter=All files", "--extension=*"}},
      {DialogKind::OpenFiles, {"Pick | them", {}, ""}, {"--title=Pick | them", "--open-multiple"}},
      {DialogKind::SaveFile, {"Save note", {{"RFC 5322 message", {"eml"}}}, "note 1.eml"},
       {"--title=Save note", "--save", "--name=note 1.eml", "--filter=RFC 5322 message", "--extension=eml"}},
      {DialogKind::ChooseFolder, {"Choose", {}, ""}, {"--title=Choose", "--folder"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::file_dialog_arguments(c.kind, c.request), c.expected);
    const auto back = platform::parse_file_dialog_arguments(c.expected);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(back->kind, c.kind);
    EXPECT_EQ(back->request, c.request);
  }
  const std::pair<Strings, std::string> refused[] = {
      {{"--title=x"}, "no kind of dialog given (--open, --open-multiple, --save or --folder)"},
      {{"--save", "--open"}, "more than one kind of dialog: --open"},
      {{"--save", "--extension=eml"}, "an extension before any filter: --extension=eml"},
      {{"--save", "--display=:9"}, "unknown argument: --display=:9"},
  };
  for (const auto& [arguments, error] : refused) {
    const auto parsed = platform::parse_file_dialog_arguments(arguments);
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error(), error);
  }
}

platform::ProcessOutput finished(int code, std::string out, std::string err = "") {
  platform::ProcessOutput o;
  o.exit_code = code;
  o.standard_output = std::move(out);
  o.standard_error = std::move(err);
  return o;
}

TEST(FileDialogProgram, AnswerGivesFilterAndPathsCancelOrError) {
  using Answer = platform::DialogAnswer;
  // Paths may hold line feeds and any byte but NUL.
  const Answer answers[] = {{{"/cases/a b|c\nd.nsf"}, 2}, {{"/x/1.nsf", "/x/2.nsf"}, std::nullopt}, {{"/y"}, 0}};
  for (const Answer& answer : answers) {
    const auto read = platform::parse_file_dialog_output(finished(0, platform::file_dialog_output(answer)));
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(*read, answer);
  }
  EXPECT_EQ(platform::file_dialog_output({{"/a"}, 3}), std::string("3\0/a\0", 5));

  const auto cancelled = platform::parse_file_dialog_output(finished(1, ""));
  ASSERT_TRUE(cancelled.ok());
  EXPECT_EQ(*cancelled, Answer{});
  const std::pair<platform::ProcessOutput, std::string> failures[] = {
      {finished(2, "", "tarnwick-file-dialog: cannot open the display\n"),
       "file dialog failed (exit status 2: tarnwick-file-dialog: cannot open the display)"},
      {finished(0, ""), "file dialog failed (its answer has no filter field)"},
      {finished(0, std::string("x1\0/a\0", 6)), "file dialog failed (its answer names no filter position)"},
      {finished(0, std::string("1\0/a", 4)), "file dialog failed (its answer ends inside a path)"},
  };
  for (const auto& [output, error] : failures) {
    const auto read = platform::parse_file_dialog_output(output);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error(), error);
  }
  platform::ProcessOutput killed = finished(-1, "");
  killed.signal = 9;
  EXPECT_EQ(platform::parse_file_dialog_output(killed).error(), "file dialog failed (ended by signal 9)");
}

// A name typed without an extension takes the chosen filter's first one; a typed extension wins.
TEST(FileDialogProgram, SaveNameTakesTheChosenFiltersExtension) {
  struct Case {
    std::filesystem::path typed;
    std::optional<std::size_t> filter;
    std::filesystem::path expected;
  };
  const Case cases[] = {
      {"/out/case", 2, "/out/case.eml"},
      {"/out/case", 1, "/out/case.jsonl"},
      {"/out/case.json", 2, "/out/case.json"},
      {"/out/case.EML", 0, "/out/case.EML"},
      {"/out/v1.2/case", 0, "/out/v1.2/case.pst"},
      {"/out/.hidden", 2, "/out/.hidden.eml"},
      {"/out/case", 3, "/out/case"},          // "*" names no extension
      {"/out/case", std::nullopt, "/out/case"},
      {"/out/case", 9, "/out/case"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::with_filter_extension(c.typed, kExport, c.filter), c.expected) << c.typed;
  }
}

// Picking another filter swaps the extension the dialog suggested for the filter's own; a name the
// examiner gave another extension, or none, stays as typed.
TEST(FileDialogProgram, PickedFilterReplacesOnlyTheSuggestedExtension) {
  struct Case {
    std::string name;
    std::string suggested;
    std::size_t filter;
    std::string expected;
  };
  const Case cases[] = {
      {"discuss.pst", "pst", 2, "discuss.eml"},
      {"renamed.pst", "pst", 1, "renamed.jsonl"},     // the first of the filter's extensions
      {"v1.2.pst", "pst", 2, "v1.2.eml"},             // only the last extension is the suggested one
      {"discuss.pst", "pst", 3, "discuss.pst"},       // "*" names no extension
      {"discuss.pst", "pst", 0, "discuss.pst"},
      {"case.jsonl", "pst", 2, "case.jsonl"},         // typed by the examiner
      {"case.PST", "pst", 2, "case.PST"},             // typed: the dialog suggested lower case
      {"case", "pst", 2, "case"},
      {"pst", "pst", 2, "pst"},                       // a name without a dot has no extension
      {".pst", "pst", 2, ".pst"},                     // nor has a hidden file's name
      {"discuss.pst", "", 2, "discuss.pst"},          // nothing was suggested
      {"d\xC3\xA9j\xC3\xA0.pst", "pst", 2, "d\xC3\xA9j\xC3\xA0.eml"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::name_for_filter(c.name, c.suggested, kExport.filters[c.filter]), c.expected)
        << c.name << " / " << kExport.filters[c.filter].name;
  }
}

// The dialogs start the program by its path with the argument vector, read its answer and give a
// save dialog's bare name the chosen filter's extension.
TEST(FileDialogProgram, RunsTheProgramAndReadsItsAnswer) {
  auto dir = platform::create_private_temp_dir("tarnwick-dialog-");
  ASSERT_TRUE(dir.ok());
  const std::filesystem::path program = *dir / "dialog";
  {
    std::ofstream script(program);
    // Keeps its arguments, prints the prepared answer and exits with the prepared status.
    script << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\ncat \"$0.answer\"\nexit \"$(cat \"$0.status\")\"\n";
  }
  ::chmod(program.c_str(), 0700);
  const auto prepare = [&](int status, const platform::DialogAnswer& answer) {
    std::ofstream(program.string() + ".status") << status;
    std::ofstream(program.string() + ".answer", std::ios::binary) << platform::file_dialog_output(answer);
  };
  const auto dialogs = platform::make_file_dialogs(program);

  prepare(0, {{"/out/$(id); x"}, 2});
  auto saved = dialogs->save_file(kExport);
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(*saved, std::filesystem::path("/out/$(id); x.eml"));
  std::string arguments;
  std::getline(std::ifstream(program.string() + ".args"), arguments, '\0');
  EXPECT_EQ(arguments, "--title=Export documents (extension picks the format)\n--save\n--name=case.pst\n"
                       "--filter=Outlook PST\n--extension=pst\n--filter=JSON Lines\n--extension=jsonl\n"
                       "--extension=json\n--filter=One EML per note (folder)\n--extension=eml\n"
                       "--filter=Everything\n--extension=*\n");

  prepare(0, {{"/out/case.json"}, 2});
  EXPECT_EQ(*dialogs->save_file(kExport), std::filesystem::path("/out/case.json"));
  // An open dialog yields the path as chosen, whatever the filter.
  prepare(0, {{"/cases/a"}, 0});
  EXPECT_EQ(*dialogs->open_file(kNotes), std::filesystem::path("/cases/a"));
  prepare(0, {{"/cases/a", "/cases/b"}, 0});
  EXPECT_EQ(*dialogs->open_files(kNotes), (std::vector<std::filesystem::path>{"/cases/a", "/cases/b"}));
  prepare(1, {});
  auto cancelled = dialogs->save_file(kExport);
  ASSERT_TRUE(cancelled.ok());
  EXPECT_FALSE(cancelled->has_value());

  auto missing = platform::make_file_dialogs(*dir / "absent")->choose_folder({"Choose", {}, ""});
  EXPECT_FALSE(missing.ok());
  std::filesystem::remove_all(*dir);
}

TEST(DropInbox, KeepsOrderAndMarksItemsWithoutPath) {
  platform::DropInbox inbox;
  const char* first[] = {"", "/a.nsf"};
  const char* second[] = {nullptr, "/b.nsf"};
  inbox.receive(2, first);
  inbox.receive(2, second);
  const std::vector<platform::DroppedItem> items = inbox.take();
  ASSERT_EQ(items.size(), 4u);
  EXPECT_FALSE(items[0].path);
  EXPECT_EQ(items[1].path, std::filesystem::path("/a.nsf"));
  EXPECT_FALSE(items[2].path);
  EXPECT_EQ(items[3].path, std::filesystem::path("/b.nsf"));
  EXPECT_TRUE(inbox.take().empty());
}

}  // namespace
