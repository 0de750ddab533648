#pragma once
// The text of members of ZIP attachments (office documents included) for the archive-contents
// surface of the search, with every step bounded and everything left unread counted.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace search {

// What the search could and could not read inside ZIP attachments, summed over every archive.
struct ArchiveCoverage {
  std::uint64_t archives_opened = 0;
  std::uint64_t archives_unopened = 0;      // looked like ZIP but did not open
  std::uint64_t members_present = 0;        // central directory entries, less directories examined
  std::uint64_t members_searched = 0;       // members whose text was returned
  std::uint64_t members_truncated = 0;      // of those, read only in part
  std::uint64_t members_encrypted = 0;
  std::uint64_t members_oversized = 0;      // too large, or left when the read budget ran out
  std::uint64_t members_not_text = 0;
  std::uint64_t members_unreadable = 0;
  std::uint64_t archives_over_member_cap = 0;
  std::uint64_t archives_over_budget = 0;
  bool operator==(const ArchiveCoverage&) const = default;
};

struct ArchiveMemberText {
  std::string path;        // the member's name in the archive
  std::string text;        // UTF-8, markup stripped for HTML and XML members
  bool truncated = false;  // the member is longer than what was read
  bool operator==(const ArchiveMemberText&) const = default;
};

// Limits of one archive.
inline constexpr std::size_t max_archive_entries = 2000;
inline constexpr std::uint64_t max_member_stated_size = 64ull << 20;
inline constexpr std::uint64_t max_member_read = 1ull << 20;
inline constexpr std::uint64_t archive_read_budget = 64ull << 20;

// The text members of an attachment that is a ZIP archive ("PK" followed by 3, 5 or 7), in member
// order, adding to `coverage`. Anything else yields nothing and counts nothing. Never fails: each
// problem is counted.
std::vector<ArchiveMemberText> read_archive_member_texts(std::span<const std::byte> attachment,
                                                         ArchiveCoverage& coverage);

}  // namespace search
