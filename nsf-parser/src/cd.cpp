#include "nsf/cd.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "byte_reader.hpp"
#include "nsf/lmbcs.hpp"

namespace nsf {
namespace {

using detail::u16_at;

// Either record starts a paragraph: real databases write 0x81; 0x6D is read the same way.
constexpr std::array<std::uint8_t, 2> paragraph_records = {0x81, 0x6D};
constexpr std::uint8_t text_record = 0x85;
// A paragraph's style: its definition and a reference to one.
constexpr std::array<std::uint8_t, 2> paragraph_style_records = {0x82, 0x83};
constexpr std::uint8_t image_header_record = 0x7D;
constexpr std::uint8_t image_segment_record = 0x7C;
constexpr std::uint8_t hotspot_begin_record = 0xA9;
constexpr std::uint16_t file_hotspot = 4;

// Decoded run text keeps tab, line feed, carriage return and every character that is not a control.
// A NUL ends a line, as it does in a stored text value: real files mark the line ends of a paragraph
// (the lines of a code listing) so.
std::string visible_text(std::string_view decoded) {
  std::string out;
  out.reserve(decoded.size());
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    const auto c = static_cast<unsigned char>(decoded[i]);
    if (c == 0) {
      out += '\n';
      continue;
    }
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') continue;
    if (c == 0x7F) continue;
    if (c == 0xC2 && i + 1 < decoded.size() && static_cast<unsigned char>(decoded[i + 1]) < 0xA0) {
      ++i;  // a C1 control
      continue;
    }
    out += decoded[i];
  }
  return out;
}

bool starts_with(const std::vector<std::uint8_t>& bytes, std::string_view prefix, std::size_t at = 0) {
  return bytes.size() >= at + prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                    [](char p, std::uint8_t b) { return static_cast<std::uint8_t>(p) == b; });
}

std::string image_extension(const std::vector<std::uint8_t>& bytes, std::uint16_t image_type) {
  if (starts_with(bytes, "\x89PNG\r\n\x1A\n")) return "png";
  if (starts_with(bytes, "\xFF\xD8\xFF")) return "jpg";
  if (starts_with(bytes, "GIF87a") || starts_with(bytes, "GIF89a")) return "gif";
  if (starts_with(bytes, "BM")) return "bmp";
  if (starts_with(bytes, std::string_view("II\x2A\x00", 4)) || starts_with(bytes, std::string_view("MM\x00\x2A", 4))) {
    return "tif";
  }
  if (starts_with(bytes, "RIFF") && starts_with(bytes, "WEBP", 8)) return "webp";
  switch (image_type) {
    case 1: return "gif";
    case 2: return "jpg";
    case 3: return "bmp";
    case 4: return "png";
    default: return "img";
  }
}

bool is_paragraph_record(std::uint8_t type) {
  return std::find(paragraph_records.begin(), paragraph_records.end(), type) != paragraph_records.end();
}

// The text records of one paragraph are joined as they stand; one line feed separates text records
// with a paragraph record between them. A body that marks no paragraph at all gives each text record
// a line of its own, so that a writer that never marks paragraphs does not fold the body into one
// line. Line breaks inside a record's own text stay as they are, and each NUL in it ends a line. A
// NUL that ends a record's text ends the line only when more text of the same paragraph follows: real
// files end the lines of a code listing so, record by record, and end paragraphs with one too, where
// the paragraph break already ends the line.
void render_text(const std::vector<CdRecord>& records, NoteBody& body) {
  const bool marks_paragraphs =
      std::any_of(records.begin(), records.end(), [](const CdRecord& r) { return is_paragraph_record(r.type); });
  bool paragraph = false;          // a paragraph record since the last run
  bool paragraph_between = false;  // a paragraph record since the last text record
  bool any_text_record = false;
  bool line_end_pending = false;  // the last text record's text ended in a NUL
  std::uint32_t breaks = 0;       // line feeds written since the last run
  for (const CdRecord& r : records) {
    if (is_paragraph_record(r.type)) {
      paragraph = true;
      paragraph_between = true;
      continue;
    }
    if (r.type != text_record) continue;
    if (any_text_record && (paragraph_between || !marks_paragraphs || line_end_pending)) {
      body.text += '\n';
      ++breaks;
    }
    any_text_record = true;
    paragraph_between = false;
    const std::uint8_t style = r.data.size() >= 2 ? r.data[1] : 0;
    const Bytes stored = r.data.size() >= 4 ? r.data.subspan(4) : Bytes();
    // Decoded first: a character of a multi-byte group may end in a zero byte that is no NUL.
    const std::string decoded = decode_lmbcs(stored);
    std::string_view decoded_view = decoded;
    line_end_pending = decoded_view.ends_with('\0');
    if (line_end_pending) decoded_view.remove_suffix(1);
    std::string text = visible_text(decoded_view);
    body.text += text;
    if (!text.empty()) {
      body.runs.push_back(TextRun{std::move(text), (style & 0x01) != 0, (style & 0x02) != 0, (style & 0x04) != 0,
                                  (style & 0x08) != 0, paragraph, breaks});
      paragraph = false;
      breaks = 0;
    }
  }
  while (!body.text.empty() && body.text.back() == '\n') body.text.pop_back();
}

