#pragma once
// Rich text: the packed CD records of a body and their rendering into plain text with paragraph
// breaks, styled text runs and the embedded images and file attachments in order of appearance.

#include <cstdint>
#include <string>
#include <vector>

#include "nsf/database.hpp"

namespace nsf {

struct CdRecord {
  std::uint8_t type = 0;
  Bytes data;  // without the record header
};

struct TextRun {
  std::string text;  // UTF-8
  bool bold = false, italic = false, underline = false, strikeout = false;
  bool paragraph_start = false;  // a paragraph record came before it and after the previous run
  // The line feeds the body text holds between the previous run and this one (before the first
  // run: ahead of it), not counting those inside run texts. Runs of one paragraph follow each other
  // with none; every later run that starts a paragraph has at least one; text records without
  // visible text between paragraphs add blank lines. In a body that marks no paragraph every run but
  // the first begins a new line.
  std::uint32_t breaks_before = 0;
  bool operator==(const TextRun&) const = default;
};

struct BodyAttachment {
  std::string name;
  std::vector<std::uint8_t> bytes;  // empty for an attachment whose bytes were not (or could not be) read
  bool is_file = false;             // a file attachment; false for an inline image
  bool unreadable = false;          // a file attachment whose object was looked for and not read
  bool operator==(const BodyAttachment&) const = default;
};

struct NoteBody {
  std::string text;  // paragraphs separated by line feeds
  std::vector<TextRun> runs;
  std::vector<BodyAttachment> attachments;
};

// The records packed from `start`, up to the first that does not fit; a zero word between two
// records is passed over.
std::vector<CdRecord> iterate_cd_records(Bytes bytes, std::uint64_t start);
// Whether the bytes begin with a whole record.
bool starts_with_cd_record(Bytes bytes);
// Whether the bytes from `start` hold rich text: records that reach their end, or end where only
// zero bytes follow, or records that open with a paragraph or its style and break before the end.
// Binary data under a rich-text name does not.
bool holds_rich_text(Bytes bytes, std::uint64_t start);
NoteBody render_rich_text(const std::vector<CdRecord>& records);
// The records of each rich-text value (past its 2-byte type word), rendered as one body.
NoteBody render_composite_values(const std::vector<Bytes>& values);
bool is_blank_body(const NoteBody& body);

}  // namespace nsf
