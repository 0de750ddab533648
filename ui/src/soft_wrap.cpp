#include "ui/soft_wrap.hpp"

#include <algorithm>

#include "shared/text.hpp"

namespace ui {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The number of soft breaks before `offset`.
std::size_t breaks_before(const std::vector<std::size_t>& breaks, std::size_t offset) {
  return static_cast<std::size_t>(std::lower_bound(breaks.begin(), breaks.end(), offset) - breaks.begin());
}

std::string without_breaks(std::string_view shown, const std::vector<std::size_t>& breaks) {
  std::string stored;
  stored.reserve(shown.size());
  std::size_t from = 0;
  for (const std::size_t at : breaks) {
    stored.append(shown.substr(from, at - from));
    from = at + 1;
  }
  stored.append(shown.substr(std::min(from, shown.size())));
  return stored;
}

// The start of the character that ends at `offset`.
std::size_t previous_scalar_start(std::string_view text, std::size_t offset) {
  while (offset > 0 && (static_cast<unsigned char>(text[--offset]) & 0xC0) == 0x80) {
  }
  return offset;
}

}  // namespace

std::size_t SoftWrappedText::stored_offset(std::size_t shown_offset) const {
  return shown_offset - breaks_before(breaks, shown_offset);
}

std::size_t SoftWrappedText::shown_offset(std::size_t stored_offset) const {
  // The i-th break lies before stored offset breaks[i] - i.
  std::size_t before = 0;
  while (before < breaks.size() && breaks[before] - before <= stored_offset) ++before;
  return stored_offset + before;
}

SoftWrappedText soft_wrap(std::string_view stored, const FittingBytes& fitting_bytes) {
  SoftWrappedText wrapped;
  wrapped.shown.reserve(stored.size() + stored.size() / 16);
  std::size_t line_start = 0;
  for (;;) {
    const std::size_t feed = stored.find('\n', line_start);
    const std::string_view line =
        stored.substr(line_start, feed == std::string_view::npos ? std::string_view::npos : feed - line_start);
    std::size_t pos = 0;
    for (;;) {
      const std::string_view rest = line.substr(pos);
      std::size_t end = pos + std::min(fitting_bytes(rest), rest.size());
      if (end == pos && !rest.empty()) {
        std::size_t next = pos;
        shared::next_scalar(line, next);  // at least one character on every shown line
        end = next;
      }
      while (end < line.size() && is_blank(line[end])) ++end;
      wrapped.shown.append(line.substr(pos, end - pos));
      if (end >= line.size()) break;
      wrapped.breaks.push_back(wrapped.shown.size());
      wrapped.shown += '\n';
      pos = end;
    }
    if (feed == std::string_view::npos) break;
    wrapped.shown += '\n';
    line_start = feed + 1;
  }
  return wrapped;
}

FollowedEdit follow_shown_edit(const SoftWrappedText& before, const ShownEdit& after, const FittingBytes& fitting_bytes) {
  const std::string_view old_shown = before.shown, new_shown = after.shown;
  // The edit replaced old_shown[prefix, old_end) with new_shown[prefix, new_end).
  const std::size_t shorter = std::min(old_shown.size(), new_shown.size());
  std::size_t prefix = 0;
  while (prefix < shorter && old_shown[prefix] == new_shown[prefix]) ++prefix;
  std::size_t suffix = 0;
  while (suffix < shorter - prefix &&
         old_shown[old_shown.size() - 1 - suffix] == new_shown[new_shown.size() - 1 - suffix]) {
    ++suffix;
  }
  const std::size_t old_end = old_shown.size() - suffix, new_end = new_shown.size() - suffix;

  // The soft breaks outside the replaced part survive it, those after it moved with the text.
  std::vector<std::size_t> kept;
  for (const std::size_t at : before.breaks) {
    if (at < prefix) kept.push_back(at);
    if (at >= old_end) kept.push_back(at - old_end + new_end);
  }
  const SoftWrappedText edited{std::string(new_shown), std::move(kept)};

  const std::string old_stored = without_breaks(old_shown, before.breaks);
  std::size_t removed_start = before.stored_offset(prefix);
  std::size_t removed_end = before.stored_offset(old_end);
  const std::string_view inserted = new_shown.substr(prefix, new_end - prefix);
  std::size_t cursor = edited.stored_offset(after.cursor);
  std::size_t selection_start = edited.stored_offset(after.selection_start);
  std::size_t selection_end = edited.stored_offset(after.selection_end);
  if (inserted.empty() && removed_start == removed_end && prefix < old_end) {
    // Only soft breaks were removed: the neighbouring character goes instead.
    if (after.erase_backward) {
      removed_start = previous_scalar_start(old_stored, removed_start);
    } else if (removed_end < old_stored.size()) {
      shared::next_scalar(old_stored, removed_end);
    }
    cursor = selection_start = selection_end = removed_start;
  }

  FollowedEdit followed;
  followed.removed = old_stored.substr(removed_start, removed_end - removed_start);
  followed.stored = old_stored.substr(0, removed_start);
  followed.stored.append(inserted);
  followed.stored.append(std::string_view(old_stored).substr(removed_end));
  followed.wrapped = soft_wrap(followed.stored, fitting_bytes);
  followed.cursor = followed.wrapped.shown_offset(cursor);
  followed.selection_start = followed.wrapped.shown_offset(selection_start);
  followed.selection_end = followed.wrapped.shown_offset(selection_end);
  return followed;
}

}  // namespace ui
