#pragma once
// The support dialog's content, taken when SUPPORT is chosen: what the open already keeps about
// the file (header fields, enumeration counters, withheld-slot signatures, where the bytes are
// held) and the attachment census, which re-reads every attachment object of the database on a
// worker of its own. Format identifiers, counters and error words only: no note content.

#include <atomic>
#include <span>
#include <string>

#include "app/app.hpp"
#include "nsf/attachment.hpp"
#include "support/diagnostic_extract.hpp"
#include "support/support_report.hpp"

namespace app {

// A new SupportDialogState replaces any earlier one (and cancels its census); the census starts
// on its worker when evidence bytes are held.
void take_support_snapshot(App& app);

// The facts the snapshot takes from the App, without the census.
SupportDialogState gather_support_facts(const App& app);

// "{system name} {release}" from uname, or "unknown".
std::string operating_system_text();

// The census over the evidence: none when the database does not open or `cancel` was raised.
support::CensusMessage run_attachment_census(std::span<const std::uint8_t> evidence,
                                             std::span<const nsf::NoteHeader> notes, const std::atomic<bool>& cancel);

// The census failure text of a reader error, e.g. "compression 3" or "huffman: bad table".
std::string census_error_text(const nsf::AttachmentError& error);

// The open's samples as the diagnostic extract takes them.
std::vector<support::NonNoteRecordStart> extract_record_samples(const App& app);
std::vector<support::NoteHeaderSample> extract_note_samples(const App& app);

}  // namespace app
