#include "correspondence/comm_map.hpp"

#include "shared/text.hpp"

namespace correspondence {
namespace {

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Evidence text is not trusted to be valid UTF-8; the scalar walks below need it to be.
std::string valid_utf8(std::string_view text) {
  return shared::is_valid_utf8(text) ? std::string(text) : shared::utf8_lossy(text);
}

bool has_printable_character(std::string_view utf8) {
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    const char32_t c = shared::next_scalar(utf8, pos);
    const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
    if (!control && !shared::is_unicode_white_space(c)) return true;
  }
  return false;
}

bool is_quote(char c) { return c == '\'' || c == '"'; }

std::string_view strip_quotes(std::string_view text) {
  while (!text.empty() && is_quote(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_quote(text.back())) text.remove_suffix(1);
  return text;
}

// An address has characters on both sides of its first "@" and no "/" before it. A Notes name with
// a domain ("Jane Roe/Acme@Acme") and a lone "@" between words are not addresses.
bool looks_like_address(std::string_view text) {
  const std::size_t at = text.find('@');
  return at != std::string_view::npos && at > 0 && at + 1 < text.size() &&
         text.substr(0, at).find('/') == std::string_view::npos;
}

bool is_token_separator(char32_t c) { return c == U',' || c == U';' || shared::is_unicode_white_space(c); }

bool is_token_wrapper(char c) { return c == '(' || c == ')' || c == '<' || c == '>'; }

}  // namespace

std::string normalize_contact_name(std::string_view component) {
  std::string_view piece = shared::trim_unicode_white_space(component);
  const std::size_t eq = piece.find('=');
  if ((eq == 1 || eq == 2) && is_ascii_letter(piece[0]) && (eq == 1 || is_ascii_letter(piece[1]))) {
    piece = shared::trim_unicode_white_space(piece.substr(eq + 1));
  }
  return std::string(piece);
}

std::string abbreviate_notes_name(std::string_view name) {
  const std::string text = valid_utf8(name);
  std::string out;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = text.find('/', start);
    const std::string piece = normalize_contact_name(
        std::string_view(text).substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (!piece.empty()) {
      if (!out.empty()) out += '/';
      out += piece;
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return out;
}

ContactIdentity identify_contact(std::string_view entry) {
  const std::string text = valid_utf8(entry);
  const std::string_view t = strip_quotes(shared::trim_unicode_white_space(text));
  if (t.empty() || !has_printable_character(t)) return {};

  // A display name with the address in angle brackets.
  const std::size_t lt = t.find('<');
  const std::size_t gt = t.rfind('>');
  if (lt != std::string_view::npos && gt != std::string_view::npos && gt > lt + 1) {
    const std::string_view inner = shared::trim_unicode_white_space(t.substr(lt + 1, gt - lt - 1));
    if (looks_like_address(inner)) return {shared::ascii_lower(inner), true};
  }

  // An address anywhere: the first token that is one.
  if (t.find('@') != std::string_view::npos) {
    std::size_t pos = 0;
    std::size_t token_start = 0;
    while (token_start <= t.size()) {
      std::size_t token_end = t.size();
      for (pos = token_start; pos < t.size();) {
        const std::size_t here = pos;
        if (is_token_separator(shared::next_scalar(t, pos))) {
          token_end = here;
          break;
        }
      }
      std::string_view token = t.substr(token_start, token_end - token_start);
      while (!token.empty() && is_token_wrapper(token.front())) token.remove_prefix(1);
      while (!token.empty() && is_token_wrapper(token.back())) token.remove_suffix(1);
      if (looks_like_address(token)) return {shared::ascii_lower(token), true};
      if (token_end == t.size()) break;
      token_start = pos;
    }
  }

  // Otherwise a Notes name.
  return {shared::ascii_lower(abbreviate_notes_name(t)), false};
}

std::string make_contact_key(std::string_view entry) { return identify_contact(entry).key; }

}  // namespace correspondence
