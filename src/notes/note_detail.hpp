#pragma once
// The note detail view: a card of the selected note's header facts. The view is built once per
// selection (decoding a note is not repeated every frame) and drawn from that model.

#include <string>
#include <vector>

#include "nsf/note.hpp"
#include "ui/palette.hpp"

namespace notes {

struct FactRow {
  std::string label;
  std::string value;
};

struct NoteDetail {
  std::string heading;  // "DOCUMENT NOTE" and the like
  std::vector<FactRow> facts;
};

NoteDetail build_note_detail(const nsf::NoteHeader& note);

// One label and value row of the header card.
void draw_fact_row(const FactRow& row, const ui::Palette& palette);

void draw_note_detail(const NoteDetail& detail, const ui::Palette& palette);

}  // namespace notes
