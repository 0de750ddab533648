/*
 * Turns one note into the complete text of a mail message. build_eml_message gathers the note's
 * items into a MailFields, writes the headers from it and then appends a lone body part, or a
 * multipart/mixed body when some attachment has bytes. Header text is sanitized, encoded where it
 * is not plain ASCII, and folded; a blank value gives an empty string, so its header disappears.
 * The body helpers write their own Content-Type header and the blank line after it, so they must
 * come after the last message header. No state is kept between calls.
 */
#include "exports/eml.hpp"

#include <array>
#include <ctime>

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/utf8.hpp"
#include "custody/signing_key.hpp"
#include "exports/fidelity.hpp"
#include "exports/message_class.hpp"
#include "exports/rich_text_html.hpp"
#include "notes/header_auth.hpp"
#include "nsf/item.hpp"
#include "shared/sniff.hpp"
#include "shared/text.hpp"

namespace exports {
namespace {

constexpr std::string_view kCrlf = "\r\n";
// The alternative part can sit inside the mixed one, so the two boundaries must differ and neither
// may be a prefix of the other. Fixed strings work because the text, HTML and attachment parts are
// all base64, whose alphabet has neither '-' nor '_', so no encoded line can look like a
// delimiter.
constexpr std::string_view kMixedBoundary = "----=_Tarnwick_NSF_Boundary_7c1f9a2b";
constexpr std::string_view kAlternativeBoundary = "----=_Tarnwick_NSF_Alt_4d2e8f1a";
constexpr std::size_t kLineLimit = 76;
constexpr std::size_t kHardLineLimit = 998;
// 45 bytes become 60 base64 characters, and the 12 characters of "=?UTF-8?B?" and "?=" make 72,
// under the 75 that RFC 2047 allows for one encoded word.
constexpr std::size_t kWordPayload = 45;
// RFC 5321 caps a forward path at 256 octets; a longer "address" is not a mailbox.
constexpr std::size_t kMailboxLimit = 254;


// Folds `value` at single blanks to the line limit; none when some line would still pass 998 octets.
std::optional<std::string> fold_at_blanks(std::string_view name, std::string_view value) {
  std::string out;
  // A value that already holds CR LF counts as folded and is not folded again; only the length
  // check at the end applies to it.
  if (value.find(kCrlf) != std::string_view::npos) {
    out = fmt::format("{}: {}\r\n", name, value);
  } else if (name.size() + 2 + value.size() <= kLineLimit) {
    out = fmt::format("{}: {}\r\n", name, value);
  } else {
    out = std::string(name) + ":";
    // Counts what the current line holds, starting with the name and its colon. Each piece brings
    // one blank with it, either after the previous text or after CR LF, so unfolding gives back
    // the same value. A run of blanks shows up here as empty pieces and survives too.
    std::size_t column = name.size() + 1;
    std::size_t start = 0;
    while (true) {
      const std::size_t end = value.find(' ', start);
      const std::string_view piece = value.substr(start, end == std::string_view::npos ? end : end - start);
      // With the name Subject the column starts at 8, so a first piece of 67 characters still fits
      // (8 + 67 + 1 = 76), while one of 68 moves to the next line and leaves the name and colon
      // alone on the first.
      if (column + piece.size() + 1 > kLineLimit) {
        out += "\r\n ";
        column = 1;
      } else {
        out += ' ';
        column += 1;
      }
      out += piece;
      column += piece.size();
      // Pieces are not cut, so one of 998 characters ends at column 999 at best; the attempt is
      // then given up and the caller chooses another form.
      if (column > kHardLineLimit) return std::nullopt;
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
    out += kCrlf;
  }
  // Measures each finished line without its CR LF, which also covers the two branches that did no
  // folding.
  std::size_t line_start = 0;
  for (std::size_t at = out.find(kCrlf); at != std::string::npos; at = out.find(kCrlf, line_start)) {
    if (at - line_start > kHardLineLimit) return std::nullopt;
    line_start = at + 2;
  }
  return out;
}

std::string quote_group_name(std::string_view name) {
  std::string out = "\"";
  for (const char c : name) {
    // A bare quote would end the quoted string early, so a"b is written as "a\"b"; the backslash
    // needs the same treatment because it is the escape character.
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The TIMEDATE of a PostedDate or DeliveredDate value as its RFC 5322 date.
std::optional<std::string> timedate_text(std::span<const std::uint8_t> value) {
  if (value.size() < 8) return std::nullopt;
  // Joins the bytes low byte first, whatever the byte order of the host. The cast comes before the
  // shift because a byte promoted to int and shifted by 24 could reach the sign bit.
  const auto u32 = [&value](std::size_t at) {
    return static_cast<std::uint32_t>(value[at]) | static_cast<std::uint32_t>(value[at + 1]) << 8 |
           static_cast<std::uint32_t>(value[at + 2]) << 16 | static_cast<std::uint32_t>(value[at + 3]) << 24;
  };
  return format_rfc5322_date(u32(0), u32(4));
}

// The TIMEDATE of a PostedDate or DeliveredDate value (after the single-time type word when the value
// starts with one), when it converts to a date.
std::optional<nsf::RawTimedate> item_timedate(const nsf::Item& item) {
  std::span<const std::uint8_t> value = item.value;
  if (value.size() >= 2 && value[0] == 0x00 && value[1] == 0x04) value = value.subspan(2);
  // The conversion is tried here, not just the length, so that a value which gives no date leaves
  // delivery_time open for a later item.
  if (value.size() < 8 || !timedate_text(value)) return std::nullopt;
  nsf::RawTimedate timedate{};
  std::copy_n(value.begin(), 8, timedate.begin());
  return timedate;
}

// Lower-cased item name on the left, the spelling written to the message on the right. A new entry
// needs a lower-case left side, or gather_mail_fields will not pick up its item.
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kRetainedHeaders{{
    {"arc-seal", "ARC-Seal"},
    {"arc-message-signature", "ARC-Message-Signature"},
    {"arc-authentication-results", "ARC-Authentication-Results"},
    {"dkim-signature", "DKIM-Signature"},
    {"domainkey-signature", "DomainKey-Signature"},
    {"authentication-results", "Authentication-Results"},
    {"received-spf", "Received-SPF"},
    {"received", "Received"},
}};

bool is_retained(std::string_view name) {
  if (name == "$additionalheaders") return true;
  for (const auto& [lower, canonical] : kRetainedHeaders) {
    if (lower == name) return true;
  }
  return false;
}

std::string address_list(const std::vector<std::string>& entries) {
  std::string out;
  for (const std::string& entry : entries) {
    const std::string written = write_address_header(entry);
    // A blank entry is skipped before the comma is written, so it leaves no empty place in the
    // list.
    if (written.empty()) continue;
    if (!out.empty()) out += ", ";
    out += written;
  }
  return out;
}

// An address header is folded only: its value is already ASCII, any non-ASCII name being an encoded
// group name. A value folding cannot keep under 998 octets a line is left out rather than written broken.
std::string address_header(std::string_view name, std::string_view value) {
  if (value.empty()) return "";
  return fold_at_blanks(name, value).value_or(std::string());
}

std::string retained_headers(std::vector<notes::HeaderPair> items) {
  if (items.empty()) return "";
  const std::vector<std::string> lines = notes::unfold_header_lines(notes::collect_auth_headers(std::move(items)));
  std::string out;
  for (const std::string& line : lines) {
    const std::size_t colon = line.find(':');
    // Without a colon there is no name to write the text under, so the line is left out.
    if (colon == std::string::npos) continue;
    const std::string_view name = base::trim_unicode_white_space(std::string_view(line).substr(0, colon));
    const std::string_view value = base::trim_unicode_white_space(std::string_view(line).substr(colon + 1));
    // A name that is missing from the table does not lose its value, which is written under this
    // substitute name. The lookup compares exactly and does not change case.
    std::string_view canonical = "X-Tarnwick-Unmapped-Header";
    for (const auto& [lower, known] : kRetainedHeaders) {
      if (lower == name) canonical = known;
    }
    out += fold_header_line(canonical, value);
  }
  if (!lines.empty()) {
    out += fold_header_line("X-Tarnwick-Retained-Headers",
                            fmt::format("{} header(s) above were rebuilt from stored Notes items; their order is as "
                                        "stored, not necessarily as received",
                                        lines.size()));
  }
  return out;
}

// The quoted file name of a Content-Disposition header.
std::string disposition_file_name(std::string_view name) {
  std::string n = sanitize_header_text(name);
  // A plain name of 76 characters passes and one of 77 is encoded; the words come joined by CR LF
  // and a blank, which also folds the header.
  if (needs_header_encoding(n) || n.size() > kLineLimit) n = encode_rfc2047_words(n);
  std::string out;
  for (const char c : n) {
    if (c == '"') {
      out += '\'';
    } else {
      // A backslash escapes the next character inside a quoted string.
      if (c == '\\') out += '\\';
      out += c;
    }
  }
  return out;
}

}  // namespace

// Makes one pass over the item table. Text fields are overwritten each time, so the last item of a
// name wins, and INetFrom and SMTPOriginator compete for the same field. delivery_time works the
// other way and keeps the first value that converts.
MailFields gather_mail_fields(const nsf::Database& db, const nsf::NoteHeader& note, const ItemNaming& naming) {
  MailFields fields;
  for (const nsf::Item& item : nsf::read_item_table(db, note).items) {
    const std::string name = base::ascii_lower(item_name(naming, item.name_id));
    const nsf::ValueKind kind = item_kind(naming, item.name_id);
    if (name == "form") {
      fields.form = nsf::format_item_value(item, kind);
    } else if (name == "from") {
      fields.from = nsf::format_item_value(item, kind);
    } else if (name == "inetfrom" || name == "smtporiginator") {
      fields.internet_from = nsf::format_item_value(item, kind);
    } else if (name == "subject") {
      fields.subject = nsf::format_item_value(item, kind);
    } else if (name == "sendto") {
      fields.send_to = item_text_list(item, kind);
    } else if (name == "copyto") {
      fields.copy_to = item_text_list(item, kind);
    } else if (name == "posteddate" || name == "delivereddate") {
      if (!fields.delivery_time) fields.delivery_time = item_timedate(item);
    } else if (is_retained(name)) {
      fields.header_items.push_back({name, nsf::format_item_value(item, kind)});
    }
  }
  return fields;
}

// A decoded list is returned as it is, blank entries included; address_list drops those later. A
// value that is not a list stays one entry, so commas inside it do not split it.
std::vector<std::string> item_text_list(const nsf::Item& item, nsf::ValueKind kind) {
  if (std::optional<std::vector<std::string>> list = nsf::decode_text_list(item)) return *list;
  std::string text = nsf::format_item_value(item, kind);
  if (base::trim_unicode_white_space(text).empty()) return {};
  return {std::move(text)};
}

// The id is built from the UNID and a constant, so exporting the same note again gives the same
// Message-ID.
std::string format_message_id(const nsf::NoteHeader& note) {
  return fmt::format("<{}@{}>", nsf::format_unid(note), kMessageIdDomain);
}

// Line breaks become blanks because a stored break would otherwise end the header early. CR LF
// counts as one break and gives one blank. Trimming comes last, so a value of nothing but breaks
// ends up empty and fold_header_line drops the header.
std::string sanitize_header_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      out += ' ';
      ++i;
    } else if (text[i] == '\r' || text[i] == '\n') {
      out += ' ';
    } else {
      out += text[i];
    }
  }
  return std::string(base::trim_unicode_white_space(out));
}

bool needs_header_encoding(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80 || byte < 0x20 || byte == 0x7F) return true;
  }
  return false;
}

