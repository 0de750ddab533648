// The About window's state machine without a screen: the jobs' answers taken from fake channels,
// the install hand-over, the weekly opt-in and the display time zone choice.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "https_fixture.hpp"
#include "support/about_model.hpp"
#include "support/temp_env.hpp"

namespace {

using support::InstallOutcome;
using support::InstallResult;
using support::PostOutcome;
using support::UpdateCheckOutcome;

// A state whose effects are recorded instead of carried out.
struct Recorded {
  int relaunches = 0;
  // Set to false before the poll to make the relaunch effect report an error.
  bool relaunch_works = true;
  // Stays empty until the exit effect is called, so a test can tell "not ended" from "ended with
  // status 0".
  std::optional<int> exit_status;
  std::vector<std::string> urls;
};

// The effects hold a reference to `recorded`, so it must outlive the returned state. The tests
// ensure this by declaring it first.
support::AboutState make_state(Recorded& recorded) {
  support::AboutState state;
  state.effects.relaunch = [&recorded](const support::InstalledProgram&) -> base::Status<> {
    ++recorded.relaunches;
    if (recorded.relaunch_works) return base::Done{};
    return base::fail("cannot start");
  };
  // Only notes the status and returns, unlike a real exit, so the test goes on after the poll and
  // can look at the state.
  state.effects.exit_process = [&recorded](int status) { recorded.exit_status = status; };
  state.effects.open_url = [&recorded](std::string_view url) -> base::Status<> {
    // The view is copied into a string, because it need not stay valid after the call.
    recorded.urls.emplace_back(url);
    return base::Done{};
  };
  return state;
}

// Polls twice, before and after the answers arrive, to show that waiting changes nothing and that
// an answer ends the wait.
TEST(AboutChannels, AnswersAreTakenOnceAndClearTheBusyFlags) {
  Recorded recorded;
  support::AboutState state = make_state(recorded);
  state.open = true;
  // The senders must stay alive through the first poll. If they were dropped, the channels would
  // be closed and the jobs would count as failed instead of still running.
  auto [check_tx, check_rx] = shared::make_channel<UpdateCheckOutcome>();
  auto [request_tx, request_rx] = shared::make_channel<PostOutcome>();
  state.update_check_channel = std::move(check_rx);
  state.feature_request_channel = std::move(request_rx);
  state.checking = state.sending = true;
  // An earlier result is put in place so that the first poll can be seen to keep it and the second
  // to replace it.
  state.update_outcome = UpdateCheckOutcome{UpdateCheckOutcome::Kind::UpToDate, {}};
  state.request_email = "a@b.invalid";
  state.request_text = "idea";

  // Nothing yet: the previous outcome stays and both stay busy, asking for a frame every 0.12 s.
  support::poll_about_channels(state);
  EXPECT_TRUE(state.checking && state.sending);
  EXPECT_EQ(state.update_outcome->kind, UpdateCheckOutcome::Kind::UpToDate);
  EXPECT_EQ(support::about_repaint_interval(state), 0.12);

  check_tx.send({UpdateCheckOutcome::Kind::NewerVersion, "1.2.90"});
  request_tx.send(PostOutcome::NotSent);
  support::poll_about_channels(state);
  EXPECT_FALSE(state.checking || state.sending);
  // The receivers are gone once their answers are taken, so a later poll has nothing left to take
  // from them.
  EXPECT_FALSE(state.update_check_channel || state.feature_request_channel);
  EXPECT_EQ(state.update_outcome->newer_version, "1.2.90");
  EXPECT_EQ(state.request_outcome, static_cast<std::uint8_t>(PostOutcome::NotSent));
  EXPECT_EQ(state.request_text, "idea");  // a failed send keeps the texts
  // With no job running there is nothing to wait for, so no timed frame is asked for.
  EXPECT_EQ(support::about_repaint_interval(state), std::nullopt);
}

// The counterpart of the failed send above: the texts are cleared only now that the request has
// got through, so after a failure the user can try again without retyping.
TEST(AboutChannels, ASentRequestEmptiesTheTexts) {
  Recorded recorded;
  support::AboutState state = make_state(recorded);
  auto [tx, rx] = shared::make_channel<PostOutcome>();
  state.feature_request_channel = std::move(rx);
  state.sending = true;
  state.request_email = "a@b.invalid";
  state.request_text = "idea";
  tx.send(PostOutcome::Sent);
  support::poll_about_channels(state);
  EXPECT_EQ(state.request_email, "");
  EXPECT_EQ(state.request_text, "");
  EXPECT_EQ(state.request_outcome, static_cast<std::uint8_t>(PostOutcome::Sent));
}

TEST(AboutChannels, AJobEndingWithoutAnAnswerIsItsFailure) {
  Recorded recorded;
  support::AboutState state = make_state(recorded);
  {
    // The receivers are moved into the state, which outlives this scope, while the senders are
    // destroyed at its end. That leaves three closed channels with no message in them.
    auto [check_tx, check_rx] = shared::make_channel<UpdateCheckOutcome>();
    auto [install_tx, install_rx] = shared::make_channel<InstallResult>();
    auto [request_tx, request_rx] = shared::make_channel<PostOutcome>();
    state.update_check_channel = std::move(check_rx);
    state.install_channel = std::move(install_rx);
    state.feature_request_channel = std::move(request_rx);
  }  // every sender dropped without a message
  state.checking = state.installing = state.sending = true;
  support::poll_about_channels(state);
  EXPECT_FALSE(state.checking || state.installing || state.sending);
  // Each job has its own failure value for this case, and the busy flags are cleared as after a
  // real answer.
  EXPECT_EQ(state.update_outcome->kind, UpdateCheckOutcome::Kind::CheckFailed);
  EXPECT_EQ(state.install_outcome, static_cast<std::uint8_t>(InstallOutcome::Failed));
  EXPECT_EQ(state.request_outcome, static_cast<std::uint8_t>(PostOutcome::NotSent));
}

TEST(AboutInstall, StartedRelaunchesAndEndsWithStatusZeroEvenWhileTheWindowIsClosed) {
  Recorded recorded;
  support::AboutState state = make_state(recorded);
  // The install must be completed even if the user closed the window in the meantime, so the poll
  // may not depend on `open`.
  state.open = false;
  auto [tx, rx] = shared::make_channel<InstallResult>();
  state.install_channel = std::move(rx);
  state.installing = true;
  // A poll of an open but empty channel must not relaunch anything; only the Started message below
  // may do so.
  support::poll_install_channel(state);
  EXPECT_EQ(recorded.relaunches, 0);
  tx.send({InstallOutcome::Started, support::InstalledProgram{"/opt/x/program", "/opt/x/program.previous"}});
  support::poll_install_channel(state);
  EXPECT_EQ(recorded.relaunches, 1);
  // Comparing the optional with 0 also proves that the exit effect was called, since an empty
  // optional would not be equal.
  EXPECT_EQ(recorded.exit_status, 0);
}

TEST(AboutInstall, ARelaunchThatFailsShowsFailedAndKeepsRunning) {
  Recorded recorded;
  // Has to precede the poll rather than make_state, because the effect reads the flag through its
  // reference when it is called.
  recorded.relaunch_works = false;
  support::AboutState state = make_state(recorded);
  auto [tx, rx] = shared::make_channel<InstallResult>();
  state.install_channel = std::move(rx);
  state.installing = true;
  // Starts from a different outcome, so that Failed at the end must have been written by this
  // poll.
  state.install_outcome = static_cast<std::uint8_t>(InstallOutcome::Refused);
  tx.send({InstallOutcome::Started, support::InstalledProgram{"/opt/x/program", "/opt/x/program.previous"}});
  support::poll_install_channel(state);
  // The process must go on when the new program did not start, or the user would be left with
  // neither.
  EXPECT_EQ(recorded.exit_status, std::nullopt);
  EXPECT_FALSE(state.installing);
  EXPECT_EQ(state.install_outcome, static_cast<std::uint8_t>(InstallOutcome::Failed));
}

TEST(AboutInstall, TakingStartedEndsTheProcessWithStatusZero) {
  // In a child process with the real exit: the parent sees status 0 and nothing after the poll runs.
  std::fflush(nullptr);
  // The stdio buffers are flushed just before, because the child inherits a copy and its exit
  // would otherwise print pending output a second time.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Built without make_state, so the exit effect keeps its default. Only the relaunch is
    // replaced, so that no program is started.
    support::AboutState state;
    state.effects.relaunch = [](const support::InstalledProgram&) -> base::Status<> { return base::Done{}; };
    auto [tx, rx] = shared::make_channel<InstallResult>();
    state.install_channel = std::move(rx);
    tx.send({InstallOutcome::Started, support::InstalledProgram{"/x", "/x.previous"}});
    support::poll_install_channel(state);
    ::_exit(7);  // not reached when the poll ends the process
  }
  int status = 0;
  // Waits for this very child and collects its status. A poll that returned would show up as
  // status 7, and a crash would fail the WIFEXITED check below.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(AboutButtons, TheFormAndThePage) {
  Recorded recorded;
  support::AboutState state = make_state(recorded);
  // White space alone does not count as a request, while the padded text further down does.
  state.request_text = " \n\t ";
  EXPECT_FALSE(support::can_submit_feature_request(state));
  state.request_text = "  idea  ";
  EXPECT_TRUE(support::can_submit_feature_request(state));
  state.sending = true;
  EXPECT_FALSE(support::can_submit_feature_request(state));

