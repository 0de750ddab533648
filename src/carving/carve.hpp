#pragma once
// Carving: the scan of the whole evidence file for note records that enumeration never reached.
//
// The worker tests every even offset for the note signature 04 00, validates each hit structurally,
// counts the hits enumeration had already listed and keeps the rest as candidates. It reports over a
// channel, stops at a 4 MiB boundary when cancelled and keeps its position in a checkpoint file so
// that a later sitting can continue. Candidates are records shaped like notes, never merged into the
// note list.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "nsf/note.hpp"
#include "nsf/records.hpp"
#include "platform/evidence_file.hpp"
#include "shared/channel.hpp"
#include "shared/worker_job.hpp"

namespace carving {

inline constexpr std::uint64_t kCarveBlockBytes = 4'194'304;          // progress and cancel every 4 MiB
inline constexpr std::uint64_t kCheckpointIntervalBytes = 67'108'864;  // a checkpoint every 64 MiB
inline constexpr std::size_t kMaxCarvedRows = 50'000;
// The scan's threads each take a stretch of this size at a time (a divisor of the 4 MiB block), and
// read and search it in pieces of the smaller size (even, and a divisor of the stretch).
inline constexpr std::size_t kScanStretchBytes = 512 * 1024;
inline constexpr std::size_t kScanPieceBytes = 128 * 1024;

// One kept candidate.
struct CarvedRow {
  std::uint64_t file_offset = 0;
  // Unix seconds (UTC) and the stored zone in minutes east, clamped to -840..840.
  std::optional<std::pair<std::int64_t, std::int16_t>> modified_unix;
  // Non-summary position as stored and size; only when the position is not 0 and the size at least 10.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> non_summary;
  std::uint32_t rrv_identifier = 0;
  std::string unid;  // 32 upper-case hex digits
  std::uint16_t note_class = 0;
  std::uint32_t size = 0;
  std::uint16_t items = 0;
  std::optional<std::string> modified;  // the modification time as text
  nsf::CandidateChecks evidence;        // the structural checks passed, in check order
  bool operator==(const CarvedRow&) const = default;
};

// The row a validated record gives.
CarvedRow build_carved_row(std::uint64_t file_offset, const nsf::NoteCandidate& candidate);

struct CarveRunStats {
  std::uint64_t bytes_scanned = 0;
  std::uint64_t signature_positions = 0;
  std::uint64_t already_enumerated = 0;
  std::uint64_t candidates = 0;  // kept or not
  std::uint64_t resumed_from_offset = 0;
  std::uint32_t sittings = 1;
  bool run_truncated = false;
  bool hit_result_cap = false;
  // The offset below which the file has been examined, over all sittings: bytes_scanned when the
  // scan reached the end of the file, the offset of the cancel otherwise.
  std::uint64_t scanned_to = 0;
  bool operator==(const CarveRunStats&) const = default;
  bool covered_whole_file() const { return scanned_to == bytes_scanned; }
};

struct CarveProgress {
  std::uint64_t offset = 0;  // the offset about to be examined, a multiple of 4 MiB
  std::uint64_t file_len = 0;
};
struct CarveFinished {
  std::vector<CarvedRow> rows;  // ascending file offset
  CarveRunStats stats;
};
// The scan could not run: no thread could be started to search or to keep its checkpoint. The text
// says why, in the system's words; the checkpoint stays as it was last saved.
struct CarveFailed {
  std::string text;
};
using CarveEvent = std::variant<CarveProgress, CarveFinished, CarveFailed>;

// The failure text of a scan the system gave no thread to.
std::string carve_start_failure(std::string_view system_text);

// A stored scan: the position up to which the bytes were examined, the counters of the offsets below
// it and the rows kept so far.
struct Checkpoint {
  std::uint64_t file_len = 0;
  std::uint64_t next_offset = 0;
  std::uint32_t sessions = 0;
  std::uint64_t signature_positions = 0;
  std::uint64_t already_enumerated = 0;
  std::uint64_t carved_count = 0;
  bool hit_result_cap = false;
  std::vector<CarvedRow> carved;
  bool operator==(const Checkpoint&) const = default;
};

struct CarveJob {
  shared::Sender<CarveEvent> events;
  std::string evidence_sha256;
  std::string source_path;
  std::optional<Checkpoint> resume;
  std::shared_ptr<const std::vector<nsf::NoteHeader>> notes;
  std::shared_ptr<const platform::FileBytes> evidence;
  std::shared_ptr<std::atomic<bool>> cancel;
  // Called on the scan thread with each 4 MiB boundary the scan reaches, before the cancel flag is
  // read there (a scripted run raises the flag from it).
  std::function<void(std::uint64_t)> on_block_start;
  // The threads that search the file; 0 for as many as the machine offers, up to four.
  unsigned scan_threads = 0;
};

// The body of the worker thread: sends Progress at every 4 MiB boundary and exactly one Finished, or
// Failed when the system starts none of the threads the scan needs.
void run_carve_worker(CarveJob job);

// The even offsets of `bytes` (the first byte at file offset `base`, which is even) that hold 04 00.
// Calls `hit(offset)` for each in ascending order; returns their number.
template <class Hit>
std::uint64_t find_note_signatures(std::span<const std::uint8_t> bytes, std::uint64_t base, Hit&& hit);

// What a stored checkpoint says about the earlier scan, as the panel offers it.
struct ResumeOffer {
  std::string captured_utc;
  std::uint64_t next_offset = 0;
  std::uint64_t file_len = 0;
  std::uint64_t carved_count = 0;
  std::uint32_t sessions = 0;
};

// The outcome of an export, for the status line and the custody log.
struct ExportOutcome {
  bool written = false;
  std::filesystem::path path;  // what was written
  std::string message;         // why it failed
};

// The carve tool's state in the App; emptied when a file is opened.
struct CarveState {
  std::optional<std::pair<std::uint64_t, std::uint64_t>> progress;  // offset, file length
  std::optional<std::size_t> selected;
  std::optional<ExportOutcome> status;
  std::optional<shared::WorkerJob<CarveEvent>> job;  // the running job; dropping it raises its cancel flag
  std::vector<CarvedRow> rows;
  std::optional<ResumeOffer> resume_offer;
  std::optional<float> pending_scroll;
  std::optional<CarveRunStats> stats;
  bool carved_this_file = false;
  bool checkpoint_looked_up = false;
  // The selected candidate's recovered field lines, read once per selection: (row, lines, items
  // read), or no lines when its bytes run past the end of the evidence.
  std::optional<std::pair<std::size_t, std::optional<std::pair<std::vector<std::pair<std::string, std::string>>, std::size_t>>>>
      selected_fields;
};

// Applies one worker message to the state; true for the final one (Finished or Failed).
bool apply_carve_event(CarveState& state, CarveEvent event);

// What other tools read of the candidates: the byte span of each (file offset, RRV id, declared
// length), and the modification time of each that has one, in the tool's order.
struct CarvedSpan {
  std::uint64_t file_offset = 0;
  std::uint32_t rrv_identifier = 0;
  std::uint32_t length = 0;
};
std::vector<CarvedSpan> carved_byte_spans(const CarveState& state);
std::vector<std::pair<std::int64_t, std::int16_t>> carved_modified_times(const CarveState& state);

}  // namespace carving

