// Reads a PST file's header, B-trees and density list and runs the write transaction over it, the
// map pages going nowhere. Before that, the header and every B-tree page get their CRCs
// recomputed, so that mutated bytes reach the structural checks behind the CRCs.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pst/crc.hpp"
#include "pst/ndb/read_write.hpp"
#include "pst/pst_file.hpp"

namespace {

class DiscardingSink final : public pst::ByteSink {
 public:
  pst::IoStatus write(std::span<const std::uint8_t>) override { return base::Done{}; }
  pst::IoStatus seek(std::uint64_t) override { return base::Done{}; }
  pst::IoStatus flush() override { return base::Done{}; }
};

void reseal(std::vector<std::uint8_t>& file) {
  if (file.size() >= 528) {
    const std::span<const std::uint8_t> block(file.data() + 8, 516);
    pst::store_u32(file, 4, pst::compute_pst_crc(0, block.first(471)));
    pst::store_u32(file, 524, pst::compute_pst_crc(0, block));
  }
  for (std::size_t page = 0; page + 512 <= file.size(); page += 512) {
    if (file[page + 496] == 0x80 || file[page + 496] == 0x81 || file[page + 496] == 0x86) {
      pst::store_u32(file, page + 500, pst::compute_pst_crc(0, std::span<const std::uint8_t>(file.data() + page, 496)));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> file(data, data + size);
  reseal(file);
  pst::MemorySource header_source(file);
  auto header = pst::read_pst_header(header_source);
  if (!header.ok()) return 0;
  pst::MemorySource list_source(file);
  auto list = pst::read_density_list_page(list_source);
  std::variant<pst::DensityListPage, pst::IoError> density = pst::IoError{};
  if (list.ok()) density = *list;
  auto pst_file = pst::make_pst_file({std::make_unique<DiscardingSink>(), std::make_unique<pst::MemorySource>(file), *header,
                                      std::move(density)});
  if (pst_file->begin_write().ok()) (void)pst_file->finish_write();
  return 0;
}
