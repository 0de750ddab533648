#include "carving/parallel_scan.hpp"

#include <pthread.h>

#include <algorithm>
#include <optional>
#include <system_error>

#include "carving/carve_checkpoint.hpp"
#include "nsf/database.hpp"

namespace carving {

std::uint64_t scan_stretch_stop(std::uint64_t begin, std::uint64_t last) {
  const std::uint64_t end = std::min(last + 1, (begin / kScanStretchBytes + 1) * kScanStretchBytes);
  return begin + ((end - begin + 1) & ~std::uint64_t{1});
}

unsigned default_scan_threads() { return std::clamp(std::thread::hardware_concurrency(), 1u, 8u); }

ParallelScan::ParallelScan(std::shared_ptr<const platform::FileBytes> file, std::uint64_t start, std::uint64_t last,
                           unsigned threads)
    : file_(std::move(file)), last_(last), slots_(32 * std::max(threads, 1u)), next_claim_offset_(start) {
  threads_.reserve(std::max(threads, 1u));
  try {
    for (unsigned i = 0; i < std::max(threads, 1u); ++i) threads_.emplace_back([this] { search_stretches(); });
  } catch (const std::system_error&) {
    if (threads_.empty()) throw;  // the system starts no thread at all
  }
}

ParallelScan::~ParallelScan() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

StretchFindings& ParallelScan::take() {
  std::unique_lock lock(mutex_);
  if (taken_ > released_) {  // the caller is done with the stretch it took last
    slots_[(taken_ - 1) % slots_.size()].ready = false;
    released_ = taken_;
    changed_.notify_all();
  }
  Slot& slot = slots_[taken_ % slots_.size()];
  changed_.wait(lock, [&slot] { return slot.ready; });
  ++taken_;
  if (slot.failure) std::rethrow_exception(slot.failure);
  return slot.findings;
}

// What one searching thread keeps between stretches. Validation resolves bucket-slot positions
// through the database, whose indexes are built on first use: each thread opens its own.
struct ParallelScan::ThreadContext {
  explicit ThreadContext(const platform::FileBytes& file) : buffer(file.mapped() ? kScanPieceBytes : 0) {
    const std::span<const std::uint8_t> bytes = file.bytes();
    if (auto db = nsf::open_database(bytes); db.ok()) {
      database.emplace(std::move(*db));
      layout.ods = database->ods();
      layout.database = &*database;
    } else if (auto header = nsf::parse_file_header(bytes); header.ok()) {
      layout.ods = header->ods;
    }
  }
  ThreadContext(const ThreadContext&) = delete;
  ThreadContext& operator=(const ThreadContext&) = delete;

  std::optional<nsf::Database> database;
  nsf::CandidateLayout layout;  // points into `database`
  std::vector<std::uint8_t> buffer;
};

void ParallelScan::search_stretches() {
  pthread_setname_np(pthread_self(), "carve-scan");
  std::optional<ThreadContext> context;  // made with the first stretch, so that its failure is reported
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] {
      return stopping_ || next_claim_offset_ > last_ || claimed_ < released_ + slots_.size();
    });
    if (stopping_ || next_claim_offset_ > last_) return;
    Slot& slot = slots_[claimed_++ % slots_.size()];
    const std::uint64_t begin = next_claim_offset_;
    const std::uint64_t stop = scan_stretch_stop(begin, last_);
    next_claim_offset_ = stop;
    lock.unlock();
    slot.findings.signature_positions = 0;
    slot.findings.validated.clear();
    slot.findings.rows.clear();
    slot.findings.checkpoint_texts.clear();
    slot.findings.text_ends.clear();
    slot.failure = nullptr;
    try {
      if (!context) context.emplace(*file_);
      search_stretch(begin, stop, *context, slot.findings);
    } catch (...) {
      slot.failure = std::current_exception();
    }
    lock.lock();
    slot.ready = true;
    changed_.notify_all();
  }
}

void ParallelScan::search_stretch(std::uint64_t begin, std::uint64_t stop, ThreadContext& context,
                                  StretchFindings& findings) const {
  const nsf::CandidateLayout& layout = context.layout;
  std::vector<std::uint8_t>& buffer = context.buffer;
  const std::span<const std::uint8_t> bytes = file_->bytes();
  const std::uint64_t len = bytes.size();
  // The piece being searched; a hit whose header lies inside it is validated from there, so that the
  // scan touches the evidence span only for a header that straddles two pieces.
  std::span<const std::uint8_t> piece;
  std::uint64_t piece_offset = 0;
  // A hit that passed the required checks, or whose header straddles two pieces; out of line, so
  // that the search loop keeps only the inline checks.
  const auto examine = [&](std::uint64_t p, std::span<const std::uint8_t> head) __attribute__((noinline)) {
    const auto candidate = nsf::validate_note_candidate_head(head, p, len, layout);
    if (!candidate) return;
    findings.validated.push_back(p);
    if (findings.rows.size() + 1 == findings.validated.size() && build_rows_.load(std::memory_order_relaxed)) {
      append_carved_row(findings.checkpoint_texts, findings.rows.emplace_back(build_carved_row(p, *candidate)));
      findings.text_ends.push_back(findings.checkpoint_texts.size());
    }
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
  for (std::uint64_t p = begin; p < stop;) {
    const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(stop - p, kScanPieceBytes));
    piece = bytes.subspan(p, length);
    if (!buffer.empty()) {
      // A mapping is read with pread into the thread's buffer: a first pass over mapped pages costs
      // far more than copying them. A piece that cannot be read whole (the file changed) is searched
      // in the mapping, as validation reads it.
      if (const auto filled = file_->read_at(p, std::span<std::uint8_t>(buffer).first(length));
          filled.ok() && filled->size() == length) {
        piece = *filled;
      }
    }
    piece_offset = p;
    findings.signature_positions += find_note_signatures(piece, p, on_hit);
    p += length;
  }
}

}  // namespace carving
