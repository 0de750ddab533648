#include "carving/carve.hpp"

#include <algorithm>
#include <limits>
#include <system_error>

#include "carving/carve_checkpoint.hpp"
#include "carving/parallel_scan.hpp"
#include "nsf/item.hpp"

namespace carving {

CarvedRow build_carved_row(std::uint64_t file_offset, const nsf::NoteCandidate& candidate) {
  const nsf::RawNoteHeader& h = candidate.header;
  CarvedRow row;
  row.file_offset = file_offset;
  row.unid = nsf::format_unid(h);
  if (const auto modified = nsf::decode_timedate(h.modified)) {
    row.modified = nsf::format_timedate(*modified);
    row.modified_unix.emplace(modified->unix_seconds,
                              static_cast<std::int16_t>(std::clamp(modified->zone_minutes, -840, 840)));
  }
  if (h.non_summary_position != 0 && h.non_summary_size >= 10) {
    row.non_summary.emplace(h.non_summary_position, h.non_summary_size);
  }
  row.rrv_identifier = h.note_id;
  row.note_class = h.note_class;
  row.size = h.record_size;
  row.items = h.item_count;
  row.evidence = candidate.passed;
  return row;
}

namespace {

// The scan's running figures: what a sitting carries over and stores.
struct ScanState {
  std::vector<CarvedRow> rows;
  CarveRunStats stats;
  bool keep_checkpoint = false;
};

CheckpointCounters counters_at(const ScanState& s, std::uint64_t next_offset) {
  return {s.stats.bytes_scanned,      next_offset,           s.stats.sittings, s.stats.signature_positions,
          s.stats.already_enumerated, s.stats.candidates,   s.stats.hit_result_cap};
}

void scan(CarveJob& job, ScanState& s, CheckpointWriter& writer) {
  const std::uint64_t len = job.evidence->bytes().size();
  const std::uint64_t start = job.resume ? job.resume->next_offset & ~std::uint64_t{1} : 0;
  if (len < nsf::min_note_record_bytes || start > len - nsf::min_note_record_bytes) {
    s.stats.scanned_to = len;  // no offset left that could hold a record
    return;
  }
  s.stats.scanned_to = start;
  const std::uint64_t last = len - nsf::min_note_record_bytes;  // the last offset examined

  std::vector<std::uint64_t> enumerated;
  enumerated.reserve(job.notes->size());
  for (const nsf::NoteHeader& note : *job.notes) enumerated.push_back(note.file_offset);
  std::sort(enumerated.begin(), enumerated.end());
  enumerated.erase(std::unique(enumerated.begin(), enumerated.end()), enumerated.end());
  auto next_enumerated = std::lower_bound(enumerated.begin(), enumerated.end(), start);

  // The stretches are searched ahead on other threads and taken here in file order.
  ParallelScan stretches(job.evidence, start, last, job.scan_threads != 0 ? job.scan_threads : default_scan_threads());
  if (s.rows.size() >= kMaxCarvedRows) stretches.stop_building_rows();  // resumed with the rows full
  std::uint64_t next_checkpoint = start + kCheckpointIntervalBytes;
  for (std::uint64_t p = start; p <= last; p = scan_stretch_stop(p, last)) {
    if (p % kCarveBlockBytes == 0) {
      if (job.on_block_start) job.on_block_start(p);
      if (job.cancel->load(std::memory_order_relaxed)) {
        writer.save(counters_at(s, p));
        s.stats.scanned_to = p;
        s.stats.run_truncated = true;
        s.keep_checkpoint = true;
        return;
      }
      (void)job.events.send(CarveProgress{p, len});
      if (p >= next_checkpoint) {
        writer.save(counters_at(s, p));
        next_checkpoint = p > std::numeric_limits<std::uint64_t>::max() - kCheckpointIntervalBytes
                              ? std::numeric_limits<std::uint64_t>::max()
                              : p + kCheckpointIntervalBytes;
      }
    }
    StretchFindings& found = stretches.take();
    s.stats.signature_positions += found.signature_positions;
    for (std::size_t i = 0; i < found.validated.size(); ++i) {
      const std::uint64_t offset = found.validated[i];
      while (next_enumerated != enumerated.end() && *next_enumerated < offset) ++next_enumerated;
      if (next_enumerated != enumerated.end() && *next_enumerated == offset) {
        ++s.stats.already_enumerated;
        continue;
      }
      ++s.stats.candidates;
      if (s.rows.size() >= kMaxCarvedRows) {
        s.stats.hit_result_cap = true;
        s.stats.run_truncated = true;
        s.keep_checkpoint = true;
        continue;
      }
      // Built while the rows were not full, which they were not until this one.
      s.rows.push_back(std::move(found.rows[i]));
      writer.append_serialised_row(found.checkpoint_text(i));
      if (s.rows.size() == kMaxCarvedRows) stretches.stop_building_rows();
    }
    s.stats.scanned_to = scan_stretch_stop(p, last);
  }
  s.stats.scanned_to = len;
}

}  // namespace

std::string carve_start_failure(std::string_view system_text) {
  return "could not start the carve scan: " + std::string(system_text);
}

void run_carve_worker(CarveJob job) {
  ScanState s;
  s.stats.bytes_scanned = job.evidence ? job.evidence->bytes().size() : 0;
  if (job.resume) {
    Checkpoint& r = *job.resume;
    s.rows = std::move(r.carved);
    s.stats.signature_positions = r.signature_positions;
    s.stats.already_enumerated = r.already_enumerated;
    s.stats.candidates = r.carved_count;
    s.stats.hit_result_cap = r.hit_result_cap;
    s.stats.resumed_from_offset = r.next_offset;
    s.stats.scanned_to = r.next_offset;
    s.stats.sittings = r.sessions == std::numeric_limits<std::uint32_t>::max() ? r.sessions : r.sessions + 1;
  }
  s.rows.reserve(kMaxCarvedRows);  // address space only, until rows are kept
  std::optional<std::string> failure;
  {
    std::optional<CheckpointWriter> writer;
    try {
      writer.emplace(job.evidence_sha256, job.source_path);
      for (const CarvedRow& row : s.rows) writer->append_row(row);
      if (job.evidence && job.notes && job.cancel) scan(job, s, *writer);
    } catch (const std::bad_alloc&) {
      // Nothing of the scan allocates beyond the capped rows; should it fail, the run still ends
      // with what it found, truncated, and its last checkpoint stays.
      s.stats.run_truncated = true;
      s.keep_checkpoint = true;
    } catch (const std::system_error& error) {
      // No thread to search with, or to write the checkpoint: the scan fails, and a stored
      // position stays for a later RESUME.
      failure = carve_start_failure(error.what());
      s.keep_checkpoint = true;
    }
    if (writer) {
      if (s.keep_checkpoint) {
        writer->flush();  // a cancel's save is on disk before the run reports its end
      } else {
        writer->remove();
      }
    }
  }
  if (failure) {
    (void)job.events.send(CarveFailed{std::move(*failure)});
  } else {
    (void)job.events.send(CarveFinished{std::move(s.rows), s.stats});
  }
}

bool apply_carve_event(CarveState& state, CarveEvent event) {
  if (auto* progress = std::get_if<CarveProgress>(&event)) {
    state.progress.emplace(progress->offset, progress->file_len);
    return false;
  }
  if (auto* failed = std::get_if<CarveFailed>(&event)) {
    // Nothing of a failed run is shown as its result; a stored position still offers RESUME.
    state.status = ExportOutcome{false, {}, std::move(failed->text)};
    state.progress.reset();
    return true;
  }
  auto& finished = std::get<CarveFinished>(event);
  state.rows = std::move(finished.rows);
  state.selected_fields.reset();
  state.stats = finished.stats;
  state.progress.reset();
  state.carved_this_file = true;
  return true;
}

std::vector<CarvedSpan> carved_byte_spans(const CarveState& state) {
  std::vector<CarvedSpan> spans;
  spans.reserve(state.rows.size());
  for (const CarvedRow& row : state.rows) spans.push_back({row.file_offset, row.rrv_identifier, row.size});
  return spans;
}

std::vector<std::pair<std::int64_t, std::int16_t>> carved_modified_times(const CarveState& state) {
  std::vector<std::pair<std::int64_t, std::int16_t>> times;
  for (const CarvedRow& row : state.rows) {
    if (row.modified_unix) times.push_back(*row.modified_unix);
  }
  return times;
}

}  // namespace carving
