#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/app.hpp"
#include "app/central_view.hpp"
#include "app/worker_intake.hpp"
#include "support/scripted_file_dialogs.hpp"
#include "support/temp_env.hpp"

namespace {

using search::SearchEvent;

search::SearchHit hit(std::string where, std::string term) {
  search::SearchHit h;
  h.where = std::move(where);
  h.term = std::move(term);
  return h;
}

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

class Intake : public ::testing::Test {
 protected:
  Intake() : app_(app::App::create_state(dialogs_)) {}

  // A search as the panel starts one: two term rows, the query it was started with.
  shared::WorkerEnds<SearchEvent> start_search(std::string query = "acme\ninvoice") {
    auto [job, ends] = shared::make_worker_job<SearchEvent>();
    app_.search.job.emplace(std::move(job));
    app_.search.job_query = query;
    app_.search.query_text = query;
    app_.search.term_counts = {{"acme", 0}, {"invoice", 0}};
    app_.search.notes_total = 1000;
    return std::move(ends);
  }

  std::vector<custody::HeldEntry> search_entries() const {
    std::vector<custody::HeldEntry> found;
    for (const auto& entry : app_.custody.held_entries) {
      if (entry.action == "SEARCH") found.push_back(entry);
    }
    return found;
  }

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

TEST_F(Intake, ProgressAndHitsKeepTheJobAndAskForFrames) {
  auto ends = start_search();
  app::take_worker_results(app_);
  EXPECT_FALSE(app_.worker_repaint.immediate) << "a silent job";
  EXPECT_TRUE(app_.worker_repaint.within_100ms);

  ends.sender.send(search::SearchProgress{250, 1000});
  ends.sender.send(search::SearchHits{{hit("Subject", "acme"), hit("$Body", "invoice")}});
  ends.sender.send(search::SearchHits{{hit("From", "acme")}});
  app_.search.listed_stale = false;
  app::take_worker_results(app_);
  EXPECT_TRUE(app_.worker_repaint.immediate);
  EXPECT_TRUE(app_.worker_repaint.within_100ms);
  EXPECT_TRUE(app_.search.job.has_value());
  EXPECT_EQ(app_.search.notes_scanned, 250u);
  EXPECT_EQ(app_.search.notes_total, 1000u);
  ASSERT_EQ(app_.search.hits.size(), 3u);
  EXPECT_EQ(app_.search.hits[2].where, "From");
  EXPECT_TRUE(app_.search.listed_stale);
  EXPECT_TRUE(search_entries().empty());
}

struct EndingCase {
  const char* name;
  std::vector<SearchEvent> messages;
  bool close_channel;
  std::size_t hits_after;
  std::vector<std::uint64_t> counts_after;
  std::optional<std::string> detail;  // of the one SEARCH entry; none: no entry
  std::optional<std::string> error;
};

TEST_F(Intake, SearchEndings) {
  const std::vector<search::SearchHit> three = {hit("a", "acme"), hit("b", "acme"), hit("c", "invoice")};
  std::vector<EndingCase> cases;
  cases.push_back({"finished: the hit list is cut to the hits kept, the shorter count list leaves the last row",
                   {search::SearchHits{three}, search::SearchFinished{summary({7}, 1000, 2)}},
                   false, 2, {7, 0}, "2 hits over 1000 notes scanned", std::nullopt});
  cases.push_back({"finished and closed in one frame: one entry; a larger total keeps the list; extra counts ignored",
                   {search::SearchHits{three}, search::SearchFinished{summary({1, 2, 9}, 1000, 50, true)}},
                   true, 3, {1, 2}, "3 hits over 1000 notes scanned (result cap reached)", std::nullopt});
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
    std::optional<shared::Sender<SearchEvent>> sender(std::move(ends.sender));
    if (c.close_channel) sender.reset();
    app_.search.query_text = "edited while it ran";

    app::take_worker_results(app_);
    EXPECT_FALSE(app_.search.job.has_value());
    EXPECT_TRUE(app_.worker_repaint.immediate);
    EXPECT_FALSE(app_.worker_repaint.within_100ms);
    EXPECT_EQ(app_.search.hits.size(), c.hits_after);
    std::vector<std::uint64_t> counts;
    for (const auto& row : app_.search.term_counts) counts.push_back(row.count);
    EXPECT_EQ(counts, c.counts_after);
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
  EXPECT_TRUE(ends.cancel->load());
  EXPECT_FALSE(ends.sender.send(search::SearchFinished{summary({1, 1}, 10, 0)}));
  app::take_worker_results(app_);
  EXPECT_TRUE(search_entries().empty());
  EXPECT_FALSE(app_.search.last_query.has_value());
}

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
  EXPECT_EQ(app_.cross_search.progress->name, "b.nsf");
  EXPECT_EQ(app_.cross_search.rows, std::vector<search::CrossCoverageRow>{row});
  EXPECT_EQ(app_.cross_search.hits.size(), 1u);
  EXPECT_TRUE(app_.worker_repaint.within_100ms);

  ends.sender.send(search::CrossSearchFinished{2, 1, 17, true});
  app::take_worker_results(app_);
  EXPECT_FALSE(app_.cross_search.job.has_value());
  EXPECT_FALSE(app_.cross_search.progress.has_value());
  EXPECT_TRUE(app_.cross_search.result_cap_reached);
  EXPECT_EQ(app_.cross_search.status, "17 hits across 2 databases; 1 could not be searched");
  EXPECT_TRUE(app_.custody.held_entries.empty()) << "cross searches are recorded when exported";
  EXPECT_FALSE(app_.worker_repaint.within_100ms);
}

}  // namespace
