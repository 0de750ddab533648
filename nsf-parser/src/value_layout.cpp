#include "value_layout.hpp"

#include <algorithm>
#include <climits>
#include <compare>
#include <cstdint>

#include "byte_reader.hpp"

namespace nsf::detail {
namespace {

// Bounds of one note's search, so that a hostile table of many values cannot stall it: the layout
// states visited and the value bytes judged.
constexpr std::uint64_t max_states = 1u << 16;
constexpr std::uint64_t max_bytes_judged = 1u << 26;

constexpr std::uint16_t summary_flag = 0x0004;
constexpr std::uint16_t placeholder_flag = 0x0100;

struct Score {
  std::uint32_t nonsense = 0;
  bool inexact = false;
  bool other_count = false;
  std::uint32_t other_side = 0;
  auto operator<=>(const Score&) const = default;
};

class Descriptors {
 public:
  Descriptors(Bytes record, std::uint64_t offset) : record_(record), offset_(offset) {}
  bool fits_table(std::uint64_t count) const { return fits(record_, offset_, 8 * count); }
  std::uint64_t end(std::uint64_t count) const { return offset_ + 8 * count; }
  std::uint16_t name(std::uint64_t i) const { return u16_at(record_, offset_ + 8 * i); }
  std::uint16_t flags(std::uint64_t i) const { return u16_at(record_, offset_ + 8 * i + 2); }
  std::uint16_t length(std::uint64_t i) const { return u16_at(record_, offset_ + 8 * i + 4); }
  std::uint8_t last_byte(std::uint64_t i) const { return record_[offset_ + 8 * i + 7]; }
  bool summary(std::uint64_t i) const { return (flags(i) & summary_flag) != 0; }

 private:
  Bytes record_;
  std::uint64_t offset_;
};

// One state of the search over the values that fill an area: the area bytes the values so far take
// (`filled`), the best score of reaching it, how many layouts reach it so (1 or 2, meaning more than
// one) and the way it was reached.
struct FillState {
  std::uint64_t filled = 0;
  std::uint32_t nonsense = 0;
  std::uint32_t other_side = 0;
  std::uint8_t ways = 1;
  std::uint32_t from = 0;  // index of the state in the previous step
  bool in_area = false;    // where the last value went
};

class LayoutSearch {
 public:
  explicit LayoutSearch(const LayoutQuestion& q) : q_(q), table_(q.record, q.table_offset) {}

  LayoutAnswer run() {
    if (natural_layout_makes_sense()) {
      return {LayoutOutcome::Chosen, ValueLayout{q_.stated_count, ValueLayout::Form::ByFlags, {}}};
    }
    for (const std::uint16_t count : candidate_counts()) {
      if (q_.area) {
        // The single layout first: its score bounds the search over fills.
        non_summary_at_start(count);
        search_fills(count);
      } else {
        without_area(count);
      }
      if (over_budget_) return {LayoutOutcome::Unbounded, {}};
    }
    if (!best_) return {LayoutOutcome::NoLayout, {}};
    if (best_ways_ > 1) return {LayoutOutcome::Tied, {}};
    return {LayoutOutcome::Chosen, std::move(best_layout_)};
  }

 private:
  bool judge(std::uint64_t i, Bytes value) {
    bytes_judged_ += value.size();
    if (bytes_judged_ > max_bytes_judged) over_budget_ = true;
    return q_.makes_sense(table_.name(i), table_.flags(i), value);
  }

  void offer(Score score, unsigned ways, const std::function<ValueLayout()>& layout) {
    if (!best_ || score < *best_) {
      best_ = score;
      best_ways_ = std::min(ways, 2u);
      best_layout_ = layout();
    } else if (score == *best_) {
      best_ways_ = std::min(best_ways_ + ways, 2u);
    }
  }

  std::uint64_t room(std::uint16_t count) const {
    const std::uint64_t end = table_.end(count);
    const std::uint64_t limit = q_.area_record_offset ? *q_.area_record_offset : q_.record.size();
    return limit >= end ? limit - end : 0;
  }
  bool table_fits(std::uint16_t count) const {
    if (!table_.fits_table(count)) return false;
    return !q_.area_record_offset || *q_.area_record_offset >= table_.end(count);
  }

  // The stated count, the stated count extended by the valid descriptors after it, and the stated
  // table cut before its first descriptor whose name lies outside the name table.
  std::vector<std::uint16_t> candidate_counts() const {
    std::vector<std::uint16_t> counts;
    if (table_fits(q_.stated_count)) counts.push_back(q_.stated_count);
    if (!q_.name_count) return counts;
    for (std::uint16_t i = 1; i < q_.stated_count && table_.fits_table(i + 1u); ++i) {
      if (table_.name(i) >= *q_.name_count) {
        if (table_fits(i)) counts.push_back(i);
        break;
      }
    }
    for (std::uint32_t count = q_.stated_count; count < 0xFFFF && table_.fits_table(count + 1u); ++count) {
      if (table_.name(count) >= *q_.name_count || table_.last_byte(count) != q_.sequence_byte) break;
      if (table_fits(static_cast<std::uint16_t>(count + 1))) counts.push_back(static_cast<std::uint16_t>(count + 1));
    }
    return counts;
  }

