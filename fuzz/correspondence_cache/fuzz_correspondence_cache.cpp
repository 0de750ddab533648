// The correspondence cache readers and name routines over arbitrary bytes: a cache file is in a
// user-writable folder, and names come from the evidence. Whatever is read back must keep the
// promises the panels rely on (indices inside the note list, rising, values in range).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "correspondence/comm_map.hpp"
#include "correspondence/timeline.hpp"
#include "shared/scan_cache.hpp"

namespace {

constexpr std::uint64_t kNoteCount = 64;

#define check(condition) check_that(condition, #condition)
void check_that(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "broken: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // Names: every entry either names nobody or has a lower-case key without surrounding blanks.
  const std::string key = correspondence::make_contact_key(text);
  for (const char c : key) check(!(c >= 'A' && c <= 'Z'));
  const correspondence::ContactIdentity identity = correspondence::identify_contact(text);
  const correspondence::ContactClass cls = correspondence::classify_contact(text);
  check(cls.names_somebody == !identity.key.empty() && cls.address == identity.address);
  const std::string short_name = correspondence::abbreviate_notes_name(text);
  check(short_name.empty() || (short_name.front() != '/' && short_name.back() != '/'));

  auto envelope = shared::parse_envelope(text);
  if (!envelope.ok()) return 0;
  if (auto map = correspondence::read_comm_map_payload(envelope->payload, kNoteCount); map.ok()) {
    for (std::size_t i = 0; i < map->rows.size(); ++i) {
      check(map->rows[i].note_index < kNoteCount);
      check(i == 0 || map->rows[i - 1].note_index < map->rows[i].note_index);
    }
    const correspondence::ContactGraph graph = correspondence::build_contact_graph(map->rows);
    check(graph.nodes.size() <= correspondence::kContactNodeCap);
    for (const auto& edge : graph.edges) check(edge.first < graph.nodes.size() && edge.second < graph.nodes.size());
    for (const auto& node : graph.nodes) {
      for (const float c : node.position) check(c >= 0.05f && c <= 0.95f);
      for (const auto& line : correspondence::sort_rows_by_optional_date(map->rows, node.note_rows)) (void)line;
    }
  }
  if (auto timeline = correspondence::read_timeline_payload(envelope->payload, kNoteCount); timeline.ok()) {
    for (const auto bin_size : correspondence::kBinSizes) {
      const auto histogram = correspondence::build_timeline_histogram(timeline->rows, bin_size,
                                                                     correspondence::TimeBasis::Originating);
      check(histogram.total <= timeline->rows.size());  // local dates past 9999 are not charted
    }
  }
  return 0;
}