// The header size and length of the record at `at`: a word form (byte 1 0xFF) has a 4-byte header
// and its length at 2, a long form (byte 1 0x00) a 6-byte header and its length at 2, any other
// form a 2-byte header and byte 1 as its length. None when the header or the record does not fit,
// or the length is below the header size.
struct RecordExtent {
  std::uint64_t header;
  std::uint64_t length;
};
std::optional<RecordExtent> record_extent_at(Bytes bytes, std::uint64_t at) {
  if (!detail::fits(bytes, at, 2)) return std::nullopt;
  const std::uint8_t form = bytes[at + 1];
  RecordExtent extent{2, form};
  if (form == 0xFF || form == 0x00) {
    extent.header = form == 0xFF ? 4 : 6;
    if (!detail::fits(bytes, at, extent.header)) return std::nullopt;
    extent.length = form == 0xFF ? u16_at(bytes, at + 2) : detail::u32_at(bytes, at + 2);
  }
  if (extent.length < extent.header || !detail::fits(bytes, at, extent.length)) return std::nullopt;
  return extent;
}

class ObjectPass {
 public:
  explicit ObjectPass(std::vector<BodyAttachment>& out) : out_(out) {}

  void take(const CdRecord& r) {
    if (r.type == image_header_record) {
      finish_image();
      flush_hotspot();
      image_ = Image{r.data.size() >= 2 ? u16_at(r.data, 0) : std::uint16_t{0}, {}};
    } else if (r.type == image_segment_record) {
      if (!image_ || r.data.size() <= 3) return;
      const std::uint64_t count = std::min<std::uint64_t>(u16_at(r.data, 0), r.data.size() - 4);
      image_->bytes.insert(image_->bytes.end(), r.data.begin() + 4, r.data.begin() + 4 + static_cast<std::ptrdiff_t>(count));
    } else if (r.type == hotspot_begin_record) {
      if (r.data.size() <= 7 || u16_at(r.data, 0) != file_hotspot) return;
      const std::uint64_t limit = std::min<std::uint64_t>(u16_at(r.data, 6), r.data.size() - 8);
      const Bytes field = r.data.subspan(8, limit);
      const Bytes name = field.first(static_cast<std::size_t>(std::find(field.begin(), field.end(), 0) - field.begin()));
      if (name.empty()) return;
      finish_image();
      flush_hotspot();
      hotspot_ = decode_lmbcs(name);
    }
  }

  void end() {
    finish_image();
    flush_hotspot();
  }

 private:
  struct Image {
    std::uint16_t type;
    std::vector<std::uint8_t> bytes;
  };

  void finish_image() {
    if (!image_) return;
    if (!image_->bytes.empty()) {
      ++counter_;
      const std::string name = fmt::format("image_{}.{}", counter_, image_extension(image_->bytes, image_->type));
      out_.push_back(BodyAttachment{name, std::move(image_->bytes), false});
    }
    image_.reset();
  }
  void flush_hotspot() {
    if (!hotspot_) return;
    out_.push_back(BodyAttachment{std::move(*hotspot_), {}, true});
    hotspot_.reset();
  }

  std::vector<BodyAttachment>& out_;
  std::optional<Image> image_;
  std::optional<std::string> hotspot_;
  unsigned counter_ = 0;
};

// Walks the records packed from `start`, calling `visit` with each record's offset and extent, and
// returns where the walk stopped: the first byte that starts no whole record, or past the end.
template <class Visit>
std::uint64_t walk_cd_records(Bytes bytes, std::uint64_t start, Visit&& visit) {
  std::uint64_t at = start;
  while (at <= bytes.size() && bytes.size() - at >= 2) {
    std::optional<RecordExtent> extent = record_extent_at(bytes, at);
    // Real files at times leave a zero word between one record's end and the next record: it is
    // skipped when a whole record follows it (read as a long-form header it would run past the end).
    if (!extent && bytes[at] == 0 && bytes[at + 1] == 0 && (extent = record_extent_at(bytes, at + 2))) at += 2;
    if (!extent) break;
    visit(at, *extent);
    at += extent->length + (extent->length % 2);
  }
  return at;
}

}  // namespace

std::vector<CdRecord> iterate_cd_records(Bytes bytes, std::uint64_t start) {
  std::vector<CdRecord> records;
  walk_cd_records(bytes, start, [&](std::uint64_t at, const RecordExtent& extent) {
    records.push_back(CdRecord{bytes[at], bytes.subspan(at + extent.header, extent.length - extent.header)});
  });
  return records;
}

bool holds_rich_text(Bytes bytes, std::uint64_t start) {
  const std::uint64_t stop = walk_cd_records(bytes, start, [](std::uint64_t, const RecordExtent&) {});
  if (stop >= bytes.size()) return true;
  if (std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(stop), bytes.end(), [](std::uint8_t b) { return b == 0; })) {
    return true;
  }
  // Real bodies at times hold a record whose stated length overruns the next one, so the walk breaks
  // before the end; such a body opens as rich text does, with a paragraph or its style.
  return stop > start && (is_paragraph_record(bytes[start]) ||
                          std::find(paragraph_style_records.begin(), paragraph_style_records.end(), bytes[start]) !=
                              paragraph_style_records.end());
}

bool starts_with_cd_record(Bytes bytes) { return record_extent_at(bytes, 0).has_value(); }

NoteBody render_rich_text(const std::vector<CdRecord>& records) {
  NoteBody body;
  render_text(records, body);
  ObjectPass objects(body.attachments);
  for (const CdRecord& r : records) objects.take(r);
  objects.end();
  return body;
}

NoteBody render_composite_values(const std::vector<Bytes>& values) {
  std::vector<CdRecord> records;
  for (const Bytes value : values) {
    auto more = iterate_cd_records(value, 2);
    records.insert(records.end(), more.begin(), more.end());
  }
  return render_rich_text(records);
}

bool is_blank_body(const NoteBody& body) {
  const bool blank_text = std::all_of(body.text.begin(), body.text.end(), [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  });
  return blank_text && body.attachments.empty();
}

}  // namespace nsf
