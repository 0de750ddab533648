#include "shared/text.hpp"

#include <algorithm>
#include <vector>

namespace shared {
std::string path_to_utf8(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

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

std::string cut_in_middle(std::string_view utf8, std::size_t max_chars) {
  if (max_chars == 0) max_chars = 1;
  if (count_chars(utf8) <= max_chars) return std::string(utf8);
  // Byte offset of every character's start, and of the end.
  std::vector<std::size_t> starts;
  for (std::size_t pos = 0; pos < utf8.size();) {
    starts.push_back(pos);
    next_scalar(utf8, pos);
  }
  starts.push_back(utf8.size());
  const std::size_t total = starts.size() - 1;
  if (total <= max_chars) return std::string(utf8);
  const std::size_t kept = max_chars - 1;
  std::size_t tail = kept - kept / 3;
  const std::size_t component = utf8.find_last_of("/\\");
  const std::size_t dot = utf8.rfind('.');
  if (dot != std::string_view::npos && (component == std::string_view::npos || dot > component)) {
    const std::size_t extension = count_chars(utf8.substr(dot));
    if (extension < kept) tail = std::max(tail, extension);
  }
  const std::size_t head = kept - tail;
  std::string out(utf8.substr(0, starts[head]));
  out += "\xE2\x80\xA6";
  out += utf8.substr(starts[total - tail]);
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

std::string single_line(std::string_view text) {
  const std::string valid = utf8_lossy(text);
  std::string out;
  out.reserve(valid.size());
  for (std::size_t pos = 0; pos < valid.size();) {
    const char32_t c = next_scalar(valid, pos);
    if (c < 0x20) {
      append_utf8(out, 0x2400 + c);
    } else if (c == 0x7F) {
      append_utf8(out, 0x2421);
    } else if (c == 0x85 || c == 0x2028 || c == 0x2029) {
      append_utf8(out, 0xFFFD);
    } else {
      append_utf8(out, c);
    }
  }
  return out;
}

}  // namespace shared
