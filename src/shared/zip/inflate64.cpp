#include "shared/zip/inflate64.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace shared::zip {

namespace {

constexpr std::size_t window_size = 65536;
constexpr std::size_t window_mask = window_size - 1;
constexpr int max_code_bits = 15;
constexpr int litlen_symbols = 288;
constexpr int distance_symbols = 32;

// Lengths of symbols 257 to 285. Symbol 285 differs from deflate: base 3 with 16 extra bits.
constexpr std::array<std::uint16_t, 29> length_base = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                       31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3};
constexpr std::array<std::uint8_t, 29> length_extra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
// Distances of codes 0 to 31; codes 30 and 31 exist only in Deflate64.
constexpr std::array<std::uint32_t, 32> distance_base = {
    1,    2,    3,    4,    5,    7,     9,     13,    17,    25,    33,   49,   65,   97,    129,   193,
    257,  385,  513,  769,  1025, 1537,  2049,  3073,  4097,  6145,  8193, 12289, 16385, 24577, 32769, 49153};
constexpr std::array<std::uint8_t, 32> distance_extra = {0, 0, 0,  0,  1,  1,  2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                                                         7, 7, 8,  8,  9,  9,  10, 10, 11, 11, 12, 12, 13, 13, 14, 14};

// A canonical Huffman code as one lookup table indexed by the next `bits` input bits (least
// significant first). An entry holds symbol << 4 | code length; 0 marks a bit pattern no code uses.
struct HuffmanTable {
  int bits = 0;
  std::vector<std::uint16_t> entries;
};

base::Status<> build_table(HuffmanTable& table, std::span<const std::uint8_t> lengths) {
  std::array<int, max_code_bits + 1> count{};
  for (const auto len : lengths) ++count[len];
  count[0] = 0;
  int left = 1;
  int longest = 0;
  for (int len = 1; len <= max_code_bits; ++len) {
    left = (left << 1) - count[len];
    if (left < 0) return base::fail("deflate64 data is corrupt: over-subscribed Huffman code");
    if (count[len] != 0) longest = len;
  }
  // An incomplete code is accepted (a distance code with one symbol is); its unused patterns stay 0.
  table.bits = longest;
  table.entries.assign(std::size_t{1} << longest, 0);
  std::array<unsigned, max_code_bits + 2> next{};
  unsigned code = 0;
  for (int len = 1; len <= max_code_bits; ++len) {
    code = (code + static_cast<unsigned>(count[len - 1])) << 1;
    next[len] = code;
  }
  for (std::size_t sym = 0; sym < lengths.size(); ++sym) {
    const int len = lengths[sym];
    if (len == 0) continue;
    unsigned c = next[len]++;
    unsigned reversed = 0;
    for (int i = 0; i < len; ++i, c >>= 1) reversed = (reversed << 1) | (c & 1);
    const auto entry = static_cast<std::uint16_t>(sym << 4 | static_cast<unsigned>(len));
    for (std::size_t i = reversed; i < table.entries.size(); i += std::size_t{1} << len) table.entries[i] = entry;
  }
  return base::Done{};
}

base::Failure<std::string> corrupt(const char* what) { return base::fail(std::string("deflate64 data is corrupt: ") + what); }
base::Failure<std::string> truncated() { return base::fail("deflate64 data ends early"); }

}  // namespace

struct Inflate64::State {
  enum class Mode { BlockHeader, Stored, Huffman, Finished };

  InputPull pull;
  std::span<const std::byte> input;
  bool input_ended = false;
  std::uint64_t bit_buffer = 0;
  int bit_count = 0;

  Mode mode = Mode::BlockHeader;
  bool final_block = false;
  std::uint32_t stored_left = 0;
  HuffmanTable litlen;
  HuffmanTable distance;
  std::uint32_t copy_left = 0;
  std::uint32_t copy_distance = 0;

  std::vector<std::uint8_t> window = std::vector<std::uint8_t>(window_size);
  std::size_t window_pos = 0;
  std::uint64_t total_out = 0;

  // Tries to hold at least `n` bits (n <= 56), taking whole bytes while there is room so that
  // later reads need no refill; false when the input ends before `n` bits.
  base::Result<bool> fill(int n) {
    while (bit_count < n || (bit_count <= 48 && !input.empty())) {
      if (input.empty()) {
        if (input_ended) return false;
        auto next = pull();
        if (!next.ok()) return base::fail(next.take_error());
        input = *next;
        if (input.empty()) {
          input_ended = true;
          return false;
        }
      }
      bit_buffer |= static_cast<std::uint64_t>(std::to_integer<std::uint8_t>(input.front())) << bit_count;
      input = input.subspan(1);
      bit_count += 8;
    }
    return true;
  }

