#include "shared/text.hpp"

#include <array>

#include "base/utf8.hpp"

namespace shared {
bool is_valid_utf8(std::string_view bytes) { return base::is_valid_utf8(bytes); }

std::string utf8_lossy(std::string_view bytes) { return base::utf8_lossy(bytes); }

std::string path_to_utf8(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

char32_t next_scalar(std::string_view s, std::size_t& pos) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  std::size_t len = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
  if (pos + len > s.size()) len = s.size() - pos;
  char32_t c = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[pos + k]) & 0x3F);
  pos += len;
  return c;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::size_t count_chars(std::string_view utf8) {
  std::size_t n = 0;
  for (const char c : utf8) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

std::string truncate_with_ellipsis(std::string_view utf8, std::size_t max_chars) {
  if (max_chars == 0) max_chars = 1;
  if (count_chars(utf8) <= max_chars) return std::string(utf8);
  std::size_t pos = 0;
  for (std::size_t kept = 0; kept + 1 < max_chars; ++kept) next_scalar(utf8, pos);
  std::string out(utf8.substr(0, pos));
  out += "\xE2\x80\xA6";
  return out;
}

std::string pad_right(std::string_view utf8, std::size_t width) {
  std::string out(utf8);
  const std::size_t n = count_chars(utf8);
  if (n < width) out.append(width - n, ' ');
  return out;
}

std::string pad_left(std::string_view utf8, std::size_t width) {
  const std::size_t n = count_chars(utf8);
  std::string out(n < width ? width - n : 0, ' ');
  out += utf8;
  return out;
}

bool is_unicode_white_space(char32_t c) {
  static constexpr std::array<char32_t, 16> singles = {0x20,   0x85,   0xA0,   0x1680, 0x2028, 0x2029,
                                                       0x202F, 0x205F, 0x3000, 0x09,   0x0A,   0x0B,
                                                       0x0C,   0x0D,   0x2000, 0x200A};
  if (c >= 0x2000 && c <= 0x200A) return true;
  for (const char32_t s : singles) {
    if (c == s) return true;
  }
  return false;
}

std::string_view trim_unicode_white_space(std::string_view utf8) {
  std::size_t begin = 0;
  while (begin < utf8.size()) {
    std::size_t next = begin;
    if (!is_unicode_white_space(next_scalar(utf8, next))) break;
    begin = next;
  }
  std::size_t end = utf8.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(utf8[start]) & 0xC0) == 0x80) --start;
    std::size_t probe = start;
    if (!is_unicode_white_space(next_scalar(utf8, probe))) break;
    end = start;
  }
  return utf8.substr(begin, end - begin);
}

}  // namespace shared