// ---------------------------------------------------------------------------------------------------

namespace carving {

template <class Hit>
std::uint64_t find_note_signatures(std::span<const std::uint8_t> bytes, std::uint64_t base, Hit&& hit) {
  std::uint64_t found = 0;
  const std::uint8_t* data = bytes.data();
  const std::size_t n = bytes.size() & ~std::size_t{1};
  std::size_t i = 0;
#if defined(__SSE2__)
  // 64 bytes per step: each 16-bit lane (an even offset, little-endian) compared with 0x0004; a step
  // without a hit costs four loads, four compares and one test.
  const __m128i signature = _mm_set1_epi16(0x0004);
  for (; i + 64 <= n; i += 64) {
    const __m128i a = _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i)), signature);
    const __m128i b = _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 16)), signature);
    const __m128i c = _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 32)), signature);
    const __m128i d = _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 48)), signature);
    const __m128i any = _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d));
    if (_mm_movemask_epi8(any) == 0) continue;
    const __m128i lanes[4] = {a, b, c, d};
    for (int q = 0; q < 4; ++q) {
      // Two mask bits per lane; the even ones name the lanes that matched.
      auto mask = static_cast<std::uint32_t>(_mm_movemask_epi8(lanes[q])) & 0x5555u;
      while (mask != 0) {
        const unsigned bit = static_cast<unsigned>(__builtin_ctz(mask));
        mask &= mask - 1;
        ++found;
        hit(base + i + static_cast<std::size_t>(q) * 16 + bit);
      }
    }
  }
#endif
  for (; i < n; i += 2) {
    if (data[i] == 0x04 && data[i + 1] == 0x00) {
      ++found;
      hit(base + i);
    }
  }
  return found;
}

}  // namespace carving
