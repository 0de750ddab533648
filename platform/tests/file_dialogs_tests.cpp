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

TEST(ZenityDialogs, ArgumentsForEachKind) {
  const std::string notes = "--file-filter=Notes databases | *.nsf *.NSF *.ntf *.NTF *.nsg *.NSG *.box *.BOX";
  const std::string all = "--file-filter=All files | *";
  struct Case {
    DialogKind kind;
    DialogRequest request;
    Strings expected;
  };
  const Case cases[] = {
      {DialogKind::OpenFile, kNotes, {"--file-selection", "--title=Open", notes, all}},
      {DialogKind::OpenFiles, kNotes, {"--file-selection", "--title=Open", "--multiple", "--separator=\x1f", notes, all}},
      {DialogKind::SaveFile, {"Save note", {}, "note 1.eml"},
       {"--file-selection", "--title=Save note", "--save", "--confirm-overwrite", "--filename=note 1.eml"}},
      {DialogKind::ChooseFolder, {"Choose", {}, ""}, {"--file-selection", "--title=Choose", "--directory"}},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::zenity_arguments(c.kind, c.request), c.expected);
}

TEST(ZenityDialogs, OutputGivesPathsCancelOrError) {
  auto run = [](int code, std::string out, std::string err = "") {
    platform::ProcessOutput o;
    o.exit_code = code;
    o.standard_output = std::move(out);
    o.standard_error = std::move(err);
    return platform::parse_zenity_output(o);
  };
  auto one = run(0, "/cases/a b|c.nsf\n");
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(*one, (std::vector<std::filesystem::path>{"/cases/a b|c.nsf"}));
  auto many = run(0, "/x/1.nsf\x1f/x/2.nsf\n");
  ASSERT_TRUE(many.ok());
  EXPECT_EQ(*many, (std::vector<std::filesystem::path>{"/x/1.nsf", "/x/2.nsf"}));
  auto cancelled = run(1, "");
  ASSERT_TRUE(cancelled.ok());
  EXPECT_TRUE(cancelled->empty());
  auto broken = run(255, "", "cannot open display\n");
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error(), "file dialog failed (exit status 255: cannot open display)");
}

// The dialogs start the program by its path with the argument vector and read its answer.
TEST(ZenityDialogs, RunsTheProgramAndReadsItsAnswer) {
  auto dir = platform::create_private_temp_dir("tarnwick-dialog-");
  ASSERT_TRUE(dir.ok());
  const std::filesystem::path program = *dir / "zenity";
  {
    std::ofstream script(program);
    // Answers with its last argument (the proposed file name) when saving, else cancels.
    script << "#!/bin/sh\nfor a; do last=$a; done\n"
              "case \"$*\" in *--save*) printf '%s\\n' \"${last#--filename=}\"; exit 0;; esac\nexit 1\n";
  }
  ::chmod(program.c_str(), 0700);
  auto dialogs = platform::make_zenity_file_dialogs(program);
  auto saved = dialogs->save_file({"Save", {}, "/out/$(id); x.eml"});
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(*saved, std::filesystem::path("/out/$(id); x.eml"));
  auto opened = dialogs->open_file(kNotes);
  ASSERT_TRUE(opened.ok());
  EXPECT_FALSE(opened->has_value());
  auto missing = platform::make_zenity_file_dialogs(*dir / "absent")->choose_folder({"Choose", {}, ""});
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
