#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

#include "shared/file_io.hpp"
#include "shared/marks.hpp"
#include "support/temp_env.hpp"

namespace {

using namespace shared;

const std::string hash = std::string(64, 'a');

MarksState state_for(std::set<std::string> unids) {
  MarksState s;
  s.evidence_sha256 = hash;
  s.source_path = "/evidence/mail.nsf";
  s.marked_unids = std::move(unids);
  return s;
}

TEST(Marks, SaveWritesThePrettyFileInByteOrderAndLoadReadsItBack) {
  test_support::ScratchHome home;
  MarksState s = state_for({"BBBB", "AAAA", "aaaa"});
  save_marks(s);
  EXPECT_FALSE(s.status.has_value());
  const auto path = home.app_data() / "nsf-marks" / (hash + ".json");
  const std::string text = *read_whole_file(path, 1 << 20);
  const std::string head = "{\n  \"source_sha256\": \"" + hash +
                           "\",\n  \"source_path\": \"/evidence/mail.nsf\",\n  \"marked_unids\": [\n"
                           "    \"AAAA\",\n    \"BBBB\",\n    \"aaaa\"\n  ],\n  \"updated_utc\": \"";
  EXPECT_EQ(text.substr(0, head.size()), head);
  EXPECT_EQ(text.back(), '}');
  EXPECT_FALSE(std::filesystem::exists(path.string() + ".tmp"));

  MarksState loaded = state_for({});
  load_marks(loaded);
  EXPECT_EQ(loaded.marked_unids, (std::set<std::string>{"AAAA", "BBBB", "aaaa"}));

  MarksState emptied = state_for({});
  save_marks(emptied);
  EXPECT_NE(read_whole_file(path, 1 << 20)->find("\"marked_unids\": [],"), std::string::npos);
}

TEST(Marks, ParseAcceptsObjectOrFourValueArrayOnly) {
  struct Case {
    std::string text;
    bool usable;
  } cases[] = {
      {R"({"source_sha256":"x","source_path":"p","marked_unids":["A"],"updated_utc":"t"})", true},
      {R"({"updated_utc":"t","comment":"hi","marked_unids":["A"],"source_path":"p","source_sha256":"other"})", true},
      {R"(["x","p",["A"],"t"])", true},
      {R"({"source_sha256":"x","source_path":"p","marked_unids":["A"]})", false},
      {R"({"source_sha256":"x","source_sha256":"x","source_path":"p","marked_unids":[],"updated_utc":"t"})", false},
      {R"({"source_sha256":"x","source_path":"p","marked_unids":[1],"updated_utc":"t"})", false},
      {R"({"source_sha256":"x","source_path":"p","marked_unids":"A","updated_utc":"t"})", false},
      {R"(["x","p",["A"]])", false},
      {R"({"source_sha256":"x","source_path":"p","marked_unids":[],"updated_utc":"t"} x)", false},
      {"\x7b\xff", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_marks_file(c.text).ok(), c.usable) << c.text;
}

TEST(Marks, DamagedFileLoadsNothing) {
  test_support::ScratchHome home;
  std::filesystem::create_directories(home.app_data() / "nsf-marks");
  std::ofstream(home.app_data() / "nsf-marks" / (hash + ".json")) << "{\"source_sha256\": \"";
  MarksState s = state_for({});
  load_marks(s);
  EXPECT_TRUE(s.marked_unids.empty());
}

TEST(Marks, FailuresLandInTheStatusAndKeepTheMarks) {
  test_support::ScratchHome home;
  MarksState bad = state_for({"A"});
  bad.evidence_sha256 = "short";
  save_marks(bad);
  EXPECT_EQ(bad.status, "evidence hash is not a valid key");

  MarksState nothing;  // no evidence: nothing happens
  save_marks(nothing);
  EXPECT_FALSE(nothing.status.has_value());

  std::filesystem::create_directories(home.app_data());
  std::ofstream(home.app_data() / "nsf-marks") << "a file where the folder should be";
  MarksState blocked = state_for({"A"});
  save_marks(blocked);
  ASSERT_TRUE(blocked.status.has_value());
  EXPECT_EQ(blocked.status->rfind("create ", 0), 0u) << *blocked.status;
  EXPECT_EQ(blocked.marked_unids.size(), 1u);
}

struct Row {
  std::string unid;
};

TEST(Marks, ListedRowMarked) {
  const std::vector<Row> rows = {{"A"}, {"B"}};
  const std::vector<std::size_t> listed = {1, 0, 7};
  MarksState s = state_for({"B"});
  const std::span<const Row> r(rows);
  const std::span<const std::size_t> l(listed);
  EXPECT_TRUE(is_listed_row_marked(r, l, s, 0));
  EXPECT_FALSE(is_listed_row_marked(r, l, s, 1));
  EXPECT_FALSE(is_listed_row_marked(r, l, s, 2));  // row index past the rows
  EXPECT_FALSE(is_listed_row_marked(r, l, s, 3));  // position past the list
}

}  // namespace
