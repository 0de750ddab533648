/*
 * Checks how messages from background jobs reach the app's state, without running the real workers
 * in most tests. A test makes a job's channel, puts the receiving side into the app, sends
 * messages by hand as the worker would, and calls take_worker_results once for one frame. It then
 * looks at the panel state, the repaint wishes and the custody entries held in memory. The last
 * test differs: it calls the real start functions in a child process that cannot start threads,
 * and compares a text report of what they left behind.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <cerrno>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "app/app.hpp"
#include "app/central_view.hpp"
#include "app/open_evidence.hpp"
#include "app/search_view.hpp"
#include "app/worker_intake.hpp"
#include "attachments/attachments_panel.hpp"
#include "carving/carve_panel.hpp"
#include "custody/chain_log.hpp"
#include "shared/settings.hpp"
#include "support/diagnostics_log.hpp"
#include "support/export_fixture.hpp"
#include "support/jobs.hpp"
#include "support/scripted_file_dialogs.hpp"
#include "support/temp_env.hpp"
#include "support/thread_refusal.hpp"

namespace {

using search::SearchEvent;

// Builds a hit with just the place and the term set; the other fields keep their defaults, as
// these tests do not look at them.
search::SearchHit hit(std::string where, std::string term) {
  search::SearchHit h;
  h.where = std::move(where);
  h.term = std::move(term);
  return h;
}

// The defaults describe a walk that reached its end below the result cap, so a case names just
// what departs from that. The count of opened archives is fixed at 2 and does not appear in the
// expected custody details.
search::SearchSummary summary(std::vector<std::uint64_t> counts, std::uint64_t scanned, std::uint64_t kept,
                              bool cap = false, bool complete = true) {
  search::SearchSummary s;
  s.term_hit_counts = std::move(counts);
  s.notes_scanned = scanned;
  s.hits_kept = kept;
  s.coverage.archives_opened = 2;
  s.result_cap_reached = cap;
  s.walk_complete = complete;
  return s;
}

// A fresh app for each test, with no evidence opened, so custody entries stay in held_entries
// where the tests can count them.
class Intake : public ::testing::Test {
 protected:
  Intake() : app_(app::App::create_state(dialogs_)) {}

  // A search as the panel starts one: two term rows, the query it was started with.
  shared::WorkerEnds<SearchEvent> start_search(std::string query = "acme\ninvoice") {
    // The job goes into the panel and the worker's ends go to the caller. The caller must keep
    // them alive: once the sender is destroyed the channel closes, and the next intake takes that
    // as the end of the job.
    auto [job, ends] = shared::make_worker_job<SearchEvent>();
    app_.search.job.emplace(std::move(job));
    // The query is stored twice because the two may part: job_query stays as the search was
    // started, while query_text is the box the user can go on editing.
    app_.search.job_query = query;
    app_.search.query_text = query;
    app_.search.term_counts = {{"acme", 0}, {"invoice", 0}};
    app_.search.notes_total = 1000;
    // A name from a structured binding is not moved implicitly on return, so the move is written
    // out.
    return std::move(ends);
  }

  std::vector<custody::HeldEntry> search_entries() const {
    std::vector<custody::HeldEntry> found;
    for (const auto& entry : app_.custody.held_entries) {
      if (entry.action == "SEARCH") found.push_back(entry);
    }
    return found;
  }

  // The order of these three fields matters. Members are built from top to bottom, so the scratch
  // home is in place before the app is created, and the dialogs exist when create_state receives
  // them. Destruction runs in reverse, so the home goes last.
  test_support::ScratchHome home_;
  test_support::ScriptedFileDialogs dialogs_;
  app::App app_;
};

TEST_F(Intake, NoJobRunningDoesNothingAndAsksForNoRepaint) {
  app::take_worker_results(app_);
  EXPECT_FALSE(app_.worker_repaint.immediate);
  EXPECT_FALSE(app_.worker_repaint.within_100ms);
  EXPECT_TRUE(app_.custody.held_entries.empty());
}

// The first intake finds a running job with nothing to say, which asks for a look within 100 ms
// but not for an immediate frame. The second finds messages and asks for both.
TEST_F(Intake, ProgressAndHitsKeepTheJobAndAskForFrames) {
  auto ends = start_search();
  app::take_worker_results(app_);
  EXPECT_FALSE(app_.worker_repaint.immediate) << "a silent job";
  EXPECT_TRUE(app_.worker_repaint.within_100ms);

  ends.sender.send(search::SearchProgress{250, 1000});
  ends.sender.send(search::SearchHits{{hit("Subject", "acme"), hit("$Body", "invoice")}});
  ends.sender.send(search::SearchHits{{hit("From", "acme")}});
  // Cleared by hand so that the check below proves that the arriving hits set it.
  app_.search.listed_stale = false;
  app::take_worker_results(app_);
  EXPECT_TRUE(app_.worker_repaint.immediate);
  EXPECT_TRUE(app_.worker_repaint.within_100ms);
  EXPECT_TRUE(app_.search.job.has_value());
  EXPECT_EQ(app_.search.notes_scanned, 250u);
  EXPECT_EQ(app_.search.notes_total, 1000u);
  // Hits from separate messages are appended in order of arrival: two from the first and one from
  // the second make three, with "From" at index 2.
  ASSERT_EQ(app_.search.hits.size(), 3u);
  EXPECT_EQ(app_.search.hits[2].where, "From");
  EXPECT_TRUE(app_.search.listed_stale);
  EXPECT_TRUE(search_entries().empty());
}

// One way for a search to end: what the worker sends, and the state and custody entry expected
// after a single intake.
struct EndingCase {
  const char* name;
  std::vector<SearchEvent> messages;
  // Whether the sender is destroyed before the intake, so that the closed channel is seen in the
  // same frame as the messages.
  bool close_channel;
  std::size_t hits_after;
  std::vector<std::uint64_t> counts_after;
  std::optional<std::string> detail;  // of the one SEARCH entry; none: no entry
  std::optional<std::string> error;
};

// The cases share one app, so each turn clears the entries and the panel first. In all of them the
// job must be gone after one intake, with one immediate repaint and no further polling.
TEST_F(Intake, SearchEndings) {
  const std::vector<search::SearchHit> three = {hit("a", "acme"), hit("b", "acme"), hit("c", "invoice")};
  std::vector<EndingCase> cases;
  // Three hits arrive but the summary kept 2, so the list shrinks to 2 and the detail says 2. The
  // counts {7} reach the first row alone, giving {7, 0}.
  cases.push_back({"finished: the hit list is cut to the hits kept, the shorter count list leaves the last row",
                   {search::SearchHits{three}, search::SearchFinished{summary({7}, 1000, 2)}},
                   false, 2, {7, 0}, "2 hits over 1000 notes scanned", std::nullopt});
  // The summary claims 50 hits kept, yet the list holds 3 and the detail counts those 3. Of the
  // counts {1, 2, 9} the 9 has no term row to go to.
  cases.push_back({"finished and closed in one frame: one entry; a larger total keeps the list; extra counts ignored",
                   {search::SearchHits{three}, search::SearchFinished{summary({1, 2, 9}, 1000, 50, true)}},
                   true, 3, {1, 2}, "3 hits over 1000 notes scanned (result cap reached)", std::nullopt});
  // The 600 is the summary's own count of scanned notes; the 1000 is the notes_total that
  // start_search put into the panel.
  cases.push_back({"cancelled walk says how far it got",
                   {search::SearchFinished{summary({0, 0}, 600, 0, false, false)}},
                   false, 0, {0, 0}, "0 hits over 600 notes scanned, cancelled after 600 of 1000 notes", std::nullopt});
  cases.push_back({"failed: the error shows, nothing is recorded",
                   {search::SearchFailed{"reopen NSF: TooShort { actual: 5, required: 6 }"}},
                   false, 0, {0, 0}, std::nullopt, "reopen NSF: TooShort { actual: 5, required: 6 }"});
  cases.push_back({"closed without a final message: what arrived stays, nothing is recorded",
                   {search::SearchHits{three}}, true, 3, {0, 0}, std::nullopt, std::nullopt});

  for (EndingCase& c : cases) {
    SCOPED_TRACE(c.name);
    app_.custody.held_entries.clear();
    app_.search = search::SearchPanelState{};
    auto ends = start_search();
    for (SearchEvent& message : c.messages) ends.sender.send(std::move(message));
    // Moving the sender into an optional lets the case decide when it dies. Left alone, it lives
    // to the end of the turn, so the job must end through its final message and not through a
    // closed channel.
    std::optional<shared::Sender<SearchEvent>> sender(std::move(ends.sender));
    if (c.close_channel) sender.reset();
    // Changed after the start and before the intake, so an entry that took its target from the box
    // would show this text.
    app_.search.query_text = "edited while it ran";

    app::take_worker_results(app_);
    EXPECT_FALSE(app_.search.job.has_value());
    EXPECT_TRUE(app_.worker_repaint.immediate);
    EXPECT_FALSE(app_.worker_repaint.within_100ms);
    EXPECT_EQ(app_.search.hits.size(), c.hits_after);
    std::vector<std::uint64_t> counts;
    for (const auto& row : app_.search.term_counts) counts.push_back(row.count);
    EXPECT_EQ(counts, c.counts_after);
    // Both sides are optional, so this also requires that no error is set in the cases that expect
    // none.
    EXPECT_EQ(app_.search.error, c.error);
    const auto entries = search_entries();
    if (c.detail) {
      ASSERT_EQ(entries.size(), 1u);
      EXPECT_EQ(entries[0].target, "acme\ninvoice") << "the query as started, not the edited box";
      EXPECT_EQ(entries[0].detail, *c.detail);
      EXPECT_EQ(app_.search.last_query, "acme\ninvoice");
    } else {
      EXPECT_TRUE(entries.empty());
    }

    app::take_worker_results(app_);  // the next frame sees no job
    EXPECT_EQ(search_entries().size(), entries.size());
    EXPECT_FALSE(app_.worker_repaint.immediate);
  }
}

// The summary with 600 notes scanned is marked as an incomplete walk and must leave the evidence
// unsearched; the one with 1000 is complete and counts. The incomplete case runs first, and the
// fresh panel state makes the flag start as false in both turns.
TEST_F(Intake, OnlyASearchOfEveryNoteCountsAsSearchedForTheCaseRegister) {
  for (const bool complete : {false, true}) {
    app_.search = search::SearchPanelState{};
    EXPECT_FALSE(app::current_evidence_work(app_).searched);
    auto ends = start_search();
    ends.sender.send(search::SearchFinished{summary({0, 0}, complete ? 1000 : 600, 0, false, complete)});
    app::take_worker_results(app_);
    EXPECT_EQ(app::current_evidence_work(app_).searched, complete);
  }
}

TEST_F(Intake, AnOpenDuringASearchCancelsItAndDropsItsMessages) {
  auto ends = start_search();
  app_.search = search::SearchPanelState{};  // what every open does
  // Replacing the panel state destroys the job in it. That raises the cancel flag the worker polls
  // and takes away the receiver, so the send below returns false and its summary goes nowhere.
  EXPECT_TRUE(ends.cancel->load());
  EXPECT_FALSE(ends.sender.send(search::SearchFinished{summary({1, 1}, 10, 0)}));
  app::take_worker_results(app_);
  EXPECT_TRUE(search_entries().empty());
  EXPECT_FALSE(app_.search.last_query.has_value());
}

// Two intakes for one job: the first takes progress, hits and a finished database while the job
// goes on, the second takes the ending.
TEST_F(Intake, CrossSearchMessages) {
  auto [job, ends] = shared::make_worker_job<search::CrossSearchEvent>();
  app_.cross_search.job.emplace(std::move(job));
  ends.sender.send(search::CrossSearchProgress{"a.nsf", 0, 2});
  search::CrossCoverageRow row{"a.nsf", std::string(64, 'a'), std::nullopt, 12, 1};
  ends.sender.send(search::CrossSearchHits{{hit("Subject", "acme")}});
  ends.sender.send(search::CrossDatabaseDone{row});
  ends.sender.send(search::CrossSearchProgress{"b.nsf", 1, 2});
  app::take_worker_results(app_);
  ASSERT_TRUE(app_.cross_search.progress.has_value());
  // Both progress messages are read in one intake and the later one replaces the earlier, so the
  // name shown is b.nsf.
  EXPECT_EQ(app_.cross_search.progress->name, "b.nsf");
  EXPECT_EQ(app_.cross_search.rows, std::vector<search::CrossCoverageRow>{row});
  EXPECT_EQ(app_.cross_search.hits.size(), 1u);
  EXPECT_TRUE(app_.worker_repaint.within_100ms);

  ends.sender.send(search::CrossSearchFinished{2, 1, 17, true});
  app::take_worker_results(app_);
  EXPECT_FALSE(app_.cross_search.job.has_value());
  EXPECT_FALSE(app_.cross_search.progress.has_value());
  EXPECT_TRUE(app_.cross_search.result_cap_reached);
  // The numbers come from the final message and not from the lists: the panel holds 1 hit and 1
  // row here, but the status says 17 hits and 2 databases.
  EXPECT_EQ(app_.cross_search.status, "17 hits across 2 databases; 1 could not be searched");
  EXPECT_TRUE(app_.custody.held_entries.empty()) << "cross searches are recorded when exported";
  EXPECT_FALSE(app_.worker_repaint.within_100ms);
}

// A carve run is recorded when it ends, naming the evidence: finished and cancelled runs under CARVE
// with how far they got, a failed one under CARVE_FAILED with its text and no result.
TEST_F(Intake, CarveEndings) {
  carving::CarveRunStats complete;
  // The detail line reads "scanned_to of bytes_scanned", so bytes_scanned serves as the total. The
  // cancelled copy below lowers scanned_to alone, which gives 4194304 of 10485760.
  complete.bytes_scanned = complete.scanned_to = 10'485'760;
  complete.candidates = 4;
  carving::CarveRunStats cancelled = complete;
  cancelled.scanned_to = 4'194'304;
  cancelled.run_truncated = true;
  const struct {
    std::string name;
    carving::CarveEvent message;
    std::string action, detail;
    bool carved;
  } cases[] = {
      {"finished", carving::CarveFinished{{}, complete}, "CARVE",
       "10485760 of 10485760 bytes scanned, 4 candidates found, whole file covered", true},
      {"cancelled", carving::CarveFinished{{}, cancelled}, "CARVE",
       "4194304 of 10485760 bytes scanned, 4 candidates found, stopped before the end of the file", true},
      {"failed", carving::CarveFailed{"could not start the carve scan: Resource temporarily unavailable"},
       "CARVE_FAILED", "could not start the carve scan: Resource temporarily unavailable", false},
  };
  app_.evidence_path = "/cases/mail.nsf";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app_.custody.held_entries.clear();
    // A new state for each case keeps the carved flag, stats and status of one ending from passing
    // for those of the next.
    app_.carve = carving::CarveState{};
    auto [job, ends] = shared::make_worker_job<carving::CarveEvent>();
    app_.carve.job.emplace(std::move(job));
    ends.sender.send(carving::CarveProgress{0, complete.bytes_scanned});
    // The cases are const, so the message is copied before it is sent.
    ends.sender.send(carving::CarveEvent(c.message));
    app::take_worker_results(app_);
    EXPECT_FALSE(app_.carve.job.has_value());
    ASSERT_EQ(app_.custody.held_entries.size(), 1u);
    EXPECT_EQ(app_.custody.held_entries[0].action, c.action);
    EXPECT_EQ(app_.custody.held_entries[0].target, "/cases/mail.nsf");
    EXPECT_EQ(app_.custody.held_entries[0].detail, c.detail);
    EXPECT_EQ(app_.carve.carved_this_file, c.carved);
    // Stats and status exclude each other: an ending with a result, even a cancelled one, sets the
    // stats and leaves the status empty, and a failure does the reverse.
    EXPECT_EQ(app_.carve.stats.has_value(), c.carved);
    EXPECT_EQ(app_.carve.status.has_value(), !c.carved);
    app::take_worker_results(app_);  // the next frame records nothing more
    EXPECT_EQ(app_.custody.held_entries.size(), 1u);
  }
}

// Under a limit that lets the system start no thread, every worker's start becomes its job's failure
// with the system's text, shown where that job shows failures; nothing is recorded as done, no job is
// left running and the program goes on. In a child process, where the limit stays.
TEST(WorkerStart, ARefusedThreadIsTheFailureOfItsJob) {
  // The evidence is opened before the limit applies, since the starts below need its bytes, note
  // list and hash. Everything the child finds comes back as one string, so the parent can compare
  // all the outcomes at once.
  test_support::ScratchHome home;
  const std::filesystem::path evidence = home.root() / "fixture.nsf";
  const std::vector<std::uint8_t> bytes = test_support::build_export_fixture();
  std::ofstream(evidence, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  test_support::ScriptedFileDialogs dialogs;
  app::App app = app::App::create_state(dialogs);
  app::open_evidence_file(app, evidence);
  ASSERT_TRUE(app.database_loaded());

  const std::optional<std::string> outcome = test_support::run_where_threads_are_refused(
      [&] {
        // The log may already hold entries from the open, so their number is noted and just the
        // later ones are reported.
        const std::size_t entries_before = custody::read_custody_entries(custody::make_custody_log_path(app.evidence_sha256)).size();
        app.search.query_text = "figures";
        app::start_app_search(app);
        app.cross_search.query = "figures";
        app.cross_search.databases = {evidence};
        search::start_cross_search(app.cross_search);
        carving::start_carve_scan(app.carve, {app.evidence_bytes, app.evidence_sha256, app.evidence_path, app.note_list,
                                              *app.item_names, *app.item_kinds, std::nullopt, &dialogs});
        const correspondence::WalkSource source{app.evidence_bytes, app.note_list, app.item_names, app.item_kinds};
        correspondence::start_timeline_walk(app.timeline, source);
        correspondence::start_comm_map_walk(app.comm_map, source);
        attachments::prepare_attachment_inventory(app.attachments,
                                                  {app.evidence_bytes, app.note_list, app.evidence_path, {}});
        // The update check gets a channel of its own here, as its outcome is read directly and not
        // from the app's state.
        auto [update_sender, update_receiver] = shared::make_channel<support::UpdateCheckOutcome>();
        support::run_update_check_job(std::move(update_sender), {}, support::network_settings(shared::load_settings()),
                                      "tarnwick-rid-azorad", "1.2.89");
        // One intake after all the starts, so that failures which need the intake to be shown or
        // recorded are in place before the report is written.
        app::take_worker_results(app);

        std::string out;
        // The words "no failure" and "(running)" do not occur in the expected text, so a job that
        // started after all, or was left in place, shows up as a difference.
        const auto line = [&out](std::string_view job, const std::optional<std::string>& failure, bool running) {
          out += fmt::format("{}: {}{}\n", job, failure.value_or("no failure"), running ? " (running)" : "");
        };
        line("search", app.search.error, app.search.job.has_value());
        line("cross search", app.cross_search.error, app.cross_search.job.has_value());
        line("carve", app.carve.status ? std::optional(app.carve.status->message) : std::nullopt,
             app.carve.job.has_value());
        line("timeline", app.timeline.error, app.timeline.receiver.has_value());
        line("comm map", app.comm_map.error, app.comm_map.receiver.has_value());
        line("inventory", app.attachments.error, app.attachments.receiver.has_value());
        // An empty channel makes this line false: the failed start must itself have sent an
        // outcome.
        const auto update = update_receiver.try_receive();
        out += fmt::format("update check failed: {}\n", update && update->kind == support::UpdateCheckOutcome::Kind::CheckFailed);
        std::ifstream log(support::diagnostics_log_path());
        // The text up to the first "] " is cut from a log line, leaving the message to compare.
        for (std::string text; std::getline(log, text);) out += "diagnostics: " + text.substr(text.find("] ") + 2) + "\n";
        const auto entries = custody::read_custody_entries(custody::make_custody_log_path(app.evidence_sha256));
        for (std::size_t i = entries_before; i < entries.size(); ++i) {
          out += fmt::format("custody: {}|{}|{}\n", entries[i].action, entries[i].target, entries[i].detail);
        }
        return out;
      },
      home.root());
  // No outcome means the limit did not stop threads from starting, so there is nothing to test.
  if (!outcome) GTEST_SKIP() << "this machine starts threads whatever the limit";
  // The expected reason is taken from the system's own text for EAGAIN, so the comparison does not
  // depend on how a platform words it.
  const std::string refused = std::generic_category().message(EAGAIN);
  // {0} is that reason and {1} the evidence path. One diagnostics line is expected, from the
  // update check; the panel jobs keep their failures in their own state. The carve is the one job
  // whose failure is also recorded in custody.
  EXPECT_EQ(*outcome, fmt::format("search: could not start the search: {0}\n"
                                  "cross search: could not start the cross search: {0}\n"
                                  "carve: could not start the carve scan: {0}\n"
                                  "timeline: could not start the timeline walk: {0}\n"
                                  "comm map: could not start the correspondence walk: {0}\n"
                                  "inventory: could not start the attachment inventory: {0}\n"
                                  "update check failed: true\n"
                                  "diagnostics: could not start a background job: {0}\n"
                                  "custody: CARVE_FAILED|{1}|could not start the carve scan: {0}\n",
                                  refused, evidence.string()));
}

}  // namespace
