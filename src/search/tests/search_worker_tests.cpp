#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "nsf/bdb.hpp"
#include "nsf/item.hpp"
#include "nsf/note.hpp"
#include "search/search.hpp"
#include "support/search_database.hpp"
#include "support/zip_members.hpp"

namespace {

using search::SearchEvent;
using search::SearchHit;
using search::Surface;
using test_support::SearchNote;

// A database opened as the shell opens it: the evidence bytes and the shared lists.
search::SearchData open_fixture(std::vector<std::uint8_t> bytes) {
  search::SearchData data;
  auto db = nsf::open_database(bytes);
  EXPECT_TRUE(db.ok());
  auto enumeration = nsf::enumerate_notes(*db);
  EXPECT_TRUE(enumeration.ok());
  data.notes = std::make_shared<const std::vector<nsf::NoteHeader>>(enumeration->notes);
  nsf::ItemNameTable table = nsf::read_item_name_table(*db);
  data.item_names = std::make_shared<const std::vector<std::string>>(std::move(table.names));
  data.value_kinds = std::make_shared<const std::vector<std::uint8_t>>(std::move(table.kinds));
  data.record_spans = std::make_shared<const std::vector<search::RecordSpan>>();
  data.candidate_spans = std::make_shared<const std::vector<search::RecordSpan>>();
  data.evidence = platform::make_file_bytes(std::move(bytes));
  return data;
}

struct Request {
  std::string query;
  search::QueryMode mode = search::QueryMode::Phrase;
  bool all_terms = false;
  search::SurfaceSwitches surfaces;
  bool documents_only = false;
  bool cancelled_before_start = false;
};

// Runs the worker to its end on this thread and returns everything it sent.
std::vector<SearchEvent> run(const search::SearchData& data, const Request& request) {
  auto query = search::compile_query(request.query, request.mode, request.all_terms, true);
  EXPECT_TRUE(query.ok()) << query.error();
  auto [job, ends] = shared::make_worker_job<SearchEvent>();
  ends.cancel->store(request.cancelled_before_start);
  search::run_search_worker({std::move(*query), std::move(ends.sender), ends.cancel, data.evidence, data.notes,
                             data.value_kinds, data.item_names, data.record_spans, data.candidate_spans,
                             request.surfaces, request.documents_only});
  std::vector<SearchEvent> events;
  while (auto event = job.receiver().try_receive()) events.push_back(std::move(*event));
  EXPECT_TRUE(job.receiver().closed());
  return events;
}

std::vector<SearchHit> all_hits(const std::vector<SearchEvent>& events) {
  std::vector<SearchHit> hits;
  for (const auto& event : events) {
    if (const auto* batch = std::get_if<search::SearchHits>(&event)) hits.insert(hits.end(), batch->hits.begin(), batch->hits.end());
  }
  return hits;
}

const search::SearchSummary& finished(const std::vector<SearchEvent>& events) {
  EXPECT_FALSE(events.empty());
  const auto* last = std::get_if<search::SearchFinished>(&events.back());
  EXPECT_NE(last, nullptr) << "the last message is Finished";
  static const search::SearchSummary none;
  return last ? last->summary : none;
}

// The messages as a short trace: P<done> for progress, H<count> for a batch, F for Finished.
std::string trace(const std::vector<SearchEvent>& events) {
  std::string out;
  for (const auto& event : events) {
    if (!out.empty()) out += ' ';
    if (const auto* p = std::get_if<search::SearchProgress>(&event)) out += "P" + std::to_string(p->notes_done);
    if (const auto* h = std::get_if<search::SearchHits>(&event)) out += "H" + std::to_string(h->hits.size());
    if (std::holds_alternative<search::SearchFinished>(event)) out += "F";
    if (std::holds_alternative<search::SearchFailed>(event)) out += "X";
  }
  return out;
}

std::vector<SearchNote> plain_notes(std::size_t count) {
  std::vector<SearchNote> notes(count);
  for (std::size_t i = 0; i < count; ++i) notes[i].fields = {{1, "Weekly status " + std::to_string(i)}};
  return notes;
}

TEST(SearchWorker, AllTermsAcrossAFieldAndTheBody) {
  std::vector<SearchNote> notes(3);
  notes[0] = {1, {{1, "Acme quarterly"}}, "Please pay invoice 88213 today.", {}};
  notes[1] = {1, {{1, "Acme only"}}, "nothing else here", {}};
  notes[2] = {1, {{1, "Status"}}, "acme and invoice in one text", {}};
  const auto data = open_fixture(test_support::build_search_database(notes));
  const auto events = run(data, {"acme\ninvoice", search::QueryMode::KeywordList, true});
  const auto hits = all_hits(events);
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(hits[0].where, "Subject");
  EXPECT_EQ(hits[0].term, "acme");
  EXPECT_EQ(hits[0].note_index, 0u);
  EXPECT_EQ(hits[1].where, "$Body");
  EXPECT_EQ(hits[1].term, "invoice");
  EXPECT_EQ(hits[1].snippet.match, "invoice");
  EXPECT_EQ(hits[2].note_index, 2u) << "the note with only one term yields nothing";
  EXPECT_EQ(hits[2].surface, Surface::Body);
  EXPECT_EQ(finished(events).term_hit_counts, (std::vector<std::uint64_t>{2, 1}));
}

TEST(SearchWorker, RecordsIgnoreTheAllTermsAndDocumentsOnlyRules) {
  std::vector<SearchNote> notes(2);
  notes[0] = {0x0008, {{1, "acme view"}}, "", {}};  // a design note
  notes[1] = {1, {{31, "acme unnamed item"}}, "", {}};
  auto bytes = test_support::build_search_database(notes);
  bytes.resize(0x100000 + 64, 0);
  const std::string record = "\x01\x02record holds acme\x03\x04\x05 only";
  std::copy(record.begin(), record.end(), bytes.begin() + 0x100000);
  auto data = open_fixture(std::move(bytes));
  data.record_spans = std::make_shared<const std::vector<search::RecordSpan>>(std::vector<search::RecordSpan>{
      {0x100000, 0x1234, static_cast<std::uint32_t>(record.size())},
      {0x100000, 0x99, 1u << 30},  // runs past the end: skipped
  });
  const auto events = run(data, {"acme,invoice", search::QueryMode::KeywordList, true, {}, true});
  const auto hits = all_hits(events);
  ASSERT_EQ(hits.size(), 1u) << "the record's finding stays although it lacks a term";
  EXPECT_EQ(hits[0].where, "record at 0x100000");
  EXPECT_EQ(hits[0].note_index, search::no_note_index);
  EXPECT_EQ(hits[0].rrv, 0x1234u);
  EXPECT_EQ(hits[0].note_class, 0u);
  EXPECT_EQ(hits[0].snippet.before, " record holds ");
  EXPECT_EQ(finished(events).notes_scanned, 2u) << "the design note is counted, not searched";

  const auto any = all_hits(run(data, {"acme", search::QueryMode::Phrase, false, {}, false}));
  ASSERT_EQ(any.size(), 3u);
  EXPECT_EQ(any[0].where, "Subject");
  EXPECT_EQ(any[1].where, "0x001F");
  EXPECT_EQ(any[2].surface, Surface::NonNoteRecords);
}

TEST(SearchWorker, BatchesProgressAndCounts) {
  struct Case {
    const char* name;
    std::vector<SearchNote> notes;
    std::string query;
    search::QueryMode mode;
    std::string trace;
    std::vector<std::uint64_t> counts;
  };
  std::vector<SearchNote> many_fields(2);
  for (std::uint16_t i = 0; i < 130; ++i) many_fields[0].fields.push_back({static_cast<std::uint16_t>(100 + i), "acme"});
  many_fields[1].fields = {{1, "acme"}};
  std::vector<SearchNote> second_term_only = plain_notes(300);
  for (std::size_t i = 0; i < 300; i += 3) second_term_only[i].fields.push_back({3, "Invoice " + std::to_string(i)});
  const Case cases[] = {
      {"1,000 notes without findings", plain_notes(1000), "nowhere", search::QueryMode::Phrase,
       "P250 P500 P750 P1000 F", {0}},
      {"130 findings in the first note go out right after it", many_fields, "acme", search::QueryMode::Phrase,
       "H130 H1 F", {131}},
      {"every finding for the second of three terms", second_term_only, "payroll\ninvoice\nledger",
       search::QueryMode::KeywordList, "H84 P250 H16 F", {0, 100, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto events = run(open_fixture(test_support::build_search_database(c.notes)), {c.query, c.mode});
    EXPECT_EQ(trace(events), c.trace);
    EXPECT_EQ(finished(events).term_hit_counts, c.counts);
    EXPECT_EQ(finished(events).notes_scanned, c.notes.size());
    EXPECT_TRUE(finished(events).walk_complete);
  }
}

TEST(SearchWorker, ResultCapKeepsTheFirst20000) {
  auto bytes = test_support::build_search_database(plain_notes(1));
  const std::size_t at = bytes.size();
  const std::string text = "acme record";
  bytes.insert(bytes.end(), text.begin(), text.end());
  auto data = open_fixture(std::move(bytes));
  std::vector<search::RecordSpan> spans(20001, {at, 7, static_cast<std::uint32_t>(text.size())});
  data.record_spans = std::make_shared<const std::vector<search::RecordSpan>>(std::move(spans));
  const auto events = run(data, {"acme"});
  EXPECT_EQ(all_hits(events).size(), 20000u);
  EXPECT_EQ(finished(events).hits_kept, 20000u);
  EXPECT_EQ(finished(events).term_hit_counts, std::vector<std::uint64_t>{20000});
  EXPECT_TRUE(finished(events).result_cap_reached);
  EXPECT_EQ(trace(events), "H20000 F") << "records are sent in one batch at the end";
}

TEST(SearchWorker, CancelStopsBeforeTheNextNoteAndSkipsTheRecordPhases) {
  auto bytes = test_support::build_search_database(plain_notes(20000));
  const std::size_t at = bytes.size();
  bytes.insert(bytes.end(), {'s', 't', 'a', 't', 'u', 's'});
  auto data = open_fixture(std::move(bytes));
  data.record_spans = std::make_shared<const std::vector<search::RecordSpan>>(std::vector<search::RecordSpan>{{at, 1, 6}});
  data.candidate_spans = data.record_spans;

  const auto before = run(data, {"status", search::QueryMode::Phrase, false, {}, false, true});
  EXPECT_EQ(trace(before), "F");
  EXPECT_EQ(finished(before).notes_scanned, 0u);
  EXPECT_FALSE(finished(before).walk_complete);

  // Cancelled from the panel while the walk runs: it stops between notes, sends what it found and
  // the summary of how far it got, and never reaches the records. The flag is raised at the first
  // progress message; on a busy machine the walk may finish first, so that run is repeated.
  auto cancel_at_first_progress = [&data] {
    auto query = search::compile_query("status", search::QueryMode::Phrase, false, true);
    auto [job, ends] = shared::make_worker_job<SearchEvent>();
    search::SearchJob worker{std::move(*query), std::move(ends.sender), ends.cancel, data.evidence, data.notes,
                             data.value_kinds, data.item_names, data.record_spans, data.candidate_spans, {}, false};
    std::thread thread(search::run_search_worker, std::move(worker));
    std::vector<SearchEvent> events;
    for (bool finished_seen = false; !finished_seen;) {
      if (auto event = job.receiver().try_receive()) {
        if (std::holds_alternative<search::SearchProgress>(*event)) job.cancel();
        finished_seen = std::holds_alternative<search::SearchFinished>(*event);
        events.push_back(std::move(*event));
      }
    }
    thread.join();
    return events;
  };
  std::vector<SearchEvent> events = cancel_at_first_progress();
  for (int attempt = 0; attempt < 5 && finished(events).walk_complete; ++attempt) events = cancel_at_first_progress();
  const auto& summary = finished(events);
  const auto hits = all_hits(events);
  EXPECT_FALSE(summary.walk_complete);
  EXPECT_GE(summary.notes_scanned, 250u);
  EXPECT_LT(summary.notes_scanned, data.notes->size());
  EXPECT_EQ(hits.size(), summary.notes_scanned) << "every scanned note's finding arrived, no record's";
  for (const auto& hit : hits) EXPECT_LT(hit.note_index, summary.notes_scanned);
}

TEST(SearchWorker, UnreadableEvidenceFailsAloneAndADroppedReceiverEndsTheWalk) {
  search::SearchData garbage = open_fixture(test_support::build_search_database(plain_notes(1)));
  garbage.evidence = platform::make_file_bytes({0x1A, 0x00, 1, 2, 3});
  const auto events = run(garbage, {"acme"});
  ASSERT_EQ(events.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<search::SearchFailed>(events[0]));
  EXPECT_EQ(std::get<search::SearchFailed>(events[0]).text.rfind("reopen NSF: ", 0), 0u);

  const auto data = open_fixture(test_support::build_search_database(plain_notes(600)));
  auto query = search::compile_query("status", search::QueryMode::Phrase, false, true);
  auto [job, ends] = shared::make_worker_job<SearchEvent>();
  const shared::CancelFlag cancel = ends.cancel;
  search::SearchJob worker{std::move(*query), std::move(ends.sender), ends.cancel, data.evidence, data.notes,
                           data.value_kinds, data.item_names, data.record_spans, data.candidate_spans, {}, false};
  { auto dropped = std::move(job); }  // an open replaced the panel state
  EXPECT_TRUE(cancel->load()) << "dropping the receiver raises the cancel flag";
  search::run_search_worker(std::move(worker));  // returns at once
}

TEST(SearchWorker, SurfacesInsideNotes) {
  const std::string docx = test_support::zip_members(
      {{"word/document.xml", "<w:document><w:t>Wire the</w:t><w:t>payroll</w:t></w:document>"},
       {"media/image1.png", "\x89PNG\r\n\x1a\n\x01\x02\x03"}});
  std::vector<SearchNote> notes(1);
  notes[0] = {1, {{1, "Quarter"}}, "see attached", {{"payroll-2019.docx", docx}}};
  const auto data = open_fixture(test_support::build_search_database(notes));

  const auto inside = run(data, {"payroll"});
  const auto hits = all_hits(inside);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].surface, Surface::AttachmentNames);
  EXPECT_EQ(hits[0].where, "payroll-2019.docx");
  EXPECT_EQ(hits[1].surface, Surface::ArchiveContents);
  EXPECT_EQ(hits[1].where, "payroll-2019.docx -> word/document.xml");
  const auto& coverage = finished(inside).coverage;
  EXPECT_EQ(coverage.archives_opened, 1u);
  EXPECT_EQ(coverage.members_present, 2u);
  EXPECT_EQ(coverage.members_searched, 1u);
  EXPECT_EQ(coverage.members_not_text, 1u);

  search::SurfaceSwitches no_archives;
  no_archives.archives = false;
  const auto outside = run(data, {"payroll", search::QueryMode::Phrase, false, no_archives});
  EXPECT_EQ(all_hits(outside).size(), 1u);
  EXPECT_EQ(finished(outside).coverage, search::ArchiveCoverage{});
}

TEST(SearchWorker, RegexMatchesAreStoredBounded) {
  std::vector<SearchNote> notes(1);
  notes[0].body = std::string(5000, 'x');
  const auto data = open_fixture(test_support::build_search_database(notes));
  const auto hits = all_hits(run(data, {"x{10,}", search::QueryMode::Regex}));
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].snippet.match, std::string(56, 'x') + "\u2026");
  EXPECT_EQ(hits[0].term, "x{10,}");
}

TEST(SearchWorker, PrintableText) {
  const std::vector<std::uint8_t> bytes = {0x00, 'a', 0x01, 0x02, 'b', ' ', 0x7F, 'c', 0xFF};
  EXPECT_EQ(search::printable_text(bytes), " a b c ");
  EXPECT_EQ(search::printable_text({}), "");
}

}  // namespace
