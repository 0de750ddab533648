#pragma once
// Heap-on-node pages: an ordered list of variable-size allocations packed into page images, each
// allocation named by a heap id (page index << 16 | position on the page << 5).

#include <cstdint>
#include <span>
#include <vector>

#include "pst/errors.hpp"
#include "pst/writer/data_tree.hpp"

namespace pst {

struct HeapNodePages {
  std::vector<Bytes> pages;
  std::vector<std::uint32_t> hids;  // one per allocation, in input order
};

inline constexpr std::uint8_t kPropertyContextSignature = 0xBC;
inline constexpr std::uint8_t kTableContextSignature = 0x7C;

IoResult<HeapNodePages> build_heap_node(std::uint8_t client_signature, std::uint32_t user_root_hid,
                                        const std::vector<Bytes>& allocations);
// The same build when the result must be one page: any second page is refused.
IoResult<Bytes> build_single_page_heap_node(std::uint8_t client_signature, std::uint32_t user_root_hid,
                                            const std::vector<Bytes>& allocations);
// One allocation of page 0 of an existing heap page whose ibHnpm and cAlloc the caller has read.
IoResult<std::span<const std::uint8_t>> read_hn_allocation(std::span<const std::uint8_t> page, std::uint16_t ibhnpm,
                                                           std::uint16_t alloc_count, std::uint32_t hid);
// "store PC template: {reason}".
IoError make_store_template_error(const std::string& reason);

}  // namespace pst
