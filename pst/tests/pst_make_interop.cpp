// PST files built by pst-make from JSON descriptions, read back by independent readers (pffinfo,
// lspst, readpst, pffexport) and the structural checker: every folder, subject, body, recipient
// and attachment must come back as described.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/folders.hpp"
#include "platform/process.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

fs::path env_path(const char* name) {
  const char* value = std::getenv(name);
  return fs::path(value ? value : ".");
}

class PstMakeInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = platform::create_private_temp_dir("pst-make-");
    ASSERT_TRUE(dir.ok());
    dir_ = *dir;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Builds the file from `description` and compares every reader's view of it with the description.
  void expect_readers_agree(const json& description) {
    const fs::path json_path = dir_ / "description.json";
    std::ofstream(json_path) << description.dump();
    const fs::path pst = dir_ / "out.pst";
    auto made = platform::run_process({(env_path("TARNWICK_BIN_DIR") / "pst-make").string(),
                                       {json_path.string(), pst.string()}, 1u << 20, std::chrono::minutes(10)});
    ASSERT_TRUE(made.ok());
    ASSERT_EQ(made->exit_code, 0) << made->standard_error;
    const fs::path work = dir_ / "work";
    fs::create_directories(work);
    const fs::path script = env_path("TARNWICK_SOURCE_DIR") / "tools" / "pst-make" / "compare_exports.py";
    auto compared = platform::run_process({"/usr/bin/python3", {script.string(), json_path.string(), pst.string(),
                                                                work.string()}, 1u << 22, std::chrono::minutes(30)});
    ASSERT_TRUE(compared.ok());
    EXPECT_EQ(compared->exit_code, 0) << compared->standard_output << compared->standard_error;
  }

  fs::path dir_;
};

json message(const std::string& subject, const std::string& body = "body") {
  return {{"subject", subject},
          {"body", body},
          {"sender_name", "Ann Sender"},
          {"sender_address", "ann@example.org"},
          {"delivery_time", 133000000000000000ull},
          {"recipients", json::array({{{"name", "Bob"}, {"address", "bob@example.org"}, {"type", 1}},
                                      {{"name", "Cy"}, {"address", "cy@example.org"}, {"type", 2}}})}};
}

TEST_F(PstMakeInterop, EmptyStore) { expect_readers_agree(json::object()); }

TEST_F(PstMakeInterop, NestedFoldersWithMessagesAtEveryLevel) {
  json deep = {{"name", "Level 3"}, {"messages", json::array({message("third")})}};
  json middle = {{"name", "Level 2"}, {"messages", json::array({message("second")})}, {"folders", json::array({deep})}};
  json description = {
      {"messages", json::array({message("top one"), message("top two")})},
      {"folders", json::array({{{"name", "Level 1"}, {"messages", json::array({message("first")})},
                                {"folders", json::array({middle, {{"name", "Empty sibling"}}})}},
                               {{"name", "Deleted Items"}, {"messages", json::array({message("deleted")})}}})}};
  expect_readers_agree(description);
}

TEST_F(PstMakeInterop, MessagesWithNoneOneAndManyAttachments) {
  json many = message("twenty-five attachments");
  many["attachments"] = json::array();
  for (int i = 0; i < 25; ++i) {
    many["attachments"].push_back({{"name", "part" + std::to_string(i) + ".bin"}, {"size", 100 + 997 * i}, {"seed", i}});
  }
  json one = message("one attachment");
  one["attachments"] = json::array({{{"name", "report.pdf"}, {"size", 7001}, {"seed", 9}}});
  json empty_data = message("empty attachment");
  empty_data["attachments"] = json::array({{{"name", "nothing.txt"}, {"text", ""}}});
  json html = message("html body");
  html["html_body"] = "<html><body><p>Hello</p></body></html>";
  expect_readers_agree({{"folders", json::array({{{"name", "Attachments"},
                                                   {"messages", json::array({message("no attachment"), one, many,
                                                                             empty_data, html})}}})}});
}

TEST_F(PstMakeInterop, AttachmentOfNineMegabytes) {
  json m = message("large attachment");
  m["attachments"] = json::array({{{"name", "large.bin"}, {"size", 9 * 1024 * 1024}, {"seed", 5}}});
  expect_readers_agree({{"messages", json::array({m})}});
}

TEST_F(PstMakeInterop, LongTextsMoveOutOfTheHeap) {
  json subject_row = message(std::string(1800, 'S') + " long subject");  // over 3,580 bytes as UTF-16
  json subject_node = message(std::string(4000, 'T'));                    // over 7,000 bytes as UTF-16
  json sender = message("long sender");
  sender["sender_name"] = std::string(5000, 'N');
  sender["sender_address"] = std::string(4000, 'a') + "@example.org";
  json recipient = message("long recipient");
  recipient["recipients"] = json::array({{{"name", std::string(3000, 'R')}, {"address", "r@example.org"}, {"type", 1}}});
  json body = message("long body", std::string(200000, 'b'));
  expect_readers_agree({{"messages", json::array({subject_row, subject_node, sender, recipient, body})}});
}

TEST_F(PstMakeInterop, TextOutsideTheBasicMultilingualPlane) {
  json m = message("Emoji \xF0\x9F\x98\x80 clef \xF0\x9D\x84\x9E", "Body \xF0\x9F\x98\x80 \xC3\xBC end");
  m["sender_name"] = "Zo\xC3\xAB \xF0\x9F\x8C\x8D";
  m["recipients"][0]["name"] = "B\xC3\xB8" "b \xF0\x9F\x90\x9D";
  m["attachments"] = json::array({{{"name", "\xF0\x9F\x93\x8E-note.txt"}, {"text", "clip \xF0\x9F\x93\x8E"}}});
  m["html_body"] = "<p>\xF0\x9F\x98\x80</p>";
  expect_readers_agree({{"folders", json::array({{{"name", "Astral \xF0\x9F\x8C\x8C"}, {"messages", json::array({m})}}})}});
}

TEST_F(PstMakeInterop, FolderOfThirtyThousandMessages) {
  json messages = json::array();
  for (int i = 0; i < 30000; ++i) {
    json m = {{"subject", "Bulk message " + std::to_string(i)}, {"body", "Body of message " + std::to_string(i)}};
    if (i % 100 == 0) m["recipients"] = json::array({{{"name", "R"}, {"address", "r@example.org"}, {"type", 1}}});
    messages.push_back(std::move(m));
  }
  expect_readers_agree({{"folders", json::array({{{"name", "Bulk"}, {"messages", messages}}})}});
}

}  // namespace
