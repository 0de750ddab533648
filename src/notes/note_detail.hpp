#pragma once
// The note detail view: the selected note's header facts, its fields with an account of the items
// it declares but holds no value for, what its mail headers record of sender authentication, its
// body as inert text, what a static check of the body as HTML finds, and the attachments of the body. The model is built once per selection
// (decoding a note is not repeated every frame); the view draws it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "notes/header_auth.hpp"
#include "notes/safe_view.hpp"
#include "nsf/cd.hpp"
#include "nsf/item.hpp"
#include "nsf/note.hpp"
#include "shared/display_time.hpp"
#include "ui/palette.hpp"

namespace notes {

struct FactRow {
  std::string label;
  std::string value;
  bool time = false;  // a stored time, shown in the display zone
};

// An item the note declares whose value is absent, named, with why.
struct AbsentItemRow {
  std::string name;
  std::uint8_t reason = 0;  // 0 no value stored, 1 in the non-summary object, 2 unexplained
};

struct FieldRow {
  std::string name;
  std::string value;
  bool textual = false;  // shown as text rather than in the monospace style
  bool times = false;    // a value made of stored times only, shown in the display zone
};

struct AbsentLine {
  std::string text;
  bool unexplained = false;
};

struct NoteDetail {
  std::string heading;  // "DOCUMENT NOTE" and the like
  std::vector<FactRow> facts;

  // FIELDS
  std::size_t present = 0, declared = 0, text_items = 0, unexplained = 0;
  std::vector<AbsentLine> absent_lines;  // only when fewer items are present than declared
  std::vector<FieldRow> fields;

  // SENDER AUTHENTICATION
  AuthHeaderSummary auth;
  std::vector<shared::Finding> auth_findings;

  // BODY
  std::optional<nsf::NoteBody> body;
  bool body_text_shown = false;  // the text is not white space only
  MarkedText marked_body;
  std::vector<std::string> remote_references;

  // BODY STATIC ANALYSIS: the HTML checks over the whole body text, in display order.
  std::vector<shared::Finding> body_findings;

  // Every character beyond ASCII of the field values and the body, once each in order of first
  // appearance (UTF-8): what the view checks for characters no installed face draws.
  std::string shown_characters;
};

// The line that names the characters of a note no installed face draws: "⚠ No installed font draws
// {} character(s) of this note; each shows as �: U+XXXX, …" with at most 10 code points listed.
std::string missing_face_notice(std::span<const char32_t> missing);

// The name of an item-name id: the table's entry, or "0x{:04X}" beyond the table or for an empty entry.
std::string item_name_text(std::span<const std::string> item_names, std::uint16_t name_id);

std::vector<AbsentItemRow> name_absent_items(std::span<const nsf::AbsentItem> absent, std::span<const std::string> item_names);

// Whether an item's value is text: after its type word (when one is set aside), at least one byte
// remains and every byte is printable ASCII, a tab, a line feed or a carriage return.
bool is_text_value(const nsf::Item& item);

// The absent items grouped by reason, one line per reason in byte order of the reason text.
std::vector<AbsentLine> describe_absent_items(std::span<const AbsentItemRow> rows);

struct NoteSource {
  const nsf::NoteHeader& note;
  std::span<const nsf::Item> items;
  std::span<const std::string> item_names;
  std::span<const std::uint8_t> item_kinds;
  std::optional<nsf::NoteBody> body;
  std::vector<AbsentItemRow> absent;
  // The number of descriptors the item table was read with, where it differs from the header's count.
  std::optional<std::uint16_t> descriptor_count;
};
NoteDetail build_note_detail(NoteSource source);

// One label and value row of the header card; a time in the display zone, followed by the time as
// stored, with its own offset, where the two differ:
// "2019-03-06T00:00:00.00+09:00  (stored 2019-03-05T10:00:00.00-05:00)".
void draw_fact_row(const FactRow& row, const shared::DisplayZone& zone, const ui::Palette& palette);
void draw_field_rows(const NoteDetail& detail, const shared::DisplayZone& zone, const ui::Palette& palette);
// One row of the ATTACHMENTS list; true when its save button was activated.
bool draw_body_attachment_row(const nsf::BodyAttachment& attachment, std::size_t index, const ui::Palette& palette);

// Draws the view; returns the index of a body attachment to save, when its button was activated.
std::optional<std::size_t> draw_note_detail(const NoteDetail& detail, bool& safe_view_on, const shared::DisplayZone& zone,
                                            const ui::Palette& palette);

}  // namespace notes
