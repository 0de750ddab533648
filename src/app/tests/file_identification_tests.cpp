/*
 * Checks the wording of the file identification panel without a window or a real database. Each
 * test fills an App by hand with the state that an open would leave, asks
 * describe_file_identification for the cards and flattens them into strings. Most checks then look
 * for single complete lines, so other lines may change freely, while the rejected file is compared
 * as a whole. Because the fields are set independently, a test has to keep its counts, note list
 * and summaries consistent itself.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "app/file_identification_panel.hpp"

namespace {

using app::PanelCard;
using app::PanelLine;

// Every row as "label=value" and every line as its text, card by card.
std::vector<std::string> texts(const std::vector<PanelCard>& cards) {
  std::vector<std::string> out;
  for (const PanelCard& card : cards) {
    // The "# " prefix marks a heading, so a heading cannot be mistaken for a line with the same
    // text.
    out.push_back("# " + card.heading);
    for (const PanelLine& line : card.lines) {
      // Only rows and plain lines give text. A line of another kind would be passed over, and the
      // tests would not notice it.
      if (line.kind == PanelLine::Kind::Row) out.push_back(line.label + "=" + line.text);
      if (line.kind == PanelLine::Kind::Line) out.push_back(line.text);
    }
  }
  return out;
}

// Matches a complete line, not a part of one, so a row must be given with its label, as in "Design
// notes=2".
bool has(const std::vector<std::string>& lines, const std::string& text) {
  return std::find(lines.begin(), lines.end(), text) != lines.end();
}

// Gives an App that looks as if a database with this header had been opened. The size on disk
// (1024) and the size in the header (4096) differ, so a panel showing one in place of the other
// would fail. The note list and the enumeration are left for the test to set.
app::App opened(std::uint32_t ods, std::uint16_t flags, std::optional<std::string> master_template = std::nullopt) {
  app::App app;
  app.evidence_path = "/cases/a.nsf";
  app.size_on_disk = 1024;
  app.identification = app::Identified{1024};
  nsf::FileHeader header;
  header.ods = nsf::Ods{ods};
  header.database_flags = flags;
  header.master_template = std::move(master_template);
  header.file_size = 4096;
  app.file_header = header;
  return app;
}

TEST(FileIdentification, NothingBeforeAnOpenAndTheRejectionOfAFileThatIsNotADatabase) {
  app::App app;
  // With no evidence path there are no cards at all, not even the headings.
  EXPECT_TRUE(app::describe_file_identification(app).empty());
  app.evidence_path = "/cases/x.bin";
  app.identification = app::NotIdentified{"not an NSF file: expected file-header signature 1A 00, got 50 4B"};
  // The size is "0 B" because the test sets none. The enumeration card appears even for a rejected
  // file, with its placeholder line.
  EXPECT_EQ(texts(app::describe_file_identification(app)),
            (std::vector<std::string>{"# FILE IDENTIFICATION", "Path=/cases/x.bin", "Size on disk=0 B",
                                      "\u26A0 Not an NSF: not an NSF file: expected file-header signature 1A 00, got 50 4B",
                                      "# NOTE ENUMERATION", "(no database opened yet)"}));
}

// A template is a file whose database information names its master template, at any ODS; the flags
// word's bit 0x0010 alone makes none.
TEST(FileIdentification, HeaderFileSizeAndTheKindOfDatabase) {
  struct Case {
    std::uint32_t ods;
    std::uint16_t flags;
    std::optional<std::string> master_template;
    std::string size;
    std::string kind;
    std::string message;
  };
  // The header holds 4096 in each case, but its unit depends on the ODS: at 20 it is read as bytes
  // and gives 4.0 KB, while at 43 it counts 256-byte units, and 4096 x 256 = 1,048,576 bytes gives
  // 1.0 MB. The last case has the flag bit but no master template, so it stays a database and gets
  // the warning instead of the template message.
  const std::vector<Case> cases = {
      {43, 0, "StdNotebook", "1.0 MB", "Template \"StdNotebook\" (.ntf semantics; design-only, no documents)",
       "\u25CF Design-only template \"StdNotebook\": 2 design notes, no documents.\n   That is expected for a .ntf - a "
       "template carries forms and\n   views, not mail. Untick \"Documents only\" to browse them."},
      {20, 0, "Session Billing", "4.0 KB", "Template \"Session Billing\" (.ntf semantics; design-only, no documents)",
       "\u25CF Design-only template \"Session Billing\": 2 design notes, no documents.\n   That is expected for a .ntf - "
       "a template carries forms and\n   views, not mail. Untick \"Documents only\" to browse them."},
      {43, 0x0010, std::nullopt, "1.0 MB", "Database (.nsf semantics; may contain documents)",
       "\u26A0 2 notes resolved but none carry the DOCUMENT class.\n   Untick \"Documents only\" in the list to browse "
       "them."},
  };
  for (const Case& c : cases) {
    app::App app = opened(c.ods, c.flags, c.master_template);
    std::vector<nsf::NoteHeader> notes(2);
    // Neither class is a document, which is what leads to the "no documents" messages. The design
    // note count below has to match these two notes.
    notes[0].note_class = 0x0004;
    notes[1].note_class = 0x0008;
    app.note_list = std::make_shared<const std::vector<nsf::NoteHeader>>(notes);
    app.design_note_count = 2;
    app.enumeration = notes::EnumerationSummary{2, 0, 0, 2};
    const std::vector<std::string> lines = texts(app::describe_file_identification(app));
    EXPECT_TRUE(has(lines, "File size (header)=" + c.size)) << c.ods;
    EXPECT_TRUE(has(lines, "Kind=" + c.kind)) << c.ods;
    EXPECT_TRUE(has(lines, c.flags == 0 ? "Database flags=0x0000" : "Database flags=0x0010")) << c.ods;
    EXPECT_TRUE(has(lines, "Design notes=2")) << c.ods;
    EXPECT_TRUE(has(lines, c.message)) << c.ods;
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    // The remark is expected for ODS 20 and must be absent for 43.
    EXPECT_EQ(std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("\u26A0 Notes 4", 0) == 0; }),
              c.ods <= 40);
  }
}

TEST(FileIdentification, WithheldSignaturesInAscendingOrderWithTheStoredObjectRemark) {
  app::App app = opened(43, 0);
  app.note_list = std::make_shared<const std::vector<nsf::NoteHeader>>(1);
  app.enumeration = notes::EnumerationSummary{1, 4, 0, 5};
  app.withheld_census = {0, 0, 4};
  // The counts add up to the 4 withheld entries (3 + 1). The larger signature is given first,
  // while the expected text starts with the smaller one.
  app.records_by_signature = {{0x001B, 3}, {0x0001, 1}};
  const std::vector<std::string> lines = texts(app::describe_file_identification(app));
  EXPECT_TRUE(has(lines, "   of those non-note targets: 1 at signature 0x0001, 3 at signature 0x001B (stored objects, "
                         "e.g. attachments). A signature of 0x0004 would mean a note record this build could not read; "
                         "anything else was never a note."));
  // Entries that were never notes are reported apart from unreadable notes, so four unresolved
  // entries still go with zero unreadable records.
  EXPECT_TRUE(has(lines, "\u2022 0 unreadable note records - no evidence was missed"));
  EXPECT_TRUE(has(lines, "Unresolved entries=4"));
}

TEST(FileIdentification, DiagnosisOfAFileThatDidNotOpen) {
  app::App app = opened(43, 0);
  // The helper always supplies a header, so it has to be taken away again to stand for a file
  // whose header could not be read.
  app.file_header.reset();
  app.open_failure = "Database::open failed: file too short: 100 bytes available, 134 required";
  nsf::OpenDiagnosis diagnosis;
  diagnosis.checks = {{"File size", "104857600 bytes.", nsf::CheckVerdict::Present},
                      {"Database header", "TooShort", nsf::CheckVerdict::Damaged},
                      {"Bucket descriptor block", "none", nsf::CheckVerdict::NotReached}};
  // The file is 100 MiB, more than the 64 MiB (67,108,864 bytes) that the census covers. The
  // message must therefore give the capped amount as censused, not the file's length.
  diagnosis.file_length = 104'857'600;
  diagnosis.census_capped = true;
  app.open_diagnosis = diagnosis;
  const std::vector<std::string> lines = texts(app::describe_file_identification(app));
  // The verdict comes first, in capitals and brackets, and NotReached is written as two words.
  EXPECT_TRUE(has(lines, "[PRESENT] File size - 104857600 bytes."));
  EXPECT_TRUE(has(lines, "[NOT REACHED] Bucket descriptor block - none"));
  EXPECT_TRUE(has(lines, "No structurally valid note record was found in the 67108864 bytes censused (capped at 67108864 "
                         "bytes). That is not proof the file holds nothing: a note whose header bytes were overwritten "
                         "would not be counted, and the census is structural only."));
}

}  // namespace