// Fills each word with whole characters up to 45 bytes. After 44 ASCII letters a two-byte
// character would make 46, so the word stops at 44 and the character opens the next one. A
// character has at most 4 bytes, so each round takes at least one and the loop ends.
std::string encode_rfc2047_words(std::string_view text, std::string_view separator) {
  std::string out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = start;
    while (end < text.size()) {
      // The length of the UTF-8 sequence starting here; a stray byte counts alone.
      const auto lead = static_cast<unsigned char>(text[end]);
      // The top bits of the lead byte give the length: 0xC3 means 2, 0xE2 means 3 and 0xF0 means
      // 4.
      std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
      // A sequence that is cut short or has a wrong byte in it is taken one byte at a time, so
      // damaged text still moves forward and keeps its bytes.
      for (std::size_t k = 1; k < length; ++k) {
        if (end + k >= text.size() || (static_cast<unsigned char>(text[end + k]) & 0xC0) != 0x80) {
          length = 1;
          break;
        }
      }
      if (end - start + length > kWordPayload) break;
      end += length;
    }
    if (!out.empty()) out += separator;
    out += "=?UTF-8?B?" + custody::encode_base64(shared::text_bytes(text.substr(start, end - start))) + "?=";
    start = end;
  }
  return out;
}

std::string fold_header_line(std::string_view name, std::string_view value) {
  std::string v = sanitize_header_text(value);
  if (v.empty()) return "";
  // Encoding is decided before folding, so fold_at_blanks gets only printable ASCII from here.
  if (needs_header_encoding(v)) return fmt::format("{}: {}\r\n", name, encode_rfc2047_words(v));
  if (std::optional<std::string> folded = fold_at_blanks(name, v)) return *folded;
  // An unbroken piece too long for one line: encoded words can be folded anywhere.
  return fmt::format("{}: {}\r\n", name, encode_rfc2047_words(v));
}

