#include "shared/text.hpp"


#include "base/utf8.hpp"

namespace shared {
bool is_valid_utf8(std::string_view bytes) { return base::is_valid_utf8(bytes); }

std::string utf8_lossy(std::string_view bytes) { return base::utf8_lossy(bytes); }

std::string path_to_utf8(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

char32_t next_scalar(std::string_view s, std::size_t& pos) { return base::next_scalar(s, pos); }

void append_utf8(std::string& out, char32_t c) { base::append_utf8(out, c); }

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

bool is_unicode_white_space(char32_t c) { return base::is_unicode_white_space(c); }

std::string_view trim_unicode_white_space(std::string_view utf8) { return base::trim_unicode_white_space(utf8); }

}  // namespace shared
