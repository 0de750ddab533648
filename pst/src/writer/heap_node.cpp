#include "pst/writer/heap_node.hpp"

#include <fmt/format.h>

#include "pst/ndb/read_write.hpp"

namespace pst {
namespace {

constexpr std::size_t kFirstHeaderSize = 12;
constexpr std::size_t kBitmapHeaderSize = 66;
constexpr std::size_t kPageHeaderSize = 2;
constexpr std::size_t kPageCloseLimit = 8168;
constexpr std::size_t kAllocationLimit = 8167;
constexpr std::size_t kMaxAllocationsPerPage = 2047;
constexpr std::size_t kMaxPages = 0x10000;

std::size_t header_size(std::size_t page) {
  if (page == 0) return kFirstHeaderSize;
  return page % 128 == 8 ? kBitmapHeaderSize : kPageHeaderSize;
}

IoError offset_overflow() { return invalid_data("HN allocation offset overflow"); }

struct PagePlan {
  std::size_t first = 0;  // index of its first allocation
  std::size_t count = 0;
};

IoResult<Bytes> emit_page(std::size_t index, const PagePlan& plan, std::uint8_t client_signature,
                          std::uint32_t user_root_hid, const std::vector<Bytes>& allocations) {
  const std::size_t header = header_size(index);
  std::vector<std::size_t> offsets;
  offsets.reserve(plan.count + 1);
  std::size_t end = header;
  std::uint16_t free_count = 0;
  for (std::size_t i = 0; i < plan.count; ++i) {
    offsets.push_back(end);
    const std::size_t n = allocations[plan.first + i].size();
    if (n == 0) ++free_count;
    end += n;
  }
  offsets.push_back(end);
  const std::size_t ibhnpm = (end + 1) & ~std::size_t{1};
  if (end > 0xFFFF || ibhnpm > 0xFFFF) return base::fail(offset_overflow());

  Bytes page(ibhnpm + 4 + 2 * offsets.size(), 0);
  // The page map makes every page at least 6 bytes long; the check lets the compiler see it.
  if (page.empty()) return base::fail(offset_overflow());
  store_u16(page, 0, static_cast<std::uint16_t>(ibhnpm));
  if (index == 0) {
    page[2] = 0xEC;
    page[3] = client_signature;
    store_u32(page, 4, user_root_hid);
  }
  for (std::size_t i = 0; i < plan.count; ++i) {
    const auto& a = allocations[plan.first + i];
    std::copy(a.begin(), a.end(), page.begin() + static_cast<std::ptrdiff_t>(offsets[i]));
  }
  store_u16(page, ibhnpm, static_cast<std::uint16_t>(plan.count));
  store_u16(page, ibhnpm + 2, free_count);
  for (std::size_t i = 0; i < offsets.size(); ++i) store_u16(page, ibhnpm + 4 + 2 * i, static_cast<std::uint16_t>(offsets[i]));
  return page;
}

}  // namespace

IoResult<HeapNodePages> build_heap_node(std::uint8_t client_signature, std::uint32_t user_root_hid,
                                        const std::vector<Bytes>& allocations) {
  std::vector<PagePlan> plans(1);
  std::size_t used = kFirstHeaderSize;
  for (std::size_t i = 0; i < allocations.size(); ++i) {
    const std::size_t n = allocations[i].size();
    PagePlan* current = &plans.back();
    if (current->count >= 1 && used + 2 * current->count + n >= kPageCloseLimit) {
      plans.push_back(PagePlan{i, 0});
      current = &plans.back();
      used = header_size(plans.size() - 1);
    }
    if (current->count == 0 && header_size(plans.size() - 1) + n > kAllocationLimit) {
      return base::fail(invalid_data("single HN allocation exceeds one page; large values must use a subnode data tree"));
    }
    if (current->count == 0) current->first = i;
    used += n;
    current->count += 1;
  }

  HeapNodePages result;
  result.hids.reserve(allocations.size());
  for (std::size_t p = 0; p < plans.size(); ++p) {
    if (p >= kMaxPages) return base::fail(offset_overflow());
    for (std::size_t k = 1; k <= plans[p].count; ++k) {
      if (k > kMaxAllocationsPerPage) {
        return base::fail(LtpError{LtpErrorCode::InvalidHeapIndex, std::nullopt, k}.to_io_error());
      }
      result.hids.push_back(static_cast<std::uint32_t>((p << 16) | (k << 5)));
    }
  }
  result.pages.reserve(plans.size());
  for (std::size_t p = 0; p < plans.size(); ++p) {
    auto page = emit_page(p, plans[p], client_signature, user_root_hid, allocations);
    if (!page.ok()) return base::fail(page.take_error());
    result.pages.push_back(std::move(*page));
  }
  return result;
}

IoResult<Bytes> build_single_page_heap_node(std::uint8_t client_signature, std::uint32_t user_root_hid,
                                            const std::vector<Bytes>& allocations) {
  auto built = build_heap_node(client_signature, user_root_hid, allocations);
  if (!built.ok()) return base::fail(built.take_error());
  if (built->pages.size() != 1) {
    return base::fail(invalid_data("HN payload overflowed a single page in a single-page-only caller"));
  }
  return std::move(built->pages.front());
}

IoError make_store_template_error(const std::string& reason) {
  return invalid_data(fmt::format("store PC template: {}", reason));
}

IoResult<std::span<const std::uint8_t>> read_hn_allocation(std::span<const std::uint8_t> page, std::uint16_t ibhnpm,
                                                           std::uint16_t alloc_count, std::uint32_t hid) {
  if (hid < 0x20 || (hid & 0x1F) != 0 || (hid >> 5) > alloc_count) {
    return base::fail(make_store_template_error("HID outside the page"));
  }
  const std::size_t k = hid >> 5;
  if (page.size() < std::size_t{ibhnpm} + 6 + 2 * k) return base::fail(make_store_template_error("truncated"));
  const std::size_t start = load_u16(page, ibhnpm + 2 + 2 * k);
  const std::size_t end = load_u16(page, ibhnpm + 4 + 2 * k);
  if (end < start || end > page.size()) return base::fail(make_store_template_error("allocation out of range"));
  return page.subspan(start, end - start);
}

}  // namespace pst
