// What each central action leaves behind: custody entries in their fixed order, the session's
// artifacts and the notices.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/central_view.hpp"
#include "app/report_view.hpp"

namespace app {
namespace {

using custody::ArtifactKind;

// Keeps only the three texts of a held entry that the tests compare. The defaulted equality lets
// whole lists be compared at once, so an added, dropped or reordered entry fails. The expected
// lists are written as {action, target, detail}, and since all three are strings, reordering the
// members would still compile but mix up their meaning.
struct Entry {
  std::string action, target, detail;
  bool operator==(const Entry&) const = default;
};

// Entries stay held while the log is bound to no evidence, which lets the test read them back.
std::vector<Entry> entries(const App& app) {
  std::vector<Entry> out;
  for (const custody::HeldEntry& held : app.custody.held_entries) out.push_back({held.action, held.target, held.detail});
  return out;
}

// Reduces the artifact list to its kinds in list order, repeats included, so one comparison checks
// both how many artifacts were added and in what order.
std::vector<ArtifactKind> kinds(const App& app) {
  std::vector<ArtifactKind> out;
  for (const SessionArtifact& artifact : app.session_artifacts) out.push_back(artifact.kind);
  return out;
}

TEST(CentralActions, AnEmptyActionRecordsNothing) {
  App app;
  carry_out_central_actions(app, {});
  EXPECT_TRUE(app.custody.held_entries.empty());
  EXPECT_TRUE(app.session_artifacts.empty());
  EXPECT_FALSE(app.info_notice);
  EXPECT_FALSE(app.warning_notice);
}

TEST(CentralActions, SavedAttachmentsAndTheirManifestInListOrder) {
  App app;
  CentralAction action;
  // All four paths arrive in one list with nothing marking the manifest. It is recorded under the
  // same SAVE_ATTACHMENT action as the rest, and only its artifact kind differs.
  action.saved_attachments = {"/out/a.pdf", "/out/b.png", "/out/c.zip", "/out/attachments.sha256.csv"};
  carry_out_central_actions(app, action);
  EXPECT_EQ(entries(app), (std::vector<Entry>{{"SAVE_ATTACHMENT", "/out/a.pdf", ""},
                                              {"SAVE_ATTACHMENT", "/out/b.png", ""},
                                              {"SAVE_ATTACHMENT", "/out/c.zip", ""},
                                              {"SAVE_ATTACHMENT", "/out/attachments.sha256.csv", ""}}));
  EXPECT_EQ(kinds(app), (std::vector<ArtifactKind>{ArtifactKind::Attachment, ArtifactKind::Attachment,
                                                   ArtifactKind::Attachment, ArtifactKind::AttachmentManifest}));
}

TEST(CentralActions, TheSamePathSavedTwiceIsRecordedTwiceAndListedOnce) {
  App app;
  CentralAction action;
  action.saved_attachments = {"/out/a.pdf"};
  carry_out_central_actions(app, action);
  // The doubled slash is another spelling of the same file, so comparing the paths as plain text
  // would list it twice.
  action.saved_attachments = {"/out//a.pdf"};
  carry_out_central_actions(app, action);
  // The custody log counts acts and the artifact list counts files: two saves give two entries but
  // one artifact.
  EXPECT_EQ(app.custody.held_entries.size(), 2u);
  // Asserted rather than expected, because the next line indexes the first element and must not
  // run on an empty list.
  ASSERT_EQ(app.session_artifacts.size(), 1u);
  EXPECT_EQ(app.session_artifacts[0].path, "/out/a.pdf");
}

TEST(CentralActions, ReportsNameTheirFormAndListTheSidecar) {
  struct Case {
    const char* path;
    const char* detail;
  };
  // The extension decides the form in any letter case, so "Report.PDF" is a PDF report. A path
  // with no extension is described as HTML.
  for (const Case& c : {Case{"/r/report.html", "HTML report + SHA-256 sidecar"},
                        Case{"/r/Report.PDF", "PDF report + SHA-256 sidecar"},
                        Case{"/r/report", "HTML report + SHA-256 sidecar"}}) {
    // Each case needs a fresh App, since entries and artifacts accumulate and a reused one would
    // fail the exact lists below.
    App app;
    CentralAction action;
    action.report = ExportWritten{c.path};
    carry_out_central_actions(app, action);
    EXPECT_EQ(entries(app), (std::vector<Entry>{{"REPORT", c.path, c.detail}}));
    ASSERT_EQ(app.session_artifacts.size(), 2u);
    // The suffix is added to the whole file name and does not replace the extension:
    // "/r/report.html" gives "/r/report.html.sha256", and "/r/report" gives "/r/report.sha256".
    EXPECT_EQ(app.session_artifacts[1].path, std::string(c.path) + ".sha256");
    // The report comes before its sidecar, which has no kind of its own and is filed as an
    // AttachmentManifest.
    EXPECT_EQ(kinds(app), (std::vector<ArtifactKind>{ArtifactKind::Report, ArtifactKind::AttachmentManifest}));
  }
}

TEST(CentralActions, EverySlotInItsOrder) {
  App app;
  CentralAction action;
  // The slots are filled here in exactly the reverse of the order in which their entries are
  // expected, from the note export first to the report last. The order of the entries belongs to
  // carry_out_central_actions and does not depend on how the caller filled the action.
  action.note_export = NoteExportWritten{"/n/note.eml", "EML", {}};
  action.container_written = "/c/case.zip";
  action.timeline_csv = ExportWritten{"/t/timeline.csv"};
  action.findings_export = ExportFailed{"write findings: disk full"};
  action.yara_scan = "12 targets, 2 with hits";
  action.cross_search_export = ExportWritten{"/x/cross.csv"};
  action.carve_export = ExportWritten{"/v/carved.csv"};
  action.records_export = ExportFailed{"records: no space"};
  action.custody_csv_export = ExportWritten{"/l/log.csv"};
  action.timeline_filter = TimelineFilterApplied{"2021-03", 17};
  action.report = ExportFailed{"render: no notes"};
  carry_out_central_actions(app, action);
  // A written file puts its path in the target and a fixed description in the detail. A failure
  // changes the action name, leaves the target empty and keeps its message as the detail. The
  // filter uses its label "2021-03" as the target, and the scan has only its summary.
  EXPECT_EQ(entries(app),
            (std::vector<Entry>{{"REPORT_FAILED", "", "render: no notes"},
                                {"TIMELINE_FILTER", "2021-03", "17 notes"},
                                {"CUSTODY_LOG_EXPORT", "/l/log.csv", "CSV filing copy of the custody log"},
                                {"RECORDS_EXPORT_FAILED", "", "records: no space"},
                                {"CARVE_EXPORT", "/v/carved.csv", "carved note CANDIDATES, not verified notes"},
                                {"CROSS_SEARCH_EXPORT", "/x/cross.csv", "cross-database findings"},
                                {"YARA_SCAN", "", "12 targets, 2 with hits"},
                                {"FINDINGS_EXPORT_FAILED", "", "write findings: disk full"},
                                {"TIMELINE_CSV", "/t/timeline.csv", "histogram exhibit"},
                                {"CONTAINER", "/c/case.zip", "verifiable export container written"},
                                {"EXPORT_EML", "/n/note.eml", "single note, EML"}}));
  // Failures and the container add no artifact.
  EXPECT_EQ(kinds(app), (std::vector<ArtifactKind>{ArtifactKind::Report, ArtifactKind::Report, ArtifactKind::Report,
                                                   ArtifactKind::Report, ArtifactKind::NoteExport}));
  // The filter, the container and the note save each set the same info notice, so only the text of
  // the note save, which is handled last, remains.
  EXPECT_EQ(app.info_notice, "Saved /n/note.eml");
}

TEST(CentralActions, NoticesOfTheFilterAndTheContainer) {
  App app;
  CentralAction action;
  action.timeline_filter = TimelineFilterApplied{"Week 2021-W07", 4};
  carry_out_central_actions(app, action);
  EXPECT_EQ(app.info_notice, "Note list filtered to Week 2021-W07 (4 notes)");
  // Resetting the action empties the filter slot. Otherwise the second call would apply the filter
  // again, as the App is the same one and only the action says what to do.
  action = {};
  action.container_written = "/c/case.zip";
  carry_out_central_actions(app, action);
  EXPECT_EQ(app.info_notice, "Container written to /c/case.zip");
}

TEST(CentralActions, SingleNoteSaves) {
  App app;
  CentralAction action;
  // The third member names the streams that could not be written. The file itself exists, so this
  // is still a NoteExportWritten and not an ExportFailed.
  action.note_export = NoteExportWritten{"/n/note.msg", "MSG", {"__substg1.0_1000001F", "__attach_version1.0_#00000000"}};
  carry_out_central_actions(app, action);
  // A partial save keeps the normal EXPORT_MSG action. The number of failed streams and their
  // names, joined by "; ", go into the detail, so the log itself shows what the file lacks.
  EXPECT_EQ(entries(app), (std::vector<Entry>{{"EXPORT_MSG", "/n/note.msg",
                                               "single note, MSG, 2 streams failed: __substg1.0_1000001F; "
                                               "__attach_version1.0_#00000000"}}));
  EXPECT_EQ(app.warning_notice, "Saved /n/note.msg but 2 streams could not be written: __substg1.0_1000001F; "
                                "__attach_version1.0_#00000000");
  // A partial save raises the warning in place of the usual "Saved" notice, not in addition to it.
  EXPECT_FALSE(app.info_notice);

  // A second App keeps the entry and the warning of the partial save out of the checks on the
  // failed one.
  App failed;
  action = {};
  action.note_export = ExportFailed{"write /n/x.eml: Permission denied"};
  carry_out_central_actions(failed, action);
  // The action carries no format, unlike EXPORT_MSG above, because a failure brings only its
  // message.
  EXPECT_EQ(entries(failed), (std::vector<Entry>{{"EXPORT_NOTE_FAILED", "", "write /n/x.eml: Permission denied"}}));
  EXPECT_EQ(failed.warning_notice, "Note export failed: write /n/x.eml: Permission denied");
  EXPECT_TRUE(failed.session_artifacts.empty());
}

TEST(CentralActions, PathsThatAreNotTextAreShownWithReplacementCharacters) {
  App app;
  CentralAction action;
  // The byte FF never occurs in valid UTF-8, so this path cannot be shown as it stands.
  action.carve_export = ExportWritten{std::filesystem::path(std::string("/v/\xff.csv"))};
  carry_out_central_actions(app, action);
  ASSERT_EQ(app.custody.held_entries.size(), 1u);
  // The one bad byte becomes U+FFFD, which is EF BF BD in UTF-8, and the characters around it are
  // kept.
  EXPECT_EQ(app.custody.held_entries[0].target, "/v/\xEF\xBF\xBD.csv");
}

// The report's "fields not read" rows: names from the item-name table, or the id in hex beyond it or
// for an empty name; most values first, then names in byte order.
TEST(ReportViewInputs, UnreadFieldRowsNamesAndOrder) {
  // The position in this table is the name id: 0 is "Body", 1 has an empty name and 5 is "Zeta".
  // Ids from 6 upwards lie beyond it.
  const std::vector<std::string> names = {"Body", "", "Subject", "subject", "\xC3\xA9t\xC3\xA9", "Zeta"};
  struct Case {
    const char* what;
    std::map<std::uint16_t, std::uint64_t> counts;
    std::vector<std::pair<std::string, std::uint64_t>> rows;
  };
  // Ids without a usable name appear as four upper-case hex digits, so 300 becomes "0x012C". In
  // the tie case the first bytes decide: '0' (30), 'S' (53), 'Z' (5A), 's' (73), then C3. That
  // needs bytes compared as unsigned values, since as signed ones C3 would be negative and come
  // first.
  const Case cases[] = {
      {"an id beyond the table", {{300, 4}, {0, 1}}, {{"0x012C", 4}, {"Body", 1}}},
      {"an empty name", {{1, 2}}, {{"0x0001", 2}}},
      {"the largest count first", {{0, 1}, {2, 9}, {5, 3}}, {{"Subject", 9}, {"Zeta", 3}, {"Body", 1}}},
      {"ties by name in byte order", {{4, 2}, {3, 2}, {5, 2}, {2, 2}, {0xFFFF, 2}},
       {{"0xFFFF", 2}, {"Subject", 2}, {"Zeta", 2}, {"subject", 2}, {"\xC3\xA9t\xC3\xA9", 2}}},
      {"nothing unread", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AbsentItemSummary absent;
    absent.values_past_end_by_name_id = c.counts;
    std::vector<std::pair<std::string, std::uint64_t>> rows;
    for (const exports::FieldNotRead& row : unread_field_rows(absent, names)) rows.emplace_back(row.item_name, row.notes);
    EXPECT_EQ(rows, c.rows);
  }
}

}  // namespace
}  // namespace app
