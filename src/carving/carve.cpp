#include "carving/carve.hpp"

#include <algorithm>
#include <limits>

#include "carving/carve_checkpoint.hpp"
#include "nsf/database.hpp"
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

// What validation knows of the file's layout: its ODS and, when it opens, the database (to resolve
// non-summary positions that name bucket slots).
struct Layout {
  std::optional<nsf::Database> database;
  nsf::CandidateLayout candidate;
};

Layout read_layout(std::span<const std::uint8_t> bytes) {
  Layout layout;
  if (auto db = nsf::open_database(bytes); db.ok()) {
    layout.database.emplace(std::move(*db));
    layout.candidate.ods = layout.database->ods();
  } else if (auto header = nsf::parse_file_header(bytes); header.ok()) {
    layout.candidate.ods = header->ods;
  }
  return layout;
}

void scan(CarveJob& job, ScanState& s, CheckpointWriter& writer) {
  const std::span<const std::uint8_t> bytes = job.evidence->bytes();
  const std::uint64_t len = bytes.size();
  const std::uint64_t start = job.resume ? job.resume->next_offset & ~std::uint64_t{1} : 0;
  if (len < nsf::min_note_record_bytes || start > len - nsf::min_note_record_bytes) return;
  const std::uint64_t last = len - nsf::min_note_record_bytes;  // the last offset examined

  Layout layout = read_layout(bytes);
  if (layout.database) layout.candidate.database = &*layout.database;

  std::vector<std::uint64_t> enumerated;
  enumerated.reserve(job.notes->size());
  for (const nsf::NoteHeader& note : *job.notes) enumerated.push_back(note.file_offset);
  std::sort(enumerated.begin(), enumerated.end());
  enumerated.erase(std::unique(enumerated.begin(), enumerated.end()), enumerated.end());
  auto next_enumerated = std::lower_bound(enumerated.begin(), enumerated.end(), start);

  BlockSource& blocks = *job.blocks;
  // The piece being searched; a hit whose header lies inside it is validated from there, so that the
  // scan touches the evidence span only for a header that straddles two pieces.
  std::span<const std::uint8_t> piece;
  std::uint64_t piece_offset = 0;
  // A hit that passed the required checks, or whose header straddles two pieces; out of line, so
  // that the search loop keeps only the inline checks.
  const auto examine = [&](std::uint64_t p, std::span<const std::uint8_t> head) __attribute__((noinline)) {
    const auto candidate = nsf::validate_note_candidate_head(head, p, len, layout.candidate);
    if (!candidate) return;
    while (next_enumerated != enumerated.end() && *next_enumerated < p) ++next_enumerated;
    if (next_enumerated != enumerated.end() && *next_enumerated == p) {
      ++s.stats.already_enumerated;
      return;
    }
    ++s.stats.candidates;
    if (s.rows.size() >= kMaxCarvedRows) {
      s.stats.hit_result_cap = true;
      s.stats.run_truncated = true;
      s.keep_checkpoint = true;
      return;
    }
    s.rows.push_back(build_carved_row(p, *candidate));
    writer.append_row(s.rows.back());
  };
  // Inline in the search loop: a file of nothing but signatures calls it at every even offset.
  const auto on_hit = [&](std::uint64_t p) __attribute__((always_inline)) {
    const std::uint64_t head_length = std::min(len - p, nsf::note_candidate_head_bytes);
    const std::uint64_t in_piece = p - piece_offset;
    if (in_piece + head_length > piece.size()) {
      examine(p, bytes.subspan(p, head_length));
    } else if (nsf::passes_required_note_checks(piece.data() + in_piece, len - p)) {
      examine(p, piece.subspan(in_piece, head_length));
    }
  };

  std::uint64_t next_checkpoint = start + kCheckpointIntervalBytes;
  std::uint64_t p = start;
  while (p <= last) {
    if (p % kCarveBlockBytes == 0) {
      if (job.cancel->load(std::memory_order_relaxed)) {
        writer.save(counters_at(s, p));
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
    // The even offsets up to the next 4 MiB boundary, or to the last offset examined. Each needs its
    // second byte, which an even length always holds (the last offset is 64 bytes before the end).
    const std::uint64_t block_end = std::min(last + 1, (p / kCarveBlockBytes + 1) * kCarveBlockBytes);
    // Read and searched in pieces, each while the block source reads the next ones.
    const std::uint64_t stop = p + ((block_end - p + 1) & ~std::uint64_t{1});
    while (p < stop) {
      const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(stop - p, kScanPieceBytes));
      piece = blocks.read(p, length);
      piece_offset = p;
      s.stats.signature_positions += find_note_signatures(piece, p, on_hit);
      p += length;
    }
  }
}

}  // namespace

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
    s.stats.sittings = r.sessions == std::numeric_limits<std::uint32_t>::max() ? r.sessions : r.sessions + 1;
  }
  s.rows.reserve(kMaxCarvedRows);  // address space only, until rows are kept
  {
    CheckpointWriter writer(job.evidence_sha256, job.source_path);
    for (const CarvedRow& row : s.rows) writer.append_row(row);
    if (!job.blocks && job.evidence) job.blocks = std::make_shared<SpanBlockSource>(job.evidence->bytes());
    try {
      if (job.evidence && job.notes && job.cancel) scan(job, s, writer);
    } catch (const std::bad_alloc&) {
      // Nothing of the scan allocates beyond the capped rows; should it fail, the run still ends
      // with what it found, truncated, and its last checkpoint stays.
      s.stats.run_truncated = true;
      s.keep_checkpoint = true;
    }
    if (s.keep_checkpoint) {
      writer.flush();  // a cancel's save is on disk before the run reports its end
    } else {
      writer.remove();
    }
  }
  (void)job.events.send(CarveFinished{std::move(s.rows), s.stats});
}

bool apply_carve_event(CarveState& state, CarveEvent event) {
  if (auto* progress = std::get_if<CarveProgress>(&event)) {
    state.progress.emplace(progress->offset, progress->file_len);
    return false;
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
