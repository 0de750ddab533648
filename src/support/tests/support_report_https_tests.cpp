// The two report dialogs in headless frames against a local HTTPS server: the request the server
// receives is, byte for byte, the text the dialog showed; the support dialog sends the e-mail as
// typed, the unsupported-file dialog trimmed and only once; a failed send names the support address.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/app.hpp"
#include "app/open_evidence.hpp"
#include "app/support_dialogs.hpp"
#include "app/support_snapshot.hpp"
#include "harness/gui_harness.hpp"
#include "support/about_model.hpp"
#include "https_fixture.hpp"
#include "support/evidence_run.hpp"
#include "support/nsf_image.hpp"
#include "support/scripted_file_dialogs.hpp"

namespace {

using gui_test::find_item;

// The text of the first traced item that starts with `prefix`.
std::string traced_text_starting(const ui::DrawTrace& trace, std::string_view prefix) {
  // Returns a copy, so a test can keep the text from before a click and compare it after later
  // frames. The result is empty when no item matches.
  for (const ui::TracedItem& item : trace.items) {
    if (item.text.starts_with(prefix)) return item.text;
  }
  return {};
}

// Each test gets its own App and harness but shares the suite's server. Work is driven by drawing
// frames, which run the App's update, so a test changes state or clicks and then keeps drawing
// until the state it waits for appears.
class ReportDialogsHttps : public support_test::LocalServerSuite {
 protected:
  ReportDialogsHttps() : app_(app::App::create(dialogs_)) {
    // Sends the App's reports to the local server instead of the default host.
    app_.about.settings.web_host = server_->host();
    app_.about.settings.support_email = "help@tarnwick.invalid";
    frame();  // the window's panels exist before any dialog opens, as in the program
  }
  std::function<void()> body() {
    return [this] { app_.update({}); };
  }
  const ui::DrawTrace& frame() { return harness_.frame(body()); }
  const ui::DrawTrace& click(std::string_view text) {
    const auto clicked = harness_.click_text(text, body());
    EXPECT_TRUE(clicked.has_value()) << text;
    // The function must return a trace, so a failed click is recorded without ending the test and
    // the last frame is returned.
    return clicked ? clicked->get() : harness_.last();
  }
  // Frames until `done` holds (at most about 40 s: curl's own limit is 30 s).
  void frames_until(const std::function<bool()>& done) {
    for (int i = 0; i < 4000 && !done(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      // Frames go on during the wait because the App takes up finished background work while it is
      // updated.
      frame();
    }
    // A failed assertion leaves only this helper; the calling test continues with its next line.
    ASSERT_TRUE(done());
    // One more frame draws the state that has just been reached, so the last trace shows it.
    frame();
  }
  std::filesystem::path write_file(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const std::filesystem::path path = scratch_->root() / name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  nlohmann::json last_body() const { return nlohmann::json::parse(support_test::read_text(server_->last_body())); }
  void open_database() {
    // One planned note in an ODS 20 file is enough to open. The odd part of the file name is a
    // marker that tests search for in the sent body.
    const auto bytes = test_support::build_legacy_database(20, {test_support::PlannedNote{0x20}});
    app::open_evidence_file(app_, write_file("custodian-Zq7xWv.nsf", bytes));
    frame();  // the note list appears before the dialog does, as after an open in the window
    app::take_support_snapshot(app_);
    // The census runs on after the snapshot. Waiting for it keeps the report text from changing
    // between the frame a test reads and the send.
    frames_until([this] { return !support::census_pending(*app_.support_dialog); });
  }

  gui_test::GuiHarness harness_;
  // Members are built in the order they are declared, and app_ is created from dialogs_, so
  // dialogs_ has to come first.
  test_support::ScriptedFileDialogs dialogs_;
  app::App app_;
};

TEST_F(ReportDialogsHttps, TheSupportReportSentIsTheTextShown) {
  open_database();
  app_.support_dialog->email = " person@example.org ";
  app_.support_dialog->operator_note = "  the list is empty  ";
  // Taken from a frame drawn after the edits and before the click, so it is the text a user would
  // have seen when sending.
  const std::string shown = traced_text_starting(frame(), "RID Azorad support report\n");
  ASSERT_FALSE(shown.empty());
  // The note is trimmed in the report text, while the e-mail checked further down goes out with
  // its spaces.
  EXPECT_NE(shown.find("\nOperator note:\nthe list is empty\n"), std::string::npos);
  click("SEND REPORT");
  ASSERT_TRUE(app_.support_dialog->sending);
  app::send_support_report(app_);  // a send while sending does nothing
  frames_until([this] { return !app_.support_dialog->sending; });
  EXPECT_EQ(app_.support_dialog->send_outcome, support::PostOutcome::Sent);
  EXPECT_NE(find_item(harness_.last(), "● Report sent. Thank you."), nullptr);
  // The button and the direct call together must have produced a single request.
  ASSERT_EQ(server_->requests().size(), 1u);
  const nlohmann::json body = last_body();
  EXPECT_EQ(body["request"], shown);
  EXPECT_EQ(body["email"], " person@example.org ");  // as typed
  EXPECT_EQ(body["product"], "tarnwick-rid-azorad");
  // Searches the raw body, so the marker from the database's file name may not appear in any
  // field.
  EXPECT_EQ(support_test::read_text(server_->last_body()).find("Zq7xWv"), std::string::npos);
}

TEST_F(ReportDialogsHttps, AFailedSendNamesTheSupportAddressAndCanBeRepeated) {
  // The server answers with an error status, so the request arrives but does not count as sent.
  server_->configure({{"post_status", 500}});
  open_database();
  frame();
  click("SEND REPORT");
  frames_until([this] { return !app_.support_dialog->sending; });
  EXPECT_NE(find_item(harness_.last(), "⚠ Could not reach Tarnwick. Use Copy to clipboard and email it to "
                                       "help@tarnwick.invalid, with the diagnostic extract attached if you can share it."),
            nullptr);
  // Unlike the unsupported-file dialog after a success, this one leaves its button usable after a
  // failure.
  const ui::TracedItem* send = find_item(harness_.last(), "SEND REPORT");
  ASSERT_NE(send, nullptr);
  EXPECT_TRUE(send->enabled);
}

// Closes the dialog while its request is under way, then opens another and checks that the old
// outcome does not show up in it.
TEST_F(ReportDialogsHttps, AResultArrivingAfterCloseIsDiscarded) {
  open_database();
  frame();
  click("SEND REPORT");
  click("Close");
  EXPECT_FALSE(app_.support_dialog.has_value());
  // With the dialog gone there is no sending flag to watch, so the server's request log is polled
  // instead, for at most 3000 * 10 ms = 30 s.
  for (int i = 0; i < 3000 && server_->requests().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  frame();
  app::take_support_snapshot(app_);
  // The frames drawn here also give the earlier send time to finish while the new dialog is open.
  frames_until([this] { return !support::census_pending(*app_.support_dialog); });
  // An outcome here could only come from the dialog that was closed, since this one has sent
  // nothing.
  EXPECT_FALSE(app_.support_dialog->send_outcome.has_value());
  EXPECT_EQ(find_item(harness_.last(), "● Report sent. Thank you."), nullptr);
}

TEST_F(ReportDialogsHttps, TheUnsupportedFileRequestSentIsTheTextShownAndGoesOnce) {
  // Five bytes that are no database lead to the unsupported-file dialog instead of an open one.
  app::open_evidence_file(app_, write_file("odd.bin", {'H', 'E', 'L', 'L', 'O'}));
  ASSERT_TRUE(app_.unsupported_file.has_value());
  // The surrounding spaces and the newline must be gone from the body checked at the end.
  app_.unsupported_file->email = "  someone@example.org\n";
  frame();  // a new modal is laid out in its first frame and shown from the next
  const std::string shown = traced_text_starting(frame(), "[UNSUPPORTED_FILE_FORMAT_NSF]\n");
  // The field has room for 512 bytes but the file has five, so it holds ten hex digits: HELLO is
  // 48 45 4C 4C 4F.
  EXPECT_TRUE(shown.ends_with("\nheader_hex_first_512:\n48454C4C4F\n")) << shown;
  click("SUBMIT TO TARNWICK");
  frames_until([this] { return !app_.unsupported_file->sending; });
  EXPECT_NE(find_item(harness_.last(), "● Sample received. Thanks - the team will use this to add support for your format."),
            nullptr);
  const ui::TracedItem* submit = find_item(harness_.last(), "SUBMIT TO TARNWICK");
  ASSERT_NE(submit, nullptr);
  EXPECT_FALSE(submit->enabled);
  // Calls the function directly, past the disabled button, to show that the function itself
  // refuses a second submission.
  app::submit_unsupported_file_report(app_);
  frame();
  EXPECT_FALSE(app_.unsupported_file->sending);
  ASSERT_EQ(server_->requests().size(), 1u);
  const nlohmann::json body = last_body();
  EXPECT_EQ(body["request"], shown);
  EXPECT_EQ(body["email"], "someone@example.org");
}

// The three forms share one POST; a failed send says in diagnostics.log which of them it was.
TEST_F(ReportDialogsHttps, EachFailedPostNamesItsPurposeInTheLog) {
  // This reply stays in force for all three posts below.
  server_->configure({{"post_status", 500}});
  // Builds the start of the expected log line. Exit 0 together with status 500 means the transfer
  // itself worked and the server refused it. The byte count at the end is left open because it
  // differs between the forms.
  const auto failure_line = [](std::string_view purpose) {
    return std::string(purpose) + ": exit=Some(0) http_status=500 body_bytes=";
  };

  open_database();
  frame();
  click("SEND REPORT");
  frames_until([this] { return !app_.support_dialog->sending; });
  EXPECT_TRUE(only_log_message().starts_with(failure_line("support-report"))) << only_log_message();

  // only_log_message accepts a log of exactly one line, so the previous failure has to go before
  // the next post.
  std::filesystem::remove(log_path());
  app::open_evidence_file(app_, write_file("odd.bin", {'H', 'E', 'L', 'L', 'O'}));
  ASSERT_TRUE(app_.unsupported_file.has_value());
  frame();  // a new modal is laid out in its first frame and shown from the next
  frame();
  click("SUBMIT TO TARNWICK");
  frames_until([this] { return !app_.unsupported_file->sending; });
  EXPECT_TRUE(only_log_message().starts_with(failure_line("unsupported-file-report"))) << only_log_message();

  std::filesystem::remove(log_path());
  app_.about.request_text = "an idea";
  support::submit_feature_request(app_.about, app::kProductId, app::kVersion);
  // This form is sent without a dialog flag to wait on, so the appearance of the log file, removed
  // just above, marks the end of the post.
  for (int i = 0; i < 4000 && !std::filesystem::exists(log_path()); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(only_log_message().starts_with(failure_line("feature-request"))) << only_log_message();
  // Confirms that each of the three failures came from a request that reached the server.
  EXPECT_EQ(server_->requests().size(), 3u);
}

TEST_F(ReportDialogsHttps, TheEvidenceRunSubcommandsSendWhatTheyWrite) {
  // The subcommands run in their own process and do not see the settings changed in app_, so the
  // host is passed through the settings file in the scratch home.
  support_test::write_text(scratch_->app_data() / "settings.ini", "web_host=" + server_->host() + "\n");
  const auto bytes = test_support::build_legacy_database(20, {test_support::PlannedNote{0x20}});
  const std::filesystem::path database = write_file("custodian-Zq7xWv.nsf", bytes);
  const std::filesystem::path out = scratch_->root() / "send";
  const auto sent = test_support::run_evidence_run(
      {"support-send", database.string(), out.string(), "--email", " a@b.invalid ", "--note", " slow "});
  ASSERT_EQ(sent.exit_code, 0) << sent.standard_error;
  EXPECT_EQ(sent.rows.at(0).at("outcome"), "Sent");
  const std::string shown = support_test::read_text(out / "support-report.txt");
  // The size in the result row must match the file on disk, which in turn must match what was
  // posted.
  EXPECT_EQ(sent.rows.at(0).at("report_bytes"), std::to_string(shown.size()));
  // The body is read before the next send, and read again after it, because there is one file for
  // the last body.
  nlohmann::json body = last_body();
  EXPECT_EQ(body["request"], shown);
  EXPECT_EQ(body["email"], " a@b.invalid ");
  EXPECT_EQ(support_test::read_text(server_->last_body()).find("Zq7xWv"), std::string::npos);

  const std::filesystem::path odd = write_file("odd.bin", {'H', 'E', 'L', 'L', 'O'});
  const std::filesystem::path sample_out = scratch_->root() / "sample";
  const auto sampled = test_support::run_evidence_run(
      {"header-sample", odd.string(), sample_out.string(), "--send", "--email", " a@b.invalid "});
  ASSERT_EQ(sampled.exit_code, 0) << sampled.standard_error;
  EXPECT_EQ(sampled.rows.at(0).at("outcome"), "Sent");
  body = last_body();
  EXPECT_EQ(body["request"], support_test::read_text(sample_out / "request.txt"));
  // The same typed address goes out trimmed here, though support-send kept its spaces, just as the
  // two dialogs differ.
  EXPECT_EQ(body["email"], "a@b.invalid");

  server_->configure({{"post_status", 503}});
  const auto refused = test_support::run_evidence_run({"support-send", database.string(), out.string()});
  // A refused post is not a failure of the command: it still exits with 0, and the outcome column
  // alone tells that nothing was accepted.
  ASSERT_EQ(refused.exit_code, 0) << refused.standard_error;
  EXPECT_EQ(refused.rows.at(0).at("outcome"), "NotSent");
}

}  // namespace
