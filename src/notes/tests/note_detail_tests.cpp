#include "notes/note_detail.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

nsf::Item item_of(std::vector<std::uint8_t>& storage, std::uint16_t flags = 0) { return {storage, 0, flags}; }

TEST(NoteDetail, TextRuleSetsAsideOnlyAKnownTypeWord) {
  struct Case {
    std::vector<std::uint8_t> value;
    std::uint16_t flags;
    bool text;
  };
  std::vector<Case> cases = {
      {{0x00, 0x05, 'H', 'i'}, 0, true},          // type word 0x0500 then text
      {{0x00, 0x05}, 0, false},                   // the type word alone
      {{0x00, 0x05, 'H', 'i'}, 0x08, false},      // flag 0x08: every byte is tested, 0x00 is not text
      {{'a', 'b', '\t', '\r', '\n'}, 0, true},    // no known type word: all bytes tested
      {{0x00, 0x04, 'x', 0x7F}, 0, false},        // DEL is not printable
      {{}, 0, false},
  };
  for (Case& c : cases) {
    EXPECT_EQ(notes::is_text_value(item_of(c.value, c.flags)), c.text) << c.value.size() << "/" << c.flags;
  }
}

TEST(NoteDetail, AbsentItemsGroupedByReasonWithAtMostTenNames) {
  std::vector<notes::AbsentItemRow> rows;
  for (int i = 0; i < 12; ++i) rows.push_back({"F" + std::to_string(i), 0});
  rows.push_back({"Body", 1});
  rows.push_back({"0x0042", 2});
  const std::vector<notes::AbsentLine> lines = notes::describe_absent_items(rows);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].text, "no value stored (12): F0, F1, F2, F3, F4, F5, F6, F7, F8, F9 and 2 more");
  EXPECT_EQ(lines[1].text, "unexplained (1): 0x0042");
  EXPECT_TRUE(lines[1].unexplained);
  EXPECT_EQ(lines[2].text, "value is in the non-summary object (1): Body");

  const std::vector<std::string> names = {"Subject", ""};
  const std::vector<nsf::AbsentItem> absent = {{0, 0, nsf::AbsentItem::Reason::Placeholder},
                                               {1, 0, nsf::AbsentItem::Reason::SummaryPastEnd},
                                               {0x1234, 0, nsf::AbsentItem::Reason::NonSummaryUnread}};
  const std::vector<notes::AbsentItemRow> named = notes::name_absent_items(absent, names);
  ASSERT_EQ(named.size(), 3u);
  EXPECT_EQ(named[0].name, "Subject");
  EXPECT_EQ(named[1].name, "0x0001");
  EXPECT_EQ(named[2].name, "0x1234");
  EXPECT_EQ(named[2].reason, 1);
}

TEST(NoteDetail, HeaderFactsAndBodyModel) {
  struct Case {
    std::uint16_t note_class;
    std::string heading;
    std::string class_row;
  };
  const std::vector<Case> cases = {{0x0001, "DOCUMENT NOTE", "Document (0x0001)"},
                                   {0x8004, "SPECIAL NOTE", "Special (0x8004)"},
                                   {0x0000, "SPECIAL NOTE", "Special (0x0000)"}};
  for (const Case& c : cases) {
    nsf::NoteHeader note;
    note.note_class = c.note_class;
    note.note_id = 0x1A;
    note.file_offset = 0x5786C;
    const notes::NoteDetail detail = notes::build_note_detail({note, {}, {}, {}, std::nullopt, {}});
    EXPECT_EQ(detail.heading, c.heading);
    EXPECT_EQ(detail.facts.at(2).value, c.class_row);
    EXPECT_EQ(detail.facts.at(3).value, "(not in record)");  // the short header form has no created time
    EXPECT_EQ(detail.facts.at(6).value, "0x5786C");
    EXPECT_EQ(detail.facts.size(), 7u);  // no Non-summary row for a size of 0
    EXPECT_EQ(detail.auth_findings.at(0).title, "No internet headers on this note");
  }

  nsf::NoteHeader note;
  nsf::NoteBody blank{" \n\t ", {}, {{"a.txt", {}, true}}};
  notes::NoteDetail detail = notes::build_note_detail({note, {}, {}, {}, blank, {}});
  EXPECT_FALSE(detail.body_text_shown);
  EXPECT_EQ(detail.body->attachments.size(), 1u);

  nsf::NoteBody body{"Pay \u202Ehere: https://evil.test/x.", {}, {}};
  detail = notes::build_note_detail({note, {}, {}, {}, body, {}});
  EXPECT_TRUE(detail.body_text_shown);
  EXPECT_EQ(notes::describe_hidden_counts(detail.marked_body.counts), "1 bidirectional control");
  EXPECT_EQ(detail.remote_references, std::vector<std::string>{"https://evil.test/x"});
}

// A phishing mail's HTML part kept as the body text: every check that fires is listed once, most
// severe first and by title within a severity, whatever order the checks ran in.
TEST(NoteDetail, BodyStaticAnalysisFindingsInDisplayOrder) {
  const std::string html = R"html(<html><head>
<meta http-equiv="refresh" content="30;url=https://login.example-payroll.test/">
<script type="text/javascript">var p = atob("aHR0cHM6Ly9ldmlsLnRlc3Q="); eval(p);</script>
</head><body onload="track()">
<p>Dear colleague,</p><p>Your mailbox quota is full. Confirm your password below to keep receiving mail.</p>
<form action="https://login.example-payroll.test/collect" method="post">
<input type="text" name="user"><input type="password" name="pass"><input type="submit" value="Confirm">
</form>
<a href="javascript:void(0)" onclick="go()">Unsubscribe</a>
</body></html>)html";
  nsf::NoteHeader note;
  const notes::NoteDetail detail = notes::build_note_detail({note, {}, {}, {}, nsf::NoteBody{html, {}, {}}, {}});
  std::vector<std::string> lines;
  for (const shared::Finding& finding : detail.body_findings) lines.push_back(shared::finding_line(finding));
  const std::vector<std::string> expected = {
      "[CRITICAL] Executable script in the body - A <script> element is present; it would run when the body is "
      "rendered.",
      "[CRITICAL] Password field in the body - A password input inside a message body is a credential-harvesting "
      "construct.",
      "[CRITICAL] Script or data URL - Contains a javascript: URL, which executes in the client's context.",
      "[WARNING] Form in the body - A form element in a message body is worth checking: see where it submits.",
      "[WARNING] Inline event handler - Present: onload=, onclick=",
      "[WARNING] Meta refresh redirect - The body redirects on render.",
      "[WARNING] Script decoder call - Contains eval(, commonly used to hide a payload.",
      "[WARNING] Script decoder call - Contains atob(, commonly used to hide a payload.",
  };
  EXPECT_EQ(lines, expected);

  // Plain prose and a white-space-only body give no section; neither does a note without a body.
  for (const std::string text : {"Lunch at noon? The agenda is attached.", " \n\t "}) {
    const notes::NoteDetail plain = notes::build_note_detail({note, {}, {}, {}, nsf::NoteBody{text, {}, {}}, {}});
    EXPECT_TRUE(plain.body_findings.empty()) << text;
  }
  const notes::NoteDetail bodiless = notes::build_note_detail({note, {}, {}, {}, std::nullopt, {}});
  EXPECT_TRUE(bodiless.body_findings.empty());
}

}  // namespace