std::string write_address_header(std::string_view text) {
  const std::string s = sanitize_header_text(text);
  if (s.empty()) return "";
  // A name such as CN=Help Desk/O=Example has no '@', so it becomes "CN=Help Desk/O=Example":; and
  // no address is made up for it.
  const bool mailbox = s.find('@') != std::string::npos && s.find_first_of(" /") == std::string::npos &&
                       !needs_header_encoding(s) && s.size() <= kMailboxLimit;
  if (mailbox) return s;
  // Only the group's display name may be encoded words; the ":;" stays plain.
  if (needs_header_encoding(s) || s.size() > kMailboxLimit) return encode_rfc2047_words(s, " ") + " :;";
  return quote_group_name(s) + ":;";
}

// Ticks are hundredths of a second since midnight, and the low 24 bits of the date are a Julian
// day number. Day 2,440,588 times 86,400 is 210,866,803,200, so that day with ticks 0 gives Thu,
// 01 Jan 1970 00:00:00 +0000. Ticks of 4,500,050 give 45,000 seconds, or 12:30:00, with the half
// second cut off.
std::optional<std::string> format_rfc5322_date(std::uint32_t ticks, std::uint32_t date) {
  const std::uint32_t julian_day = date & 0xFFFFFF;
  // A full day has 8,640,000 ticks, so that value itself is refused. The day range covers roughly
  // the years 1858 to 2269, which rejects zeroed dates and keeps the year at four digits.
  if (ticks >= 8'640'000 || julian_day < 2'400'000 || julian_day > 2'550'000) return std::nullopt;
  // The day is widened to 64 bits because the product would overflow 32, and the result is signed
  // because days before 1970 come out negative.
  const std::int64_t seconds =
      static_cast<std::int64_t>(julian_day) * 86'400 + ticks / 100 - 210'866'803'200LL;
  const std::time_t instant = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (::gmtime_r(&instant, &tm) == nullptr) return std::nullopt;
  // Tables keep the names English whatever the locale is; tm_wday counts from Sunday and tm_mon
  // from January, both starting at 0.
  static constexpr std::array<std::string_view, 7> kDays{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::array<std::string_view, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} +0000", kDays[static_cast<std::size_t>(tm.tm_wday)],
                     tm.tm_mday, kMonths[static_cast<std::size_t>(tm.tm_mon)], tm.tm_year + 1900, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

std::string encode_base64_lines(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return std::string(kCrlf);
  const std::string encoded = custody::encode_base64(bytes);
  std::string out;
  // Leaves room for two bytes of CR LF per full line and two more for a short last line: 58 bytes
  // make 80 characters, written as lines of 76 and 4.
  out.reserve(encoded.size() + encoded.size() / kLineLimit * 2 + 2);
  for (std::size_t at = 0; at < encoded.size(); at += kLineLimit) {
    out.append(encoded, at, kLineLimit);
    out += kCrlf;
  }
  return out;
}

// The result begins with its own Content-Type header, so it fits both at the end of the message
// headers and after a mixed boundary. Plain text comes first because multipart/alternative lists
// its versions from plainest to richest.
std::string build_alternative_part(std::string_view text, const std::optional<std::string>& html) {
  constexpr std::string_view kTextHeaders = "Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: base64\r\n\r\n";
  if (!html) return std::string(kTextHeaders) + encode_base64_lines(shared::text_bytes(text));
  std::string out = fmt::format("Content-Type: multipart/alternative; boundary=\"{}\"\r\n\r\n", kAlternativeBoundary);
  out += fmt::format("--{}\r\n", kAlternativeBoundary);
  out += kTextHeaders;
  out += encode_base64_lines(shared::text_bytes(text));
  // Under MIME the CR LF before a delimiter belongs to the delimiter, not to the part it closes.
  out += fmt::format("\r\n--{}\r\n", kAlternativeBoundary);
  out += "Content-Type: text/html; charset=UTF-8\r\nContent-Transfer-Encoding: base64\r\n\r\n";
  out += encode_base64_lines(shared::text_bytes(*html));
  out += fmt::format("\r\n--{}--\r\n", kAlternativeBoundary);
  return out;
}

std::string_view attachment_mime_type(std::span<const std::uint8_t> bytes, std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kTypes{{
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"gif", "image/gif"},
      {"bmp", "image/bmp"},
      {"tif", "image/tiff"},
      {"pdf", "application/pdf"},
      {"zip", "application/zip"},
      {"rtf", "application/rtf"},
      {"rar", "application/vnd.rar"},
      {"exe", "application/vnd.microsoft.portable-executable"},
      {"ole2", "application/x-cfb"},
      {"7z", "application/x-7z-compressed"},
      {"gz", "application/gzip"},
  }};
  // Content decides first, so ZIP bytes named notes.txt are still application/zip. The name
  // matters only when no kind was found or the kind has no entry in the table.
  if (const std::optional<std::string_view> kind = shared::sniff_content_kind(bytes)) {
    for (const auto& [sniffed, type] : kTypes) {
      if (sniffed == *kind) return type;
    }
  }
  if (name.size() >= 4 && base::ascii_lower(name.substr(name.size() - 4)) == ".txt") return "text/plain; charset=UTF-8";
  return "application/octet-stream";
}