  base::Result<std::uint32_t> bits(int n) {
    if (n == 0) return 0u;
    if (bit_count < n) {
      auto have = fill(n);
      if (!have.ok()) return base::fail(have.take_error());
      if (!*have) return truncated();
    }
    const auto value = static_cast<std::uint32_t>(bit_buffer & ((std::uint64_t{1} << n) - 1));
    bit_buffer >>= n;
    bit_count -= n;
    return value;
  }

  base::Result<int> decode_symbol(const HuffmanTable& table) {
    if (table.bits == 0) return corrupt("a code is used that the block does not define");
    if (bit_count < table.bits) {
      // Near the end of the input fewer bits than the longest code may remain; the entry tells.
      auto have = fill(table.bits);
      if (!have.ok()) return base::fail(have.take_error());
    }
    const std::uint16_t entry = table.entries[bit_buffer & ((std::uint64_t{1} << table.bits) - 1)];
    const int len = entry & 0xF;
    if (entry == 0) return bit_count < table.bits && input_ended ? truncated() : corrupt("invalid Huffman code");
    if (len > bit_count) return truncated();
    bit_buffer >>= len;
    bit_count -= len;
    return entry >> 4;
  }

  void emit(std::uint8_t byte, std::byte*& out) {
    *out++ = static_cast<std::byte>(byte);
    window[window_pos] = byte;
    window_pos = (window_pos + 1) & window_mask;
    ++total_out;
  }

  base::Status<> read_block_header() {
    auto header = bits(3);
    if (!header.ok()) return base::fail(header.take_error());
    final_block = (*header & 1) != 0;
    switch (*header >> 1) {
      case 0: return start_stored();
      case 1: return start_fixed();
      case 2: return start_dynamic();
      default: return corrupt("reserved block type");
    }
  }

  base::Status<> start_stored() {
    const int skip = bit_count % 8;
    bit_buffer >>= skip;
    bit_count -= skip;
    auto len = bits(16);
    if (!len.ok()) return base::fail(len.take_error());
    auto nlen = bits(16);
    if (!nlen.ok()) return base::fail(nlen.take_error());
    if ((*len ^ 0xFFFF) != *nlen) return corrupt("stored block length check failed");
    stored_left = *len;
    mode = Mode::Stored;
    return base::Done{};
  }

  base::Status<> start_fixed() {
    std::array<std::uint8_t, litlen_symbols> lit{};
    std::fill(lit.begin(), lit.begin() + 144, 8);
    std::fill(lit.begin() + 144, lit.begin() + 256, 9);
    std::fill(lit.begin() + 256, lit.begin() + 280, 7);
    std::fill(lit.begin() + 280, lit.end(), 8);
    std::array<std::uint8_t, distance_symbols> dist{};
    dist.fill(5);
    if (auto s = build_table(litlen, lit); !s.ok()) return s;
    if (auto s = build_table(distance, dist); !s.ok()) return s;
    mode = Mode::Huffman;
    return base::Done{};
  }

  base::Status<> start_dynamic() {
    auto hlit = bits(5);
    if (!hlit.ok()) return base::fail(hlit.take_error());
    auto hdist = bits(5);
    if (!hdist.ok()) return base::fail(hdist.take_error());
    auto hclen = bits(4);
    if (!hclen.ok()) return base::fail(hclen.take_error());
    const std::uint32_t nlit = *hlit + 257;
    const std::uint32_t ndist = *hdist + 1;
    const std::uint32_t ncode = *hclen + 4;

    static constexpr std::array<std::uint8_t, 19> order = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                           11, 4,  12, 3, 13, 2, 14, 1, 15};
    std::array<std::uint8_t, 19> code_lengths{};
    for (std::uint32_t i = 0; i < ncode; ++i) {
      auto v = bits(3);
      if (!v.ok()) return base::fail(v.take_error());
      code_lengths[order[i]] = static_cast<std::uint8_t>(*v);
    }
    HuffmanTable code_table;
    if (auto s = build_table(code_table, code_lengths); !s.ok()) return s;

