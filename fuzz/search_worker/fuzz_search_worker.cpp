// Runs the search worker over arbitrary bytes opened as a database, with all six surfaces on: the
// notes, the non-note records the open would list and one carved-candidate span over the input.
// The first byte picks the query mode and the all-terms switch.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "nsf/bdb.hpp"
#include "nsf/item.hpp"
#include "nsf/note.hpp"
#include "nsf/records.hpp"
#include "search/search.hpp"

namespace {

constexpr std::size_t notes_per_run = 64;  // keeps one run short on files of many notes

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t choice = data[0];
  std::vector<std::uint8_t> bytes(data + 1, data + size);
  const nsf::Bytes view(bytes);
  auto db = nsf::open_database(view);
  std::vector<nsf::NoteHeader> notes;
  std::vector<std::string> names;
  std::vector<std::uint8_t> kinds;
  std::vector<search::RecordSpan> records;
  if (db.ok()) {
    if (auto enumeration = nsf::enumerate_notes(*db); enumeration.ok()) {
      for (const auto& record : nsf::list_non_note_records(view, *enumeration).records) {
        if (record.plausible) records.push_back({record.file_offset, record.rrv_id, record.stated_length});
      }
      notes = std::move(enumeration->notes);
      if (notes.size() > notes_per_run) notes.resize(notes_per_run);
    }
    nsf::ItemNameTable table = nsf::read_item_name_table(*db);
    names = std::move(table.names);
    kinds = std::move(table.kinds);
  }
  const auto modes = {search::QueryMode::Phrase, search::QueryMode::KeywordList, search::QueryMode::Regex};
  const search::QueryMode mode = *(modes.begin() + choice % 3);
  const char* text = mode == search::QueryMode::Regex ? "[a-z]{3,}\\d?" : "the\nseed\npayroll\nq";
  auto query = search::compile_query(text, mode, (choice & 0x10) != 0, (choice & 0x20) == 0);
  if (!query.ok()) return 0;

  auto [job, ends] = shared::make_worker_job<search::SearchEvent>();
  search::run_search_worker(
      {std::move(*query), std::move(ends.sender), ends.cancel, platform::make_file_bytes(std::move(bytes)),
       std::make_shared<const std::vector<nsf::NoteHeader>>(std::move(notes)),
       std::make_shared<const std::vector<std::uint8_t>>(std::move(kinds)),
       std::make_shared<const std::vector<std::string>>(std::move(names)),
       std::make_shared<const std::vector<search::RecordSpan>>(std::move(records)),
       std::make_shared<const std::vector<search::RecordSpan>>(
           std::vector<search::RecordSpan>{{0, 1, static_cast<std::uint32_t>(size - 1)}, {size, 2, 0xFFFFFFFF}}),
       {}, (choice & 0x40) != 0});
  bool final_seen = false;
  while (auto event = job.receiver().try_receive()) {
    if (final_seen) __builtin_trap();  // nothing may follow the final message
    final_seen = std::holds_alternative<search::SearchFinished>(*event) ||
                 std::holds_alternative<search::SearchFailed>(*event);
  }
  if (!final_seen) __builtin_trap();  // every ending sends its final message
  return 0;
}