std::string build_eml_message(const nsf::Database& db, const nsf::NoteHeader& note, const ItemNaming& naming,
                              const std::optional<nsf::NoteBody>& body, const SourceFacts& facts) {
  MailFields fields = gather_mail_fields(db, note, naming);
  std::string out = "MIME-Version: 1.0\r\n";
  std::optional<std::string> date = fields.delivery_time ? timedate_text(*fields.delivery_time) : std::nullopt;
  // The modification time stands in when no delivery time was found; if it does not convert
  // either, the message has no Date header.
  if (!date) date = timedate_text(note.modified);
  if (date) out += fold_header_line("Date", *date);
  // The internet address is preferred because a hierarchical Notes name would be written as a
  // group without a mailbox.
  const std::string& sender =
      base::trim_unicode_white_space(fields.internet_from).empty() ? fields.from : fields.internet_from;
  out += address_header("From", write_address_header(sender));
  out += address_header("To", address_list(fields.send_to));
  out += address_header("Cc", address_list(fields.copy_to));
  out += fold_header_line("Subject", fields.subject);
  out += fmt::format("Message-ID: {}\r\n", format_message_id(note));
  // Only header_items is moved out here; the form is still read below.
  out += retained_headers(std::move(fields.header_items));
  if (!base::trim_unicode_white_space(fields.form).empty()) out += fold_header_line("X-Tarnwick-Notes-Form", fields.form);
  out += fold_header_line("X-Tarnwick-Message-Class", map_form_to_message_class(fields.form).message_class);
  for (const std::string_view statement : not_carried_statements(ConversionTarget::Eml)) {
    out += fold_header_line("X-Tarnwick-Not-Carried", statement);
  }
  out += fold_header_line("X-Tarnwick-Tool", "tarnwick-rid-azorad " + facts.version);
  out += fold_header_line("X-Tarnwick-Source", facts.source_path);
  out += fold_header_line("X-Tarnwick-Source-SHA256", facts.source_sha256);
  out += fold_header_line("X-Tarnwick-Note-RRV", fmt::format("0x{:08X}", note.note_id));
  out += fold_header_line("X-Tarnwick-Note-UNID", nsf::format_unid(note));
  out += fold_header_line("X-Tarnwick-Note-Class", fmt::format("0x{:04X}", note.note_class));

  // A view into the caller's body. A note without a body still gets a text part, with empty
  // content.
  const std::string_view text = body ? std::string_view(body->text) : std::string_view();
  const std::optional<std::string> html = body ? render_emphasis_html(body->runs) : std::nullopt;
  std::vector<const nsf::BodyAttachment*> attachments;
  if (body) {
    for (const nsf::BodyAttachment& attachment : body->attachments) {
      // An attachment without bytes gets no part, and if none is left the message needs no
      // multipart/mixed wrapper. The pointers refer to the caller's body, which must not change
      // while they are in use.
      if (!attachment.bytes.empty()) attachments.push_back(&attachment);
    }
  }
  if (attachments.empty()) return out + build_alternative_part(text, html);

  out += fmt::format("Content-Type: multipart/mixed; boundary=\"{}\"\r\n\r\n", kMixedBoundary);
  // Text before the first boundary is the MIME preamble, which mail readers that understand MIME
  // do not show.
  out += "This is a multi-part message in MIME format.\r\n\r\n";
  out += fmt::format("--{}\r\n", kMixedBoundary);
  out += build_alternative_part(text, html);
  out += kCrlf;
  for (const nsf::BodyAttachment* attachment : attachments) {
    out += fmt::format("--{}\r\n", kMixedBoundary);
    out += fmt::format("Content-Type: {}\r\n", attachment_mime_type(attachment->bytes, sanitize_header_text(attachment->name)));
    out += "Content-Transfer-Encoding: base64\r\n";
    out += fmt::format("Content-Disposition: attachment; filename=\"{}\"\r\n\r\n", disposition_file_name(attachment->name));
    out += encode_base64_lines(attachment->bytes);
    out += kCrlf;
  }
  out += fmt::format("--{}--\r\n", kMixedBoundary);
  return out;
}

// Goes by the unreadable flag, not by the byte count that build_eml_message tests. The texts are
// handed to the caller and are not written into the message.
std::vector<std::string> unread_attachment_texts(const std::optional<nsf::NoteBody>& body) {
  std::vector<std::string> out;
  if (!body) return out;
  for (const nsf::BodyAttachment& attachment : body->attachments) {
    if (attachment.unreadable) out.push_back(fmt::format("attachment {} could not be read", attachment.name));
  }
  return out;
}

}  // namespace exports