  // Any outcome left from an earlier request would do here; opening the form must reset it to
  // kNoRequestOutcome.
  state.request_outcome = 1;
  support::open_request_form(state);
  EXPECT_TRUE(state.request_form_open);
  EXPECT_EQ(state.request_outcome, support::kNoRequestOutcome);

  // Must exist before the product page is opened, since the log read below is looked up in its
  // data folder.
  test_support::ScratchHome home;
  support::open_product_page(state);  // no web_host: nothing opened, the key named in the log
  EXPECT_TRUE(recorded.urls.empty());
  EXPECT_NE(support_test::read_text(home.app_data() / "diagnostics.log").find("web_host is not set in settings.ini"),
            std::string::npos);
  // The value may include a port, which is carried over unchanged into the https address.
  state.settings.web_host = "tools.example.invalid:8443";
  support::open_product_page(state);
  EXPECT_EQ(recorded.urls, std::vector<std::string>{"https://tools.example.invalid:8443/pages/tools.html"});
  EXPECT_EQ(support::support_address(state.settings), "Tarnwick support");
}

// An absent and an empty value both choose row 1. The match is exact: "utc" and an identifier
// outside the list get no row and are labelled UTC.
TEST(DisplayTimezone, TheStoredValueChoosesTheRow) {
  const struct {
    std::optional<std::string> stored;
    std::string_view label;
    std::optional<std::size_t> row;
  } cases[] = {
      {std::nullopt, "System local (auto-detect)", 1},
      {"", "System local (auto-detect)", 1},
      {"UTC", "UTC", 0},
      {"utc", "UTC", std::nullopt},
      {"Europe/Berlin", "UTC", std::nullopt},
      {"Asia/Tokyo", "Japan - Tokyo (JST)", 16},
  };
  for (const auto& c : cases) {
    const auto current = support::current_timezone(c.stored);
    EXPECT_EQ(current.label, c.label);
    EXPECT_EQ(current.row, c.row);
  }
  // Every row's own id chooses that row.
  const auto& choices = support::display_timezone_choices();
  // Also guards against two rows sharing an id: both would then resolve to the same row, and one
  // of the two comparisons would fail.
  for (std::size_t row = 0; row < choices.size(); ++row) {
    EXPECT_EQ(support::current_timezone(std::string(choices[row].id)).row, row);
  }
}

