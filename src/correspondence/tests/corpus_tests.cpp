// The walks over the real databases of the corpus, opened as the window opens them.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/open_evidence.hpp"
#include "correspondence/comm_map.hpp"
#include "correspondence/timeline.hpp"
#include "custody/chain_log.hpp"
#include "support/corpus.hpp"
#include "support/temp_env.hpp"
#include "walk_fixture.hpp"

namespace {

using namespace correspondence;

// Opens a file through app::open_evidence_file, with the custody log set first. The constructor
// does not check the outcome, so a caller that may meet an unreadable file must test
// database_loaded() before it dereferences note_list, as both walk helpers do.
struct Opened {
  app::App app;
  explicit Opened(const std::filesystem::path& path) {
    app.custody = custody::make_custody_log("test-session");
    app::open_evidence_file(app, path);
  }
};

// Gathers every event the worker sends and keeps just the last. std::get throws if that event is
// not a TimelineDone, so a walk that ends in any other way fails the calling test. The cancel flag
// stays false, and the false argument selects all notes: the tests expect `walked` to equal the
// size of the list.
TimelineDone timeline_walk(const app::App& app, DateBasis basis) {
  std::atomic<bool> cancel{false};
  const auto events = correspondence_test::collect<TimelineEvent>([&](const auto& sender) {
    run_timeline_worker(sender, app.evidence(), *app.note_list, cancel, *app.item_names, false, basis);
  });
  return std::get<TimelineDone>(events.back());
}

CommMapDone comm_map_walk(const app::App& app) {
  std::atomic<bool> cancel{false};
  const auto events = correspondence_test::collect<CommMapEvent>([&](const auto& sender) {
    run_comm_map_worker(sender, app.evidence(), *app.note_list, cancel, *app.item_names, *app.item_kinds, false);
  });
  return std::get<CommMapDone>(events.back());
}

// Looks at the top folder only and compares extensions by exact case. Directory order is
// unspecified, so the sort gives every run the same sequence of files.
std::vector<std::filesystem::path> databases(const std::filesystem::path& corpus) {
  std::vector<std::filesystem::path> out;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    const std::string ext = entry.path().extension().string();
    if (ext == ".nsf" || ext == ".ntf") out.push_back(entry.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// One mail in both copies of hfinn.nsf: its PostedDate is stored without a type word, and one
// recipient reads "Charles Connell @ Lotus", a name rather than an address.
TEST(CorrespondenceCorpus, HfinnHoldsOneMail) {
  REQUIRE_CORPUS(corpus);
  test_support::ScratchHome home;
  for (const char* name : {"eviskum__MFAQS-notes__hfinn.nsf", "Leyrer-PNP__domino-c-api-samples__hfinn.nsf"}) {
    Opened opened(corpus / name);
    const CommMapDone map = comm_map_walk(opened.app);
    // Stops the test here on any other count, because rows[0] is read next.
    ASSERT_EQ(map.rows.size(), 1u) << name;
    const Correspondence& mail = map.rows[0];
    EXPECT_EQ(mail.from, "Martin Cox");
    EXPECT_EQ(mail.to, (std::vector<std::string>{"Charles Connell @ Lotus", "Charles Connell", "Donna Amaral",
                                                 "Mark Yuska", "Mark Wallace"}));
    EXPECT_EQ(mail.date_unix, std::optional<std::int64_t>(703'110'677));
    EXPECT_EQ(map.walked, opened.app.note_list->size());
    // The single mail plus the notes without correspondence make up the whole list.
    EXPECT_EQ(map.without + 1, opened.app.note_list->size());
    const ContactGraph graph = build_contact_graph(map.rows);
    // One sender and five recipients. "Charles Connell @ Lotus" and "Charles Connell" give
    // different keys, so they count as two people.
    EXPECT_EQ(graph.total_participants, 6u);

    const TimelineDone posted = timeline_walk(opened.app, DateBasis::Posted);
    ASSERT_EQ(posted.rows.size(), 1u) << name;
    EXPECT_EQ(posted.rows[0].note_index, mail.note_index);
    EXPECT_EQ(posted.rows[0].unix_seconds, 703'110'677);
    EXPECT_EQ(posted.undated + 1, opened.app.note_list->size());
  }
}

TEST(CorrespondenceCorpus, EveryNoteIsDatedOrUndatedAndShortHeadersHaveNoCreationTime) {
  REQUIRE_CORPUS(corpus);
  test_support::ScratchHome home;
  std::size_t walked_files = 0;
  for (const auto& path : databases(corpus)) {
    Opened opened(path);
    // A corpus file may fail to load, and the left side of the test then keeps note_list from
    // being dereferenced.
    if (!opened.app.database_loaded() || opened.app.note_list->empty()) continue;
    ++walked_files;
    const std::string name = path.filename().string();
    const auto& notes = *opened.app.note_list;
    const TimelineDone modified = timeline_walk(opened.app, DateBasis::Modified);
    EXPECT_EQ(modified.rows.size() + modified.undated, notes.size()) << name;
    EXPECT_EQ(modified.walked, notes.size()) << name;

    const TimelineDone created = timeline_walk(opened.app, DateBasis::Created);
    EXPECT_EQ(created.rows.size() + created.undated, notes.size()) << name;
    for (const DatedNote& point : created.rows) {
      // A point may be placed by creation time only when the note's own header holds one; no other
      // date may stand in for it.
      EXPECT_TRUE(notes[point.note_index].created.has_value()) << name << " note " << point.note_index;
    }
    if (name.find("EmployeeReview") != std::string::npos) {
      std::size_t stubs = 0, stubs_dated = 0;
      // Steps through notes and dated rows together. Since k only moves forward, the rows must be
      // in rising note_index order. With rows for notes 2 and 5, k moves to the second row at i =
      // 3 and matches again at i = 5.
      for (std::size_t i = 0, k = 0; i < notes.size(); ++i) {
        while (k < created.rows.size() && created.rows[k].note_index < i) ++k;
        if (notes[i].record_size != 64) continue;
        ++stubs;
        stubs_dated += k < created.rows.size() && created.rows[k].note_index == i ? 1 : 0;
      }
      // Without a large number of stubs the zero expected next would prove nothing.
      EXPECT_GT(stubs, 5000u);
      EXPECT_EQ(stubs_dated, 0u);
    }
    if (name.find("NotesCPP201-ftsearch") != std::string::npos) {
      EXPECT_TRUE(created.rows.empty());  // ODS 17 headers carry no creation time
      EXPECT_EQ(created.undated, notes.size());
    }
  }
  // Skipped files raise no failure of their own, so this catches a corpus in which too few
  // databases loaded.
  EXPECT_GT(walked_files, 20u);
}

// NotesCPP201-ftsearch.nsf keeps From placeholders of two NUL bytes: they name nobody.
TEST(CorrespondenceCorpus, PlaceholderSendersNameNobody) {
  REQUIRE_CORPUS(corpus);
  test_support::ScratchHome home;
  Opened opened(corpus / "eviskum__MFAQS-notes__NotesCPP201-ftsearch.nsf");
  const CommMapDone map = comm_map_walk(opened.app);
  for (const Correspondence& row : map.rows) {
    // A sender may be empty, but text that yields no key must not be kept as one. Recipients are
    // held to more: no entry in the list may lack a key.
    EXPECT_FALSE(make_contact_key(row.from).empty() && !row.from.empty());
    for (const std::string& entry : row.to) EXPECT_FALSE(make_contact_key(entry).empty());
  }
  for (const ContactNode& node : build_contact_graph(map.rows).nodes) {
    // The length 2 keeps the NUL in the search set; a plain literal would end before it. An empty
    // name fails too, since nothing is found in it.
    EXPECT_NE(node.display_name.find_first_not_of(std::string("\0 ", 2)), std::string::npos);
  }
}

}  // namespace
