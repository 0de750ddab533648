// The support report text for a table of facts, the operator note's trimming, and the report
// thread's answer as the dialog takes it.

#include <gtest/gtest.h>

#include <string>

#include "support/support_report.hpp"

namespace {

using support::AttachmentCensus;
using support::SupportDialogState;

// Checks what the support report prints for a given dialog state, and when that state lets a
// report be sent. The table cases start from an empty state or from loaded_state(), change a few
// fields and compare the whole text, so a changed label, order or blank line fails. The later
// tests put one end of a channel into the dialog's hands and keep the other, playing the worker
// thread themselves. Polling then moves an answer, or the loss of its sender, into plain fields
// that the dialog can read.
constexpr std::string_view kNoDatabase =
    "RID Azorad support report\n"
    "\n"
    "File name: (withheld by the operator)\n"
    "File size: 0 bytes\n"
    "ODS: not parsed\n"
    "Database flags: -\n"
    "Database class: -\n"
    "RRV bucket size: -\n"
    "Summary bucket size: -\n"
    "Byte backing: not loaded\n"
    "Enumeration: did not run\n"
    "Note walk error: none\n"
    "OS: unknown\n"
    "\n"
    "Operator note:\n"
    "(none)\n";

// Returned by value, so each test edits its own copy. The file name is set but include_file_name
// keeps its default, which is how the tests below see the name withheld.
SupportDialogState loaded_state() {
  SupportDialogState state;
  state.file_name = "custodian-jane.roe.nsf";
  state.file_size = 4'194'304;
  state.ods = "ODS 43 (Notes 6.x, 7.x)";
  state.database_flags = "0x0040";
  state.database_class = "0xFF00";
  state.rrv_bucket_size = "4096";
  state.summary_bucket_size = "8192";
  state.byte_backing = "mapped";
  // The three inner counts add up to the unresolved total, 1 + 2 + 1 = 4, and come out in the
  // breakdown line as 1, 2 and 1.
  state.enumeration = support::EnumerationCounts{120, 4, {1, 2, 1}};
  // Pairs of signature and count, printed in this order as 0x0001 x3 and 0x00AB x1.
  state.unreadable_target_signatures = {{0x0001, 3}, {0x00AB, 1}};
  state.os = "Linux 6.1.0";
  return state;
}

TEST(SupportReport, TableOfFacts) {
  struct Case {
    const char* name;
    SupportDialogState state;
    std::string expected;
  };
  std::vector<Case> cases;
  // With nothing filled in, missing values print as a dash or a few words, while the breakdown,
  // signature and attachment lines are left out altogether.
  cases.push_back({"no database", SupportDialogState{}, std::string(kNoDatabase)});

  {
    SupportDialogState state = loaded_state();
    // White space goes from both ends only; the spaces between the words must survive.
    state.operator_note = "  \n\t the list is empty\n  ";
    state.note_walk_error = "enumerate_notes failed: bucket 3 unreadable";
    // The six single counts (7, 11, 2, 1, 3, 4) all differ, so two fields swapped in the text
    // would show up.
    AttachmentCensus census;
    census.verified = 7;
    census.failures = {{"SHA-1 mismatch", 2}, {"compression 3", 1}};
    census.objects_in_file = 11;
    census.objects_not_referenced = 2;
    census.undecodable_file_items = 1;
    census.body_attachments_without_bytes = 3;
    census.non_summary_mismatches = 4;
    state.census = census;
    cases.push_back({"census, signatures, walk error, trimmed note", std::move(state),
                     "RID Azorad support report\n"
                     "\n"
                     "File name: (withheld by the operator)\n"
                     "File size: 4194304 bytes\n"
                     "ODS: ODS 43 (Notes 6.x, 7.x)\n"
                     "Database flags: 0x0040\n"
                     "Database class: 0xFF00\n"
                     "RRV bucket size: 4096\n"
                     "Summary bucket size: 8192\n"
                     "Byte backing: mapped\n"
                     "Enumeration: 120 resolved, 4 unresolved\n"
                     "Unresolved breakdown: 1 stale slot reuse, 2 non-note allocation, 1 unreadable note records\n"
                     "Unreadable target signatures: 0x0001 x3, 0x00AB x1\n"
                     "Note walk error: enumerate_notes failed: bucket 3 unreadable\n"
                     "Attachments: 7 recovered and verified; not recovered: SHA-1 mismatch x2, compression 3 x1\n"
                     "Attachment objects: 11 in the file, 2 not referenced by any $FILE; 1 $FILE items not readable as "
                     "a file; 3 named in rich text with no bytes; 4 notes whose non-summary sizes did not add up\n"
                     "OS: Linux 6.1.0\n"
                     "\n"
                     "Operator note:\n"
                     "the list is empty\n"});
  }
  {
    SupportDialogState state = loaded_state();
    // The name is printed only on this switch; the case above has the same name set and gets the
    // withheld text.
    state.include_file_name = true;
    // An empty list drops its whole line instead of printing a label with nothing after it.
    state.unreadable_target_signatures.clear();
    // A census that found nothing still prints both attachment lines, with zeros and "not
    // recovered: none". No census at all, as in the first case, prints neither, so the reader can
    // tell the two apart.
    state.census = AttachmentCensus{};
    // Trimming has to know Unicode white space: a trim of ASCII alone would leave U+3000 behind
    // and print it in place of (none).
    state.operator_note = " \u3000 \n";  // white space only, an ideographic space among it
    cases.push_back({"name included, empty census, blank note", std::move(state),
                     "RID Azorad support report\n"
                     "\n"
                     "File name: custodian-jane.roe.nsf\n"
                     "File size: 4194304 bytes\n"
                     "ODS: ODS 43 (Notes 6.x, 7.x)\n"
                     "Database flags: 0x0040\n"
                     "Database class: 0xFF00\n"
                     "RRV bucket size: 4096\n"
                     "Summary bucket size: 8192\n"
                     "Byte backing: mapped\n"
                     "Enumeration: 120 resolved, 4 unresolved\n"
                     "Unresolved breakdown: 1 stale slot reuse, 2 non-note allocation, 1 unreadable note records\n"
                     "Note walk error: none\n"
                     "Attachments: 0 recovered and verified; not recovered: none\n"
                     "Attachment objects: 0 in the file, 0 not referenced by any $FILE; 0 $FILE items not readable as "
                     "a file; 0 named in rich text with no bytes; 0 notes whose non-summary sizes did not add up\n"
                     "OS: Linux 6.1.0\n"
                     "\n"
                     "Operator note:\n"
                     "(none)\n"});
  }
  for (const Case& c : cases) {
    // All cases share one EXPECT line, so the trace is what names the failing case.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(support::render_support_report(c.state), c.expected);
  }
}

TEST(SupportReport, AWithheldNameAppearsNowhereInTheText) {
  SupportDialogState state = loaded_state();
  const std::string report = support::render_support_report(state);
  // The search covers the whole report, so the name leaking into some other line would fail too.
  EXPECT_EQ(report.find("custodian"), std::string::npos);
  // The same state with the switch on shows that the name was there to be found; without this the
  // check above could pass on an empty name.
  state.include_file_name = true;
  EXPECT_NE(support::render_support_report(state).find("File name: custodian-jane.roe.nsf\n"), std::string::npos);
}

TEST(SupportReport, SendingWaitsForTheCensusAndForTheLastSend) {
  SupportDialogState state;
  EXPECT_TRUE(support::can_send_support_report(state));
  // No thread is started: job goes to the dialog and ends stays here as the worker's side.
  auto [job, ends] = shared::make_worker_job<support::CensusMessage>();
  // From here on a census is pending, which blocks both sending the report and saving the extract.
  state.census_job = std::move(job);
  EXPECT_FALSE(support::can_send_support_report(state));
  EXPECT_FALSE(support::can_save_extract(state));
  // False means that no answer has arrived yet; the job stays in place for the next poll.
  EXPECT_FALSE(support::poll_census(state));
  AttachmentCensus census;
  census.verified = 3;
  // The result waits in the channel until poll_census() collects it, stores it in state.census and
  // so opens the way for sending.
  ends.sender.send(census);
  EXPECT_TRUE(support::poll_census(state));
  EXPECT_EQ(state.census, census);
  EXPECT_TRUE(support::can_send_support_report(state));
  // The census is done by now, so only the send under way can be what blocks a second one.
  state.sending = true;
  EXPECT_FALSE(support::can_send_support_report(state));
}

TEST(SupportReport, DroppingTheDialogCancelsItsCensus) {
  auto [job, ends] = shared::make_worker_job<support::CensusMessage>();
  {
    SupportDialogState state;
    // The state owns the job from here, and the closing brace destroys both. That must set the
    // cancel flag, which ends can still read because it was declared outside the block.
    state.census_job = std::move(job);
  }
  EXPECT_TRUE(ends.cancel->load());
}

TEST(SupportReport, AReportThreadThatEndsWithoutAnswerCountsAsNotSent) {
  std::optional<support::PostOutcome> outcome;
  bool sending = true;
  std::optional<shared::Receiver<support::PostOutcome>> channel;
  {
    // The sender dies at the closing brace without having sent anything, while the receiver has
    // been moved to the outer channel and lives on.
    auto [sender, receiver] = shared::make_channel<support::PostOutcome>();
    channel = std::move(receiver);
    support::poll_report_result(channel, sending, outcome);
    EXPECT_TRUE(sending);  // still running: nothing changes
  }
  // The channel is now closed and empty. The poll must turn that into NotSent and clear sending,
  // or the dialog would wait for good and can_send_support_report() would keep refusing.
  support::poll_report_result(channel, sending, outcome);
  EXPECT_FALSE(sending);
  EXPECT_EQ(outcome, support::PostOutcome::NotSent);
  EXPECT_FALSE(channel.has_value());
}

}  // namespace
