#include "search/search.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "shared/text.hpp"
#include "shared/zip/reader.hpp"
#include "base/ascii.hpp"

namespace search {

namespace {

// The extension of a member name: after the last dot of the last path component (components
// separated by / or \), ASCII-lowered. A component without a dot, or whose only dot is its first
// character, has none.
struct Extension {
  bool present = false;
  std::string text;
};

Extension member_extension(std::string_view name) {
  const std::size_t slash = name.find_last_of("/\\");
  const std::string_view component = slash == std::string_view::npos ? name : name.substr(slash + 1);
  const std::size_t dot = component.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return Extension{true, base::ascii_lower(component.substr(dot + 1))};
}

bool is_text_name(const Extension& ext) {
  static constexpr std::array<std::string_view, 20> text_extensions = {
      "md", "txt", "csv", "tsv", "log", "xml", "htm", "eml", "ini", "cfg",
      "yml", "sql", "srt", "vtt", "rtf", "json", "html", "rels", "conf", "yaml"};
  if (!ext.present) return true;
  return std::find(text_extensions.begin(), text_extensions.end(), ext.text) != text_extensions.end();
}

bool is_markup(const Extension& ext) {
  return ext.present && (ext.text == "html" || ext.text == "htm" || ext.text == "xml" || ext.text == "rels");
}

// Fewer than one control character in twenty (tab, line feed and carriage return excepted).
bool looks_like_text(std::string_view utf8) {
  std::uint64_t chars = 0, controls = 0;
  for (std::size_t pos = 0; pos < utf8.size(); ++chars) {
    const char32_t c = shared::next_scalar(utf8, pos);
    if ((c < 0x20 && c != 0x09 && c != 0x0A && c != 0x0D) || (c >= 0x7F && c <= 0x9F)) ++controls;
  }
  return 20 * controls < std::max<std::uint64_t>(chars, 1);
}

// Tags dropped, each closing '>' (and a stray one) written as one blank.
std::string strip_markup(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  std::uint64_t depth = 0;
  for (const char c : utf8) {
    if (c == '<') {
      ++depth;
    } else if (c == '>') {
      if (depth > 1) {
        --depth;
      } else {
        out += ' ';
        depth = 0;
      }
    } else if (depth == 0) {
      out += c;  // '<' and '>' are ASCII, so multi-byte characters pass through whole
    }
  }
  return out;
}

bool looks_like_zip(std::span<const std::byte> bytes) {
  if (bytes.size() < 5) return false;
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  return b(0) == 'P' && b(1) == 'K' && (b(2) == 3 || b(2) == 5 || b(2) == 7);
}

}  // namespace

std::vector<ArchiveMemberText> read_archive_member_texts(std::span<const std::byte> attachment,
                                                         ArchiveCoverage& coverage) {
  std::vector<ArchiveMemberText> texts;
  if (!looks_like_zip(attachment)) return texts;
  auto archive = shared::zip::Archive::open(shared::zip::memory_source(attachment));
  if (!archive.ok()) {
    ++coverage.archives_unopened;
    return texts;
  }
  ++coverage.archives_opened;
  const auto& entries = archive->entries();
  coverage.members_present += entries.size();
  if (entries.size() > max_archive_entries) ++coverage.archives_over_member_cap;
  const std::size_t limit = std::min(entries.size(), max_archive_entries);
  std::uint64_t budget = archive_read_budget;

  for (std::size_t i = 0; i < limit; ++i) {
    const shared::zip::Entry& entry = entries[i];
    if (entry.encrypted()) {
      ++coverage.members_encrypted;
      continue;
    }
    // Opening checks the local header, the data's place and the method before anything is read.
    if (!archive->open_member(i, max_member_read).ok()) {
      ++coverage.members_unreadable;
      continue;
    }
    if (entry.is_directory()) {
      if (coverage.members_present > 0) --coverage.members_present;
      continue;
    }
    if (budget == 0) {
      coverage.members_oversized += limit - i;
      ++coverage.archives_over_budget;
      break;
    }
    if (entry.uncompressed_size > max_member_stated_size) {
      ++coverage.members_oversized;
      continue;
    }
    const std::uint64_t read_limit = std::min(budget, max_member_read);
    auto bytes = shared::zip::read_member_prefix(*archive, i, static_cast<std::size_t>(read_limit));
    if (!bytes.ok()) {
      ++coverage.members_unreadable;
      continue;
    }
    budget -= std::min<std::uint64_t>(budget, bytes->size());
    const bool truncated = entry.uncompressed_size > read_limit;

    std::string text = shared::utf8_lossy(*bytes);
    const Extension ext = member_extension(entry.name);
    if (!is_text_name(ext) || !looks_like_text(text)) {
      ++coverage.members_not_text;
      continue;
    }
    if (is_markup(ext)) text = strip_markup(text);
    ++coverage.members_searched;
    if (truncated) ++coverage.members_truncated;
    texts.push_back({entry.name, std::move(text), truncated});
  }
  return texts;
}

}  // namespace search
