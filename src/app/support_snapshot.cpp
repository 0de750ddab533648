/*
 * Collects what the support dialog shows about the open file, in two parts. Facts the App already
 * holds are copied at once into a SupportDialogState. The attachment census is handed to a worker,
 * which opens the evidence again for itself and reads the objects the notes refer to. The worker
 * keeps its own hold on the bytes and the note list instead of pointing into the App, and the
 * state carries the job that connects the two. A census is delivered whole or not at all.
 */
#include "app/support_snapshot.hpp"

#include <sys/utsname.h>

#include <fmt/format.h>

#include <map>
#include <unordered_set>

#include "nsf/attachment.hpp"
#include "nsf/body.hpp"
#include "nsf/item.hpp"
#include "nsf/note.hpp"
#include "shared/text.hpp"

namespace app {
namespace {

constexpr std::size_t kFailedSamples = 4;

// The caller must make sure that `at + 1` lies inside `bytes`, as nothing is checked here. The low
// byte comes first: 1B 00 reads as 27.
std::uint16_t read_u16_le(std::span<const std::uint8_t> bytes, std::uint64_t at) {
  return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

// Whether the note's recorded non-summary size differs from the sum of its descriptors' lengths.
// Only the layouts up to ODS 40 keep such an area; the item table starts after the layout's header.
bool non_summary_size_mismatch(const nsf::Database& db, const nsf::NoteHeader& note) {
  const std::span<const std::uint8_t> bytes = db.bytes();
  // A zero position or size leaves nothing to compare, so such a note is no mismatch.
  if (db.ods().uses_newer_layouts() || note.non_summary_position == 0 || note.non_summary_size == 0) return false;
  if (note.file_offset >= bytes.size()) return false;
  // A record said to run past the end of the file is cut there, which keeps the subspan in range.
  const std::uint64_t end = std::min<std::uint64_t>(bytes.size(), note.file_offset + note.record_size);
  const std::optional<std::uint64_t> total = nsf::sum_non_summary_lengths(
      bytes.subspan(note.file_offset, end - note.file_offset), note.item_count, nsf::note_header_length(db.ods()));
  // When no sum can be formed the answer is false: only a sum that was obtained and differs
  // counts.
  return total && *total != note.non_summary_size;
}

// The lambda owns the evidence pointer and the note list, so both outlive a change of the open
// file while the worker runs. It must not capture `state`, which the caller moves afterwards.
void start_census_worker(SupportDialogState& state, std::shared_ptr<const platform::FileBytes> evidence,
                         SharedList<nsf::NoteHeader> notes, const support::Wake& wake) {
  auto [job, ends] = shared::make_worker_job<support::CensusMessage>();
  state.census_job = std::move(job);
  support::start_job<support::CensusMessage>(
      std::move(ends.sender), wake,
      [evidence = std::move(evidence), notes = std::move(notes), cancel = ends.cancel] {
        return run_attachment_census(evidence->bytes(), *notes, *cancel);
      },
      std::nullopt);
}

}  // namespace

// The text doubles as the key under which the census groups failures, so two errors with the same
// words are counted together, while "compression 3" and "compression 4" stay apart.
std::string census_error_text(const nsf::AttachmentError& error) {
  using E = nsf::AttachmentError;
  if (const auto* huffman = error.as<E::Huffman>()) {
    using H = nsf::HuffmanError;
    if (huffman->error.as<H::NoChecksum>()) return "huffman: no checksum";
    if (huffman->error.as<H::BadTable>()) return "huffman: bad table";
    if (huffman->error.as<H::RanShort>()) return "huffman: ran short";
    return "huffman: checksum mismatch";
  }
  if (error.as<E::ObjectNotFound>()) return "object not found";
  if (error.as<E::StoredObjectShort>()) return "stored object shorter than the file";
  if (const auto* unsupported = error.as<E::UnsupportedCompression>()) {
    return fmt::format("compression {}", unsupported->compression);
  }
  if (error.as<E::Sha1Mismatch>()) return "SHA-1 mismatch";
  // Reached by whatever kind was not tested above; a kind added to the error type needs its own
  // test before this line or it is reported as encrypted.
  return "encrypted";
}

std::string operating_system_text() {
  struct utsname names {};
  if (::uname(&names) != 0) return "unknown";
  const std::string text = std::string(names.sysname) + " " + names.release;
  // A name that is not valid UTF-8 is given up whole, so the report's text stays valid.
  return shared::is_valid_utf8(text) ? text : "unknown";
}

// Walks the notes first, reading each listed attachment and remembering its object id, then walks
// the offset map to find objects no note referred to. The second pass relies on the first having
// seen every note, which is why cancelling returns nothing rather than partial counts.
support::CensusMessage run_attachment_census(std::span<const std::uint8_t> evidence,
                                             std::span<const nsf::NoteHeader> notes, const std::atomic<bool>& cancel) {
  nsf::NsfResult<nsf::Database> opened = nsf::open_database(evidence);
  if (!opened) return std::nullopt;
  const nsf::Database& db = *opened;
  const nsf::NoteOffsetMap& offsets = nsf::build_note_offset_map(db);

  support::AttachmentCensus census;
  std::map<std::string, std::uint64_t> failures;
  std::unordered_set<std::uint32_t> referenced;
  for (const nsf::NoteHeader& note : notes) {
    // Relaxed order is enough, since the flag only asks for a stop and no other data is read on
    // the strength of it.
    if (cancel.load(std::memory_order_relaxed)) return std::nullopt;
    if (non_summary_size_mismatch(db, note)) ++census.non_summary_mismatches;
    census.undecodable_file_items += nsf::count_undecodable_file_items(db, note);
    if (const std::optional<nsf::NoteBody> body = nsf::read_note_body(db, note)) {
      for (const nsf::BodyAttachment& attachment : body->attachments) {
        if (attachment.bytes.empty()) ++census.body_attachments_without_bytes;
      }
    }
    for (const nsf::AttachmentRef& ref : nsf::list_note_attachments(db, note)) {
      if (cancel.load(std::memory_order_relaxed)) return std::nullopt;
      // Recorded before the read, so an object that fails to read still counts as referenced. The
      // set holds an id once, but `verified` and `failures` count references: an object listed by
      // two notes adds two.
      referenced.insert(ref.object_rrv_id);
      const auto read = nsf::read_attachment_object(db, ref);  // the bytes are dropped at once
      if (read.ok()) {
        ++census.verified;
        continue;
      }
      ++failures[census_error_text(read.error())];
      // Keeps the first four failures that have a known offset. One without an offset is still
      // counted above and leaves its place to a later one.
      if (census.failed_samples.size() < kFailedSamples) {
        if (const std::optional<std::uint64_t> offset = offsets.find(ref.object_rrv_id)) {
          census.failed_samples.push_back({*offset, ref.object_rrv_id, ref.declared_size});
        }
      }
    }
  }
  for (const auto& [rrv_id, offset] : offsets.entries()) {
    // The first test keeps the subtraction from wrapping below zero. In a file of 100 bytes,
    // offset 98 still has its two bytes and offset 99 is skipped.
    if (offset > evidence.size() || evidence.size() - offset < 2) continue;
    const std::uint16_t signature = read_u16_le(evidence, offset);
    if (signature != 7 && signature != 27) continue;
    ++census.objects_in_file;
    if (!referenced.contains(rrv_id)) ++census.objects_not_referenced;
  }
  // The map hands the failures over sorted by text, so the same evidence gives the same order each
  // time.
  census.failures.assign(failures.begin(), failures.end());
  return census;
}

// Each group is filled only when its source is present; otherwise the state's defaults stand.
SupportDialogState gather_support_facts(const App& app) {
  SupportDialogState state;
  // Only the last part of the path is taken, so the directories do not reach the report.
  if (app.evidence_path) state.file_name = shared::utf8_lossy(app.evidence_path->filename().native());
  if (app.file_header) {
    const nsf::FileHeader& header = *app.file_header;
    state.ods = nsf::format_ods_version(header.ods);
    state.database_flags = support::format_hex_word(header.database_flags);
    state.database_class = support::format_hex_word(header.database_class);
    state.rrv_bucket_size = std::to_string(header.rrv_bucket_size);
    state.summary_bucket_size = std::to_string(header.summary_bucket_size);
  }
  // The open maps only a file over the snapshot limit; every other file is one copy in memory.
  if (app.evidence_bytes) {
    state.byte_backing = app.evidence_bytes->mapped() ? "mapped (over the snapshot limit)" : "read into memory";
  }
  if (app.enumeration) {
    state.enumeration = support::EnumerationCounts{
        app.enumeration->notes_resolved, app.enumeration->unresolved_entries,
        {app.withheld_census.stale, app.withheld_census.other, app.withheld_census.unreadable}};
  }
  state.unreadable_target_signatures.assign(app.records_by_signature.begin(), app.records_by_signature.end());
  state.os = operating_system_text();
  state.note_walk_error = app.open_failure;
  state.file_size = app.size_on_disk;
  return state;
}

void take_support_snapshot(App& app) {
  // Built apart from the App and moved in last, so the job is already in the state when it
  // replaces the earlier one. Without evidence bytes the state goes in with no census started.
  SupportDialogState state = gather_support_facts(app);
  if (app.evidence_bytes) start_census_worker(state, app.evidence_bytes, app.note_list, app.about.effects.wake);
  app.support_dialog = std::move(state);  // an earlier dialog, its census and its report result are dropped
}

std::vector<support::NonNoteRecordStart> extract_record_samples(const App& app) {
  std::vector<support::NonNoteRecordStart> samples;
  for (const NonNoteSlotSample& sample : app.non_note_slot_samples) samples.push_back({sample.rrv_id, sample.byte_location});
  return samples;
}

std::vector<support::NoteHeaderSample> extract_note_samples(const App& app) {
  std::vector<support::NoteHeaderSample> samples;
  for (const NoteLocationSample& sample : app.note_location_samples) {
    // Filled by position: offset, note id, then non-summary position. A swap could still compile
    // and would mislabel the values.
    samples.push_back({sample.file_offset, sample.note_id, sample.non_summary_position});
  }
  return samples;
}

}  // namespace app
