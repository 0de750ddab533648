#include "support/huffman_encoder.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <memory>

namespace test_support {
namespace {

constexpr int end_symbol = 256;

struct Node {
  std::uint64_t weight = 0;
  int symbol = -1;  // a leaf's symbol, -1 for an inner node
  std::unique_ptr<Node> first, second;
};

class BitWriter {
 public:
  explicit BitWriter(std::vector<std::uint8_t>& out) : out_(out) {}
  void put(bool bit) {
    if (used_ == 0) out_.push_back(0);
    if (bit) out_.back() |= static_cast<std::uint8_t>(0x80 >> used_);
    used_ = (used_ + 1) % 8;
  }

 private:
  std::vector<std::uint8_t>& out_;
  unsigned used_ = 0;
};

void append_block(std::span<const std::uint8_t> chunk, bool end_block, std::vector<std::uint8_t>& out) {
  std::array<std::uint64_t, 257> counts{};
  for (const std::uint8_t b : chunk) ++counts[b];
  counts[end_symbol] = 1;  // always present, so every tree has at least two leaves

  auto heavier = [](const std::unique_ptr<Node>& a, const std::unique_ptr<Node>& b) { return a->weight > b->weight; };
  std::vector<std::unique_ptr<Node>> heap;
  for (int s = 0; s <= end_symbol; ++s) {
    if (counts[s] == 0) continue;
    auto leaf = std::make_unique<Node>();
    leaf->weight = counts[s];
    leaf->symbol = s;
    heap.push_back(std::move(leaf));
  }
  if (heap.size() == 1) {  // only the end symbol: pair it with an unused literal
    auto leaf = std::make_unique<Node>();
    leaf->symbol = 0;
    heap.push_back(std::move(leaf));
  }
  std::make_heap(heap.begin(), heap.end(), heavier);
  while (heap.size() > 1) {
    std::pop_heap(heap.begin(), heap.end(), heavier);
    auto a = std::move(heap.back());
    heap.pop_back();
    std::pop_heap(heap.begin(), heap.end(), heavier);
    auto b = std::move(heap.back());
    heap.pop_back();
    auto inner = std::make_unique<Node>();
    inner->weight = a->weight + b->weight;
    inner->first = std::move(a);
    inner->second = std::move(b);
    heap.push_back(std::move(inner));
    std::push_heap(heap.begin(), heap.end(), heavier);
  }

  // Number the inner nodes breadth first: node k's children are entries 2k and 2k + 1.
  std::vector<std::int16_t> entries;
  std::array<std::vector<bool>, 257> codes;
  std::deque<std::pair<const Node*, std::vector<bool>>> pending = {{heap.front().get(), {}}};
  int next_node = 1;
  while (!pending.empty()) {
    auto [node, code] = pending.front();
    pending.pop_front();
    for (const auto& [child, bit] : {std::pair{node->first.get(), true}, std::pair{node->second.get(), false}}) {
      auto child_code = code;
      child_code.push_back(bit);
      if (child->symbol >= 0) {
        entries.push_back(static_cast<std::int16_t>(child->symbol));
        codes[static_cast<std::size_t>(child->symbol)] = child_code;
      } else {
        entries.push_back(static_cast<std::int16_t>(-next_node++));
        pending.emplace_back(child, child_code);
      }
    }
  }

  const auto tree_size = static_cast<std::uint16_t>(2 * entries.size());
  out.push_back(static_cast<std::uint8_t>(tree_size));
  out.push_back(static_cast<std::uint8_t>(tree_size >> 8));
  for (const std::int16_t e : entries) {
    out.push_back(static_cast<std::uint8_t>(e));
    out.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(e) >> 8));
  }
  BitWriter bits(out);
  for (const std::uint8_t b : chunk) {
    for (const bool bit : codes[b]) bits.put(bit);
  }
  if (end_block) {
    for (const bool bit : codes[end_symbol]) bits.put(bit);
  }
}

}  // namespace

std::vector<std::uint8_t> huffman_compress(std::span<const std::uint8_t> data, std::size_t block_size,
                                           bool end_last_block) {
  std::uint32_t checksum = 0;
  for (const std::uint8_t b : data) checksum += b;
  std::vector<std::uint8_t> out = {static_cast<std::uint8_t>(checksum), static_cast<std::uint8_t>(checksum >> 8),
                                   static_cast<std::uint8_t>(checksum >> 16), static_cast<std::uint8_t>(checksum >> 24)};
  for (std::size_t at = 0; at < data.size(); at += block_size) {
    const std::size_t n = std::min(block_size, data.size() - at);
    append_block(data.subspan(at, n), end_last_block || at + n < data.size(), out);
  }
  return out;
}

}  // namespace test_support
