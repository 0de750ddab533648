// The search worker's speed on a synthetic ODS 43 database held in memory: 100,000 documents of
// 20 text items and a body of five paragraphs, every 25th with a small .docx-like ZIP attachment,
// searched for a keyword list of 1,000 terms with ignore-case (a few of them occur). The reference
// is a pass over the same notes that reads every text the search reads (item values, bodies,
// attachment names and archive members) without matching anything. Reports notes per second;
// the ratio of the two times is the cost of matching.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "nsf/bdb.hpp"
#include "nsf/body.hpp"
#include "nsf/item.hpp"
#include "nsf/note.hpp"
#include "search/search.hpp"
#include "support/search_database.hpp"
#include "support/zip_members.hpp"

namespace {

constexpr std::size_t note_count = 100'000;
constexpr std::size_t attachment_every = 25;

const char* const words[] = {"quarterly", "figures", "meeting", "budget", "review", "shipment", "Account",
                             "delivery", "schedule", "Contract", "supplier", "payment", "region", "forecast"};

struct Fixture {
  search::SearchData data;
  std::string terms;
};

const Fixture& fixture() {
  static const Fixture f = [] {
    std::string xml = "<w:document>";
    for (int i = 0; i < 60; ++i) xml += std::string("<w:t>") + words[i % 14] + " line " + std::to_string(i) + "</w:t>";
    xml += "</w:document>";
    const std::string docx = test_support::zip_members({{"word/document.xml", xml}});
    std::vector<test_support::SearchNote> notes(note_count);
    for (std::size_t n = 0; n < note_count; ++n) {
      auto& note = notes[n];
      for (std::uint16_t item = 0; item < 20; ++item) {
        note.fields.push_back({static_cast<std::uint16_t>(item == 0 ? 1 : 3 + item),
                               std::string(words[(n + item) % 14]) + " " + std::to_string(n * 31 + item)});
      }
      for (int p = 0; p < 5; ++p) {
        note.body += std::string("Paragraph ") + std::to_string(p) + " about the " + words[(n + p) % 14] +
                     " and the " + words[(n * 7 + p) % 14] + " for the committee, reference " + std::to_string(n) +
                     ".\n";
      }
      if (n % attachment_every == 0) note.attachments = {{"figures-" + std::to_string(n) + ".docx", docx}};
    }
    auto bytes = test_support::build_search_database(notes);
    Fixture out;
    auto db = nsf::open_database(bytes);
    out.data.notes = std::make_shared<const std::vector<nsf::NoteHeader>>(nsf::enumerate_notes(*db)->notes);
    nsf::ItemNameTable table = nsf::read_item_name_table(*db);
    out.data.item_names = std::make_shared<const std::vector<std::string>>(std::move(table.names));
    out.data.value_kinds = std::make_shared<const std::vector<std::uint8_t>>(std::move(table.kinds));
    out.data.record_spans = std::make_shared<const std::vector<search::RecordSpan>>();
    out.data.candidate_spans = out.data.record_spans;
    out.data.evidence = platform::make_file_bytes(std::move(bytes));
    // 1,000 terms: 990 that occur nowhere and ten that do.
    for (int t = 0; t < 990; ++t) out.terms += "absent-term-" + std::to_string(t) + "\n";
    for (const char* word : {"Quarterly", "BUDGET", "supplier", "forecast", "committee", "reference 4242",
                             "line 59", "payment", "Shipment", "contract"}) {
      out.terms += std::string(word) + "\n";
    }
    return out;
  }();
  return f;
}

void BM_SearchWorker(benchmark::State& state) {
  const Fixture& f = fixture();
  std::uint64_t hits = 0;
  for (auto _ : state) {
    auto query = search::compile_query(f.terms, search::QueryMode::KeywordList, false, true);
    auto [job, ends] = shared::make_worker_job<search::SearchEvent>();
    search::run_search_worker({std::move(*query), std::move(ends.sender), ends.cancel, f.data.evidence, f.data.notes,
                               f.data.value_kinds, f.data.item_names, f.data.record_spans, f.data.candidate_spans,
                               {}, false});
    while (auto event = job.receiver().try_receive()) {
      if (const auto* batch = std::get_if<search::SearchHits>(&*event)) hits += batch->hits.size();
    }
  }
  state.counters["notes_per_s"] = benchmark::Counter(static_cast<double>(note_count * state.iterations()),
                                                     benchmark::Counter::kIsRate);
  state.counters["hits"] = static_cast<double>(hits / state.iterations());
}

// The same texts read without matching.
void BM_ReadPass(benchmark::State& state) {
  const Fixture& f = fixture();
  std::uint64_t bytes_read = 0;
  for (auto _ : state) {
    auto db = nsf::open_database(f.data.evidence->bytes());
    search::ArchiveCoverage coverage;
    for (const nsf::NoteHeader& note : *f.data.notes) {
      const nsf::ItemTable table = nsf::read_item_table(*db, note);
      for (const nsf::Item& item : table.items) {
        const auto kind = item.name_id < f.data.value_kinds->size()
                              ? static_cast<nsf::ValueKind>((*f.data.value_kinds)[item.name_id])
                              : nsf::ValueKind::Unknown;
        bytes_read += nsf::format_item_value(item, kind).size();
      }
      if (const auto body = nsf::read_note_body(*db, note)) {
        bytes_read += body->text.size();
        for (const auto& attachment : body->attachments) {
          bytes_read += attachment.name.size();
          for (const auto& member : search::read_archive_member_texts(std::as_bytes(std::span(attachment.bytes)), coverage)) {
            bytes_read += member.text.size();
          }
        }
      }
    }
  }
  benchmark::DoNotOptimize(bytes_read);
  state.counters["notes_per_s"] = benchmark::Counter(static_cast<double>(note_count * state.iterations()),
                                                     benchmark::Counter::kIsRate);
}

BENCHMARK(BM_ReadPass)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();
BENCHMARK(BM_SearchWorker)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