TEST(DisplayTimezone, PicksAndTogglesWriteTheSettingsFile) {
  test_support::ScratchHome home;
  const auto path = home.app_data() / "settings.ini";
  // Holds a value that matches no row, an unrelated key and a comment, so that each later write
  // can be checked for leaving them alone.
  support_test::write_text(path, "display_timezone=utc\nweb_host=h:1\n# keep me\n");
  Recorded recorded;
  support::AboutState state = make_state(recorded);
  state.settings = shared::load_settings();
  // An unknown value stays in the file until a row is picked.
  support::set_check_updates_weekly(state, true);
  // The new key goes before the existing lines, and the rest of the file is kept byte for byte.
  EXPECT_EQ(support_test::read_text(path), "check_updates_weekly=true\ndisplay_timezone=utc\nweb_host=h:1\n# keep me\n");
  support::set_check_updates_weekly(state, false);
  // The second toggle changes the line in place instead of adding another one.
  EXPECT_EQ(support_test::read_text(path), "check_updates_weekly=false\ndisplay_timezone=utc\nweb_host=h:1\n# keep me\n");
  state.timezone_list_open = true;
  // Row 1 is the system-local choice and is stored as an empty value, which replaces the unknown
  // "utc". Picking a row also closes the list.
  support::choose_timezone(state, 1);
  EXPECT_FALSE(state.timezone_list_open);
  EXPECT_EQ(support_test::read_text(path), "check_updates_weekly=false\ndisplay_timezone=\nweb_host=h:1\n# keep me\n");
  support::choose_timezone(state, 18);
  EXPECT_EQ(state.settings.display_timezone, "Pacific/Auckland");
  // Reads the file again, to show that the choice was written to disk and not only to the settings
  // in memory.
  EXPECT_EQ(shared::load_settings().display_timezone, "Pacific/Auckland");
}

}  // namespace