    std::array<std::uint8_t, litlen_symbols + distance_symbols> lengths{};
    std::uint32_t n = 0;
    while (n < nlit + ndist) {
      auto sym = decode_symbol(code_table);
      if (!sym.ok()) return base::fail(sym.take_error());
      if (*sym < 16) {
        lengths[n++] = static_cast<std::uint8_t>(*sym);
        continue;
      }
      std::uint8_t value = 0;
      std::uint32_t repeat = 0;
      if (*sym == 16) {
        if (n == 0) return corrupt("length repeat with no previous length");
        value = lengths[n - 1];
        auto r = bits(2);
        if (!r.ok()) return base::fail(r.take_error());
        repeat = 3 + *r;
      } else {
        auto r = bits(*sym == 17 ? 3 : 7);
        if (!r.ok()) return base::fail(r.take_error());
        repeat = (*sym == 17 ? 3 : 11) + *r;
      }
      if (n + repeat > nlit + ndist) return corrupt("code lengths overrun their tables");
      std::fill_n(lengths.begin() + n, repeat, value);
      n += repeat;
    }
    if (lengths[256] == 0) return corrupt("block has no end-of-block code");
    if (auto s = build_table(litlen, std::span(lengths).first(nlit)); !s.ok()) return s;
    if (auto s = build_table(distance, std::span(lengths).subspan(nlit, ndist)); !s.ok()) return s;
    mode = Mode::Huffman;
    return base::Done{};
  }

  void end_block() { mode = final_block ? Mode::Finished : Mode::BlockHeader; }

  base::Status<> copy_stored(std::byte*& out, std::byte* end) {
    while (stored_left > 0 && out < end) {
      // Whole bytes still in the bit buffer come first, then the input directly.
      if (bit_count >= 8) {
        emit(static_cast<std::uint8_t>(bit_buffer & 0xFF), out);
        bit_buffer >>= 8;
        bit_count -= 8;
        --stored_left;
        continue;
      }
      auto have = fill(8);
      if (!have.ok()) return base::fail(have.take_error());
      if (!*have) return truncated();
    }
    if (stored_left == 0) end_block();
    return base::Done{};
  }

  base::Status<> decode_huffman(std::byte*& out, std::byte* end) {
    while (out < end) {
      if (copy_left > 0) {
        const std::size_t n = std::min<std::size_t>(copy_left, static_cast<std::size_t>(end - out));
        for (std::size_t i = 0; i < n; ++i) emit(window[(window_pos - copy_distance) & window_mask], out);
        copy_left -= static_cast<std::uint32_t>(n);
        continue;
      }
      auto sym = decode_symbol(litlen);
      if (!sym.ok()) return base::fail(sym.take_error());
      if (*sym < 256) {
        emit(static_cast<std::uint8_t>(*sym), out);
        continue;
      }
      if (*sym == 256) {
        end_block();
        return base::Done{};
      }
      const int index = *sym - 257;
      if (index >= static_cast<int>(length_base.size())) return corrupt("invalid length code");
      auto extra = bits(length_extra[index]);
      if (!extra.ok()) return base::fail(extra.take_error());
      const std::uint32_t length = length_base[index] + *extra;
      auto dsym = decode_symbol(distance);
      if (!dsym.ok()) return base::fail(dsym.take_error());
      auto dextra = bits(distance_extra[*dsym]);
      if (!dextra.ok()) return base::fail(dextra.take_error());
      const std::uint32_t dist = distance_base[*dsym] + *dextra;
      if (dist > total_out || dist > window_size) return corrupt("distance reaches before the start of the data");
      copy_left = length;
      copy_distance = dist;
    }
    return base::Done{};
  }
};

Inflate64::Inflate64(InputPull pull) : state_(std::make_unique<State>()) { state_->pull = std::move(pull); }
Inflate64::~Inflate64() = default;

base::Result<std::size_t> Inflate64::decode(std::span<std::byte> out) {
  State& s = *state_;
  std::byte* pos = out.data();
  std::byte* const end = out.data() + out.size();
  while (pos < end && s.mode != State::Mode::Finished) {
    base::Status<> step = base::Done{};
    switch (s.mode) {
      case State::Mode::BlockHeader: step = s.read_block_header(); break;
      case State::Mode::Stored: step = s.copy_stored(pos, end); break;
      case State::Mode::Huffman: step = s.decode_huffman(pos, end); break;
      case State::Mode::Finished: break;
    }
    if (!step.ok()) {
      s.mode = State::Mode::Finished;
      return base::fail(step.take_error());
    }
  }
  return static_cast<std::size_t>(pos - out.data());
}

}  // namespace shared::zip
