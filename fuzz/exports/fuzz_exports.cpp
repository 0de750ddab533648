// The JSON Lines export and the PST gathering over arbitrary bytes, nothing written to disk: no
// crash, and every line the JSON Lines export makes is one valid JSON object.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "exports/docs.hpp"
#include "nsf/bdb.hpp"
#include "nsf/item.hpp"
#include "nsf/note.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const nsf::Bytes bytes(data, size);
  auto db = nsf::open_database(bytes);
  if (!db.ok()) return 0;
  auto enumeration = nsf::enumerate_notes(*db);
  if (!enumeration.ok()) return 0;
  std::vector<std::string> names;
  std::vector<std::uint8_t> kinds;
  if (auto block = nsf::read_bucket_descriptor_block(*db); block && block->has_value()) {
    names = (*block)->names;
    for (std::size_t id = 0; id < names.size() && id <= 0xFFFF; ++id) {
      kinds.push_back(static_cast<std::uint8_t>(nsf::kind_from_name_descriptor(**block, static_cast<std::uint16_t>(id))));
    }
  }
  constexpr std::size_t notes_per_run = 64;  // keeps one run short on files of many notes
  exports::Scope scope;
  for (std::size_t i = 0; i < enumeration->notes.size() && i < notes_per_run; ++i) scope.push_back(&enumeration->notes[i]);
  const exports::ItemNaming naming{names, kinds};

  auto lines = exports::export_json_lines(bytes, scope, naming, [](std::string_view line) {
    if (line.empty() || line.back() != '\n' || line.find('\n') != line.size() - 1) std::abort();
    if (!nlohmann::json::accept(line.substr(0, line.size() - 1))) std::abort();
  }, [](std::string_view) {});
  (void)lines;
  pst::PstWriter writer;
  (void)exports::gather_pst_export({bytes, scope, naming, "fuzz", nullptr}, writer);
  return 0;
}