  // The stated count with every value on the side its summary flag says, filling the area exactly:
  // when every value then makes sense no other layout can score as well. Otherwise the values of it
  // that make no sense bound the search: no layout with more can win.
  bool natural_layout_makes_sense() {
    const std::uint16_t count = q_.stated_count;
    if (!q_.area || !table_fits(count)) return false;
    std::uint64_t in_area = 0, in_record = 0;
    for (std::uint16_t i = 0; i < count; ++i) (table_.summary(i) ? in_record : in_area) += table_.length(i);
    if (in_area != q_.area->size() || in_record > room(count)) return false;
    std::uint32_t nonsense = 0;
    std::uint64_t area_at = 0, record_at = table_.end(count);
    for (std::uint16_t i = 0; i < count; ++i) {
      const std::uint16_t length = table_.length(i);
      const bool summary = table_.summary(i);
      const Bytes value = summary ? q_.record.subspan(record_at, length) : q_.area->subspan(area_at, length);
      (summary ? record_at : area_at) += length;
      nonsense += length != 0 && !judge(i, value);
    }
    most_nonsense_ = nonsense;
    return nonsense == 0;
  }

  // No layout with more values that make no sense than one already found can win.
  std::uint32_t nonsense_limit() const {
    return best_ ? std::min(most_nonsense_, best_->nonsense) : most_nonsense_;
  }

  // Every set of values that fills the area exactly, searched value by value in descriptor order:
  // the states after a value are the area bytes taken so far, each with its best score.
  void search_fills(std::uint16_t count) {
    const Bytes area = *q_.area;
    const std::uint64_t size = area.size();
    const std::uint64_t record_room = room(count);
    const std::uint64_t table_end = table_.end(count);
    std::uint64_t total = 0;
    for (std::uint16_t i = 0; i < count; ++i) total += table_.length(i);
    if (total < size) return;
    std::vector<std::vector<FillState>> steps(1, std::vector<FillState>{FillState{}});
    std::uint64_t before = 0;  // lengths of the values so far
    std::vector<FillState> to_area, to_record;
    for (std::uint16_t i = 0; i < count; ++i) {
      const std::uint16_t length = table_.length(i);
      const bool summary = table_.summary(i);
      const std::uint64_t after = total - before - length;  // lengths of the values still to come
      const std::vector<FillState>& previous = steps.back();
      to_area.clear();
      to_record.clear();
      for (std::uint32_t s = 0; s < previous.size(); ++s) {
        const FillState& p = previous[s];
        const std::uint64_t in_record = before - p.filled;
        if (length == 0) {
          to_record.push_back(FillState{p.filled, p.nonsense, p.other_side, p.ways, s, !summary});
          continue;
        }
        if (p.filled + length <= size && after >= size - p.filled - length) {
          const bool sense = judge(i, area.subspan(p.filled, length));
          to_area.push_back(FillState{p.filled + length, p.nonsense + !sense, p.other_side + summary, p.ways, s, true});
        }
        if (in_record + length <= record_room && after >= size - p.filled) {
          const bool sense = judge(i, q_.record.subspan(table_end + in_record, length));
          to_record.push_back(FillState{p.filled, p.nonsense + !sense, p.other_side + !summary, p.ways, s, false});
        }
      }
      std::vector<FillState> next;
      next.reserve(to_area.size() + to_record.size());
      std::merge(to_area.begin(), to_area.end(), to_record.begin(), to_record.end(), std::back_inserter(next),
                 [](const FillState& a, const FillState& b) { return a.filled < b.filled; });
      std::vector<FillState> merged;
      merged.reserve(next.size());
      const std::uint32_t limit = nonsense_limit();
      for (const FillState& state : next) {
        if (state.nonsense > limit) continue;
        if (!merged.empty() && merged.back().filled == state.filled) {
          FillState& kept = merged.back();
          const auto kept_score = std::make_pair(kept.nonsense, kept.other_side);
          const auto new_score = std::make_pair(state.nonsense, state.other_side);
          if (new_score < kept_score) {
            kept = state;
          } else if (new_score == kept_score) {
            kept.ways = static_cast<std::uint8_t>(std::min(kept.ways + state.ways, 2));
          }
          continue;
        }
        merged.push_back(state);
      }
      states_ += merged.size();
      if (states_ > max_states || over_budget_) {
        over_budget_ = true;
        return;
      }
      if (merged.empty()) return;
      steps.push_back(std::move(merged));
      before += length;
    }
    const std::vector<FillState>& last = steps.back();
    const auto end = std::find_if(last.begin(), last.end(), [&](const FillState& s) { return s.filled == size; });
    if (end == last.end()) return;
    const Score score{end->nonsense, false, count != q_.stated_count, end->other_side};
    offer(score, end->ways, [&] {
      ValueLayout layout{count, ValueLayout::Form::Area, std::vector<bool>(count)};
      std::uint32_t at = static_cast<std::uint32_t>(end - last.begin());
      for (std::size_t step = count; step > 0; --step) {
        const FillState& s = steps[step][at];
        layout.in_area[step - 1] = s.in_area;
        at = s.from;
      }
      return layout;
    });
  }

