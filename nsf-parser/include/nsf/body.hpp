#pragma once
// A note's body: its rich text (the body object above ODS 40, the rich-text items below) rendered
// with the note's file attachments, whose bytes are read from their objects.

#include <optional>

#include "nsf/cd.hpp"
#include "nsf/database.hpp"
#include "nsf/note.hpp"

namespace nsf {

// The rendered body with every attachment's bytes (none for one that fails to extract), or none when
// the body is blank and embeds nothing.
std::optional<NoteBody> read_note_body(const Database& db, const NoteHeader& note);
// The same body for callers that need only its text and runs: attachments are listed by name, with no
// bytes, and no attachment object is read or decompressed.
std::optional<NoteBody> read_note_body_text(const Database& db, const NoteHeader& note);
// Above ODS 40 the body object's bytes; at ODS 40 and below the note's non-summary area.
std::optional<Bytes> locate_body_object(const Database& db, const NoteHeader& note);
// Above ODS 40 the note's non-summary object (signature 10 00, its size and note id matching the
// header), placed directly or in a non-summary bucket; none at ODS 40 and below.
std::optional<Bytes> locate_non_summary_object(const Database& db, const NoteHeader& note);

}  // namespace nsf
