#pragma once
// One document note as one RFC 5322 message with MIME parts: the mail fields it holds, the internet
// authentication headers Notes kept, provenance headers tying the file to the evidence, the
// statements of what the conversion does not carry, the body and the attachments. Nothing is
// invented: a field the note does not hold drops its header. Every line ends in CR LF and none is
// longer than 998 octets.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "exports/docs.hpp"
#include "notes/header_auth.hpp"
#include "nsf/cd.hpp"
#include "nsf/database.hpp"
#include "nsf/note.hpp"

namespace exports {

// The domain of every message id the exports write; under the reserved top-level domain "invalid",
// so it can never name a real host.
inline constexpr std::string_view kMessageIdDomain = "nsf-export.tarnwick.invalid";

struct SourceFacts {
  std::string version;
  std::string source_path;    // empty when there is none
  std::string source_sha256;  // 64 lower-case hex digits
};

// "<" UNID "@" domain ">".
std::string format_message_id(const nsf::NoteHeader& note);

// CR LF and lone CR or LF become blanks; white space is trimmed from both ends.
std::string sanitize_header_text(std::string_view text);
// Any byte of 0x80 or above, or any control character (tab included).
bool needs_header_encoding(std::string_view text);
// Base64 encoded words of at most 45 bytes of UTF-8 each (characters never split), joined with
// `separator`.
std::string encode_rfc2047_words(std::string_view text, std::string_view separator = "\r\n ");
// One header, folded at blanks to 76 columns; empty for a blank value. A value that needs encoding,
// or that folding at blanks cannot keep under 998 octets a line, is written as encoded words.
std::string fold_header_line(std::string_view name, std::string_view value);
// A bare ASCII mailbox unchanged; anything else as a group with no members, named by the text
// (quoted, or as encoded words when it is not plain ASCII). Empty for a blank text.
std::string write_address_header(std::string_view text);
// RFC 5322 date of a TIMEDATE in UTC; none when it does not decode.
std::optional<std::string> format_rfc5322_date(std::uint32_t ticks, std::uint32_t date);

// Base64 in lines of 76 characters, each ended by CR LF; empty input gives one CR LF.
std::string encode_base64_lines(std::span<const std::uint8_t> bytes);
// The text part, or text and HTML as multipart/alternative.
std::string build_alternative_part(std::string_view text, const std::optional<std::string>& html);
// The Content-Type of an attachment, by its content and, for plain text, its name.
std::string_view attachment_mime_type(std::span<const std::uint8_t> bytes, std::string_view name);

// The mail fields of a note, from its items by lower-cased name; a later item replaces an earlier.
struct MailFields {
  std::string form;
  std::string from;
  std::string internet_from;  // INetFrom or SMTPOriginator
  std::string subject;
  std::vector<std::string> send_to;
  std::vector<std::string> copy_to;
  std::optional<nsf::RawTimedate> delivery_time;  // the first PostedDate or DeliveredDate that converts
  // The transport and authentication header items in item order, names lower-cased; items named
  // "$additionalheaders" included.
  std::vector<notes::HeaderPair> header_items;
};

MailFields gather_mail_fields(const nsf::Database& db, const nsf::NoteHeader& note, const ItemNaming& naming);

// A text-list item's entries, or its value as one entry when it is not a text list; none when blank.
std::vector<std::string> item_text_list(const nsf::Item& item, nsf::ValueKind kind);

std::string build_eml_message(const nsf::Database& db, const nsf::NoteHeader& note, const ItemNaming& naming,
                              const std::optional<nsf::NoteBody>& body, const SourceFacts& facts);

// "attachment {} could not be read" for each attachment of the body whose bytes were not read.
std::vector<std::string> unread_attachment_texts(const std::optional<nsf::NoteBody>& body);

}  // namespace exports
