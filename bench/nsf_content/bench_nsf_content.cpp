// Content speed on a synthetic ODS 43 database held in memory: 2,000 documents, each with a body of
// 40 paragraphs (about 3 KiB of rich text) and one attachment of 64 KiB, half stored with a digest,
// half Huffman-compressed. Reports bodies rendered per second (text only, as search reads them, and
// whole, with attachment bytes) and attachment bytes extracted per second. With the real databases
// present ($NSF_CORPUS_DIR), also the time to read every note of every one of them: its items and its
// body text, as an export or a search reads them.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "nsf/attachment.hpp"
#include "nsf/body.hpp"
#include "nsf/item.hpp"
#include "nsf/note.hpp"
#include "support/corpus.hpp"
#include "support/huffman_encoder.hpp"
#include "support/nsf_image.hpp"

namespace {

constexpr std::size_t documents = 2'000;
constexpr std::size_t attachment_bytes = 64 * 1024;

struct Fixture {
  std::vector<std::uint8_t> bytes;
  std::vector<nsf::NoteHeader> notes;
  std::vector<nsf::AttachmentRef> attachments;
};

const Fixture& fixture() {
  static const Fixture f = [] {
    std::vector<std::uint8_t> file(attachment_bytes);
    for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<std::uint8_t>("report text "[i % 12] + (i >> 12));
    const auto packed = test_support::huffman_compress(file);
    std::vector<std::uint8_t> body;
    for (int p = 0; p < 40; ++p) {
      for (const auto& r : {test_support::cd_paragraph(),
                            test_support::cd_text("Paragraph " + std::to_string(p) + " of the quarterly figures, "
                                                  "with the numbers the committee asked for.")}) {
        body.insert(body.end(), r.begin(), r.end());
      }
    }
    std::vector<test_support::PlannedNote> notes;
    std::vector<test_support::PlannedObject> objects;
    for (std::size_t d = 0; d < documents; ++d) {
      const auto id = static_cast<std::uint32_t>(0x100 + 8 * d);
      const bool huffman = d % 2 == 1;
      objects.push_back({id + 4, huffman ? packed : file,
                         huffman ? std::nullopt : std::optional<std::string>(std::string(40, '0'))});
      notes.push_back({id, 1, 0, 0, 0, 0, 1,
                       {{1, 0x0004, test_support::text_value("Figures " + std::to_string(d)), std::nullopt},
                        {0, 0x0008, body, std::nullopt},
                        {2, 0x0006,
                         test_support::file_object_value(id + 4, "figures.txt", attachment_bytes, huffman ? 1 : 0),
                         std::nullopt}}});
    }
    Fixture out;
    out.bytes = test_support::build_newer_content_database(
        43, notes, objects, {{"Body", 0, 1}, {"Subject", 5, 0}, {"$FILE", 0, 3}});
    auto db = nsf::open_database(out.bytes);
    out.notes = nsf::enumerate_notes(*db)->notes;
    for (const auto& n : out.notes) {
      for (auto& ref : nsf::list_note_attachments(*db, n)) out.attachments.push_back(std::move(ref));
    }
    return out;
  }();
  return f;
}

void BM_BodyTextPerNote(benchmark::State& state) {
  const auto& f = fixture();
  auto db = nsf::open_database(f.bytes);
  std::size_t rendered = 0;
  for (auto _ : state) {
    for (const auto& n : f.notes) rendered += nsf::read_note_body_text(*db, n).has_value();
  }
  state.counters["bodies_per_s"] = benchmark::Counter(static_cast<double>(rendered), benchmark::Counter::kIsRate);
}

void BM_BodyWithAttachmentsPerNote(benchmark::State& state) {
  const auto& f = fixture();
  auto db = nsf::open_database(f.bytes);
  std::size_t rendered = 0;
  for (auto _ : state) {
    for (const auto& n : f.notes) rendered += nsf::read_note_body(*db, n).has_value();
  }
  state.counters["bodies_per_s"] = benchmark::Counter(static_cast<double>(rendered), benchmark::Counter::kIsRate);
}

void BM_ExtractAttachments(benchmark::State& state) {
  const auto& f = fixture();
  auto db = nsf::open_database(f.bytes);
  const bool huffman = state.range(0) == 1;
  std::int64_t bytes = 0;
  for (auto _ : state) {
    for (const auto& ref : f.attachments) {
      if ((ref.compression == 1) != huffman) continue;
      auto read = nsf::read_attachment_object(*db, ref);
      // A stored object's digest text is zeros: the SHA-1 is still computed and compared.
      bytes += static_cast<std::int64_t>(read.ok() ? read->size() : ref.declared_size);
    }
  }
  state.SetBytesProcessed(bytes);
}

void BM_ReadEveryCorpusNote(benchmark::State& state) {
  const auto dir = test_support::corpus_dir();
  if (!dir) {
    state.SkipWithError("NSF corpus not found (set NSF_CORPUS_DIR)");
    return;
  }
  struct Opened {
    std::vector<std::uint8_t> bytes;
    std::vector<nsf::NoteHeader> notes;
  };
  std::vector<Opened> databases;
  for (const auto& entry : std::filesystem::directory_iterator(*dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    Opened opened{std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {}), {}};
    auto db = nsf::open_database(opened.bytes);
    if (!db.ok()) continue;
    auto e = nsf::enumerate_notes(*db);
    if (!e.ok()) continue;
    opened.notes = std::move(e->notes);
    databases.push_back(std::move(opened));
  }
  std::size_t notes = 0, items = 0;
  for (auto _ : state) {
    for (const Opened& opened : databases) {
      auto db = nsf::open_database(opened.bytes);
      nsf::ItemTable table;
      for (const auto& n : opened.notes) {
        nsf::read_item_table(*db, n, table);
        items += table.items.size();
        benchmark::DoNotOptimize(nsf::read_note_body_text(*db, n));
        ++notes;
      }
    }
  }
  state.counters["notes_per_s"] = benchmark::Counter(static_cast<double>(notes), benchmark::Counter::kIsRate);
  benchmark::DoNotOptimize(items);
}

BENCHMARK(BM_BodyTextPerNote)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadEveryCorpusNote)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BodyWithAttachmentsPerNote)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExtractAttachments)->Arg(0)->ArgName("huffman")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExtractAttachments)->Arg(1)->ArgName("huffman")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
