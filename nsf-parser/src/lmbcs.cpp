#include "nsf/lmbcs.hpp"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>
#include <unicode/ustring.h>

#include <memory>
#include <vector>

#include "ascii.hpp"

namespace nsf {
namespace {

struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};

// One converter per thread, opened on first use: opening one costs far more than a short text.
UConverter* thread_converter() {
  thread_local std::unique_ptr<UConverter, ConverterCloser> converter;
  if (!converter) {
    UErrorCode status = U_ZERO_ERROR;
    // "LMBCS-1" decodes every group; the number only names the group it prefers when encoding.
    converter.reset(ucnv_open("LMBCS-1", &status));
    if (U_FAILURE(status)) converter.reset();
  }
  if (converter) ucnv_reset(converter.get());
  return converter.get();
}

// Text that is not plain ASCII, through the converter.
std::optional<std::string> decode_through_converter(Bytes bytes, bool strict) {
  UConverter* converter = thread_converter();
  if (converter == nullptr) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  if (strict) {
    ucnv_setToUCallBack(converter, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  } else {
    // U+FFFD for every sequence that does not decode, never a silent drop.
    ucnv_setToUCallBack(converter, UCNV_TO_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr, &status);
    const UChar replacement = 0xFFFD;
    ucnv_setSubstString(converter, &replacement, 1, &status);
  }
  if (U_FAILURE(status)) return std::nullopt;

  // One input byte never yields more than two UTF-16 units.
  std::vector<UChar> wide(2 * bytes.size() + 2);
  const char* in = reinterpret_cast<const char*>(bytes.data());
  UChar* out = wide.data();
  ucnv_toUnicode(converter, &out, wide.data() + wide.size(), &in, in + bytes.size(), nullptr, true, &status);
  if (U_FAILURE(status)) return std::nullopt;
  const auto units = static_cast<std::int32_t>(out - wide.data());

  std::int32_t length = 0;
  UErrorCode size_status = U_ZERO_ERROR;
  u_strToUTF8WithSub(nullptr, 0, &length, wide.data(), units, 0xFFFD, nullptr, &size_status);
  std::string text(static_cast<std::size_t>(length), '\0');
  status = U_ZERO_ERROR;
  u_strToUTF8WithSub(text.data(), length, &length, wide.data(), units, 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return std::nullopt;
  return text;
}

constexpr std::uint8_t unicode_group = 0x14;  // a big-endian UTF-16 unit follows, whose high byte may be below 0x20

// A byte below 0x20 that introduces a character of another group: every one but NUL, tab, line feed,
// carriage return and 0x19, which stand for themselves.
bool is_group_byte(std::uint8_t b) { return b != 0 && b < 0x20 && b != '\t' && b != '\n' && b != '\r' && b != 0x19; }

// A group byte followed by a control byte introduces nothing: no group has a character that starts
// with a control byte (a double-byte group's doubled group byte aside), so the control byte is kept
// as itself instead of being read as part of a character. The position of the first such group
// byte from `from`, or the end.
std::size_t next_lone_group_byte(Bytes bytes, std::size_t from) {
  for (std::size_t i = from; i + 1 < bytes.size(); ++i) {
    const std::uint8_t group = bytes[i], next = bytes[i + 1];
    if (!is_group_byte(group)) continue;
    if (group == unicode_group) {
      i += 2;  // the unit's two bytes, whatever they are
      continue;
    }
    if (next < 0x20 && !(group >= 0x10 && next == group)) return i;
    ++i;  // the byte after a group byte belongs to its character
  }
  return bytes.size();
}

// Text that is not plain ASCII: the runs between lone group bytes through the converter, each lone
// group byte as one sequence that does not decode.
std::optional<std::string> decode_groups(Bytes bytes, bool strict) {
  std::string text;
  std::size_t start = 0;
  while (true) {
    const std::size_t lone = next_lone_group_byte(bytes, start);
    if (lone > start) {
      std::optional<std::string> part = decode_through_converter(bytes.subspan(start, lone - start), strict);
      if (!part) return std::nullopt;
      text += *part;
    }
    if (lone == bytes.size()) return text;
    if (strict) return std::nullopt;
    text += "\xEF\xBF\xBD";  // U+FFFD
    start = lone + 1;
  }
}

std::optional<std::string> decode(Bytes bytes, bool strict) {
  if (detail::is_plain_text(bytes)) return std::string(bytes.begin(), bytes.end());  // stands for itself
  return decode_groups(bytes, strict);
}

}  // namespace

std::string decode_lmbcs(Bytes bytes) { return decode(bytes, false).value_or(std::string()); }

std::string_view decode_lmbcs(Bytes bytes, std::string& buffer) {
  if (detail::is_plain_text(bytes)) return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
  buffer = decode_groups(bytes, false).value_or(std::string());
  return buffer;
}

std::optional<std::string> decode_lmbcs_strict(Bytes bytes) { return decode(bytes, true); }

}  // namespace nsf
