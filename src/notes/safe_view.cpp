#include "notes/safe_view.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <array>

#include "shared/text.hpp"

namespace notes {
namespace {

constexpr std::size_t kMaxRemoteReferences = 20;

bool ends_address(char32_t c) {
  return shared::is_unicode_white_space(c) || c == '"' || c == '\'' || c == '<' || c == '>';
}

}  // namespace

std::string_view hidden_class_name(HiddenCharacterClass kind) {
  switch (kind) {
    case HiddenCharacterClass::BidirectionalControl: return "bidirectional control";
    case HiddenCharacterClass::ZeroWidth: return "zero-width character";
    case HiddenCharacterClass::Control: return "control character";
  }
  return "control character";
}

std::optional<HiddenCharacterClass> classify_hidden_character(char32_t c) {
  if (c == '\t' || c == '\n' || c == '\r') return std::nullopt;
  const auto code = static_cast<UChar32>(c);
  // Every Bidi_Control character (U+061C as well as the embeddings, overrides, isolates and marks).
  if (u_hasBinaryProperty(code, UCHAR_BIDI_CONTROL)) return HiddenCharacterClass::BidirectionalControl;
  // Every other format character draws nothing: zero-width spaces and joiners, the byte order mark,
  // the soft hyphen, invisible operators, tags.
  if (u_charType(code) == U_FORMAT_CHAR) return HiddenCharacterClass::ZeroWidth;
  if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return HiddenCharacterClass::Control;
  return std::nullopt;
}

MarkedText mark_hidden_characters(std::string_view text) {
  MarkedText marked;
  marked.safe_text.reserve(text.size());
  std::array<std::uint64_t, 3> counts{};
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const char32_t c = shared::next_scalar(text, pos);
    const std::optional<HiddenCharacterClass> kind = classify_hidden_character(c);
    if (!kind) {
      marked.safe_text.append(text.substr(start, pos - start));
      continue;
    }
    ++counts[static_cast<std::size_t>(*kind)];
    marked.safe_text += fmt::format("\u2039U+{:04X}\u203A", static_cast<std::uint32_t>(c));
  }
  for (std::size_t i = 0; i < counts.size(); ++i) {
    if (counts[i] > 0) marked.counts.push_back({static_cast<HiddenCharacterClass>(i), counts[i]});
  }
  return marked;
}

std::string describe_hidden_counts(const std::vector<HiddenCharacterCount>& counts) {
  std::string out;
  for (const HiddenCharacterCount& entry : counts) {
    if (!out.empty()) out += ", ";
    out += fmt::format("{} {}", entry.count, hidden_class_name(entry.kind));
  }
  return out;
}

std::vector<std::string> list_remote_references(std::string_view text) {
  const std::string lower = shared::ascii_lower(text);  // same length, so positions agree
  const std::string_view folded(lower);
  std::vector<std::string> addresses;
  std::size_t search = 0;
  while (addresses.size() < kMaxRemoteReferences) {
    const std::size_t hit = folded.find("http", search);
    if (hit == std::string_view::npos) break;
    if (folded.substr(hit, 7) != "http://" && folded.substr(hit, 8) != "https://") {
      search = hit + 4;
      continue;
    }
    std::size_t end = hit;
    for (std::size_t pos = hit; pos < text.size();) {
      if (ends_address(shared::next_scalar(text, pos))) break;
      end = pos;
    }
    std::string_view address = text.substr(hit, end - hit);
    while (!address.empty() && (address.back() == ',' || address.back() == '.' || address.back() == ')' ||
                                address.back() == ';')) {
      address.remove_suffix(1);
    }
    if (!address.empty() && std::find(addresses.begin(), addresses.end(), address) == addresses.end()) {
      addresses.emplace_back(address);
    }
    search = end > hit ? end : hit + 1;
  }
  return addresses;
}

std::vector<EmphasisLine> lay_out_emphasis_lines(std::span<const nsf::TextRun> runs, float width,
                                                 const RunTextWidth& measure) {
  ui::LineBreaker breaker(width, [&](std::size_t run, std::string_view text) { return measure(runs[run], text); });
  for (std::size_t i = 0; i < runs.size(); ++i) {
    if (i > 0) {
      for (std::uint32_t k = 0; k < runs[i].breaks_before; ++k) breaker.end_line();
    }
    breaker.add(i, runs[i].text);
  }
  return breaker.finish();
}

}  // namespace notes