  // Where the area holds more than the values without the summary flag: those values at its start.
  void non_summary_at_start(std::uint16_t count) {
    if (!table_fits(count)) return;
    std::uint64_t in_area = 0, in_record = 0;
    for (std::uint16_t i = 0; i < count; ++i) (table_.summary(i) ? in_record : in_area) += table_.length(i);
    if (in_area >= q_.area->size() || in_record > room(count)) return;
    ValueLayout layout{count, ValueLayout::Form::Area, std::vector<bool>(count)};
    std::uint32_t nonsense = 0;
    std::uint64_t area_at = 0, record_at = table_.end(count);
    for (std::uint16_t i = 0; i < count; ++i) {
      const std::uint16_t length = table_.length(i);
      layout.in_area[i] = !table_.summary(i);
      const Bytes value = layout.in_area[i] ? q_.area->subspan(area_at, length) : q_.record.subspan(record_at, length);
      (layout.in_area[i] ? area_at : record_at) += length;
      nonsense += length != 0 && !judge(i, value);
    }
    offer(Score{nonsense, true, count != q_.stated_count, 0}, 1, [&] { return layout; });
  }

  // Without an area: every value in descriptor order, and the older form of the file's version when it
  // places any value elsewhere.
  void without_area(std::uint16_t count) {
    if (!table_fits(count)) return;
    const std::uint64_t table_end = table_.end(count);
    std::uint64_t total = 0;
    bool non_summary_before_summary = false, non_summary_values = false;
    for (std::uint16_t i = 0; i < count; ++i) {
      const std::uint16_t length = table_.length(i);
      total += length;
      if (length == 0) continue;
      if (table_.summary(i)) {
        non_summary_before_summary |= non_summary_values;
      } else {
        non_summary_values = true;
      }
    }
    const bool other_count = count != q_.stated_count;
    if (total <= q_.record.size() - table_end) {
      std::uint32_t nonsense = 0;
      std::uint64_t at = table_end;
      for (std::uint16_t i = 0; i < count; ++i) {
        const std::uint16_t length = table_.length(i);
        nonsense += length != 0 && !judge(i, q_.record.subspan(at, length));
        at += length;
      }
      offer(Score{nonsense, false, other_count, 0}, 1,
            [&] { return ValueLayout{count, ValueLayout::Form::DescriptorOrder, {}}; });
    }
    if (q_.newer && non_summary_before_summary && total <= q_.record.size() - table_end) {
      std::uint32_t nonsense = 0;
      std::uint64_t at = table_end;
      for (const bool summary_pass : {true, false}) {
        for (std::uint16_t i = 0; i < count; ++i) {
          const std::uint16_t length = table_.length(i);
          if (table_.summary(i) != summary_pass) continue;
          nonsense += length != 0 && !judge(i, q_.record.subspan(at, length));
          at += length;
        }
      }
      offer(Score{nonsense, false, other_count, 0}, 1,
            [&] { return ValueLayout{count, ValueLayout::Form::SummaryFirst, {}}; });
    }
    if (!q_.newer && non_summary_values) {
      std::uint32_t nonsense = 0;
      std::uint64_t at = table_end;
      bool fits_record = true;
      for (std::uint16_t i = 0; i < count; ++i) {
        const std::uint16_t length = table_.length(i);
        if (!table_.summary(i)) {
          // A value left unread makes no sense, unless it is a placeholder that has none.
          nonsense += length != 0 && (table_.flags(i) & placeholder_flag) == 0;
          continue;
        }
        if (!fits(q_.record, at, length)) fits_record = false;
        if (!fits_record) break;
        nonsense += length != 0 && !judge(i, q_.record.subspan(at, length));
        at += length;
      }
      if (fits_record) {
        offer(Score{nonsense, false, other_count, 0}, 1,
              [&] { return ValueLayout{count, ValueLayout::Form::NonSummaryUnread, {}}; });
      }
    }
  }

  const LayoutQuestion& q_;
  Descriptors table_;
  std::uint32_t most_nonsense_ = UINT32_MAX;
  std::uint64_t states_ = 0;
  std::uint64_t bytes_judged_ = 0;
  bool over_budget_ = false;
  std::optional<Score> best_;
  unsigned best_ways_ = 0;
  ValueLayout best_layout_;
};

}  // namespace

LayoutAnswer choose_value_layout(const LayoutQuestion& question) { return LayoutSearch(question).run(); }

}  // namespace nsf::detail
