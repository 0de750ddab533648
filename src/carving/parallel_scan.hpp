#pragma once
// The carve scan's search spread over several threads. Each thread takes the next stretch of the file
// (512 KiB), reads it piece by piece into a buffer of its own with pread, finds the signatures,
// validates the records at them and builds their rows; the scan thread takes the stretches' findings
// strictly in file order and does all that depends on order (enumerated notes, the row cap,
// checkpoints, cancel and progress at 4 MiB boundaries). A run's results are therefore those of one
// thread walking the file, whatever the number of threads.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "carving/carve.hpp"
#include "nsf/records.hpp"
#include "platform/evidence_file.hpp"

namespace carving {

// What one stretch held: its signature positions; the offsets of the records at them that passed
// validation, ascending; and for the first of these (all of them, until the caller said no more rows
// are kept) the row each gives and that row's checkpoint text, built on the searching thread. The
// texts lie back to back, row i's ending at text_ends[i].
struct StretchFindings {
  std::uint64_t signature_positions = 0;
  std::vector<std::uint64_t> validated;
  std::vector<CarvedRow> rows;
  std::string checkpoint_texts;
  std::vector<std::size_t> text_ends;

  std::string_view checkpoint_text(std::size_t row) const {
    const std::size_t begin = row == 0 ? 0 : text_ends[row - 1];
    return std::string_view(checkpoint_texts).substr(begin, text_ends[row] - begin);
  }
};

// The end (exclusive, even) of the stretch that starts at the even offset `begin`: the next multiple
// of kScanStretchBytes, or one past the last offset examined, rounded up to even.
std::uint64_t scan_stretch_stop(std::uint64_t begin, std::uint64_t last);

// The threads a scan uses when the job names none: one per processor, up to eight.
unsigned default_scan_threads();

// Searches the stretches from `start` (even) to `last` (the last offset examined) on `threads`
// threads (fewer when the system starts no more; std::system_error when it starts none), at most
// eight stretches per thread ahead of the caller.
class ParallelScan {
 public:
  ParallelScan(std::shared_ptr<const platform::FileBytes> file, std::uint64_t start, std::uint64_t last,
               unsigned threads);
  ~ParallelScan();  // stops the threads; stretches not taken are dropped
  ParallelScan(const ParallelScan&) = delete;
  ParallelScan& operator=(const ParallelScan&) = delete;

  // The findings of the next stretch in file order, once searched; valid until the next call. A failure
  // of the thread that searched it (out of memory) is thrown here.
  StretchFindings& take();
  // From now on validated records come without rows: the caller keeps no more.
  void stop_building_rows() { build_rows_.store(false, std::memory_order_relaxed); }

 private:
  struct Slot {
    StretchFindings findings;
    std::exception_ptr failure;
    bool ready = false;
  };

  struct ThreadContext;
  void search_stretches();
  void search_stretch(std::uint64_t begin, std::uint64_t stop, ThreadContext& context, StretchFindings& findings) const;

  std::shared_ptr<const platform::FileBytes> file_;
  std::uint64_t last_;
  std::vector<Slot> slots_;  // stretch n goes to slot n % size
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t next_claim_offset_;  // where the next stretch claimed begins
  std::uint64_t claimed_ = 0;        // stretches claimed by the threads
  std::uint64_t taken_ = 0;          // stretches handed to the caller
  std::uint64_t released_ = 0;       // stretches the caller is done with, whose slots are free again
  bool stopping_ = false;
  std::atomic<bool> build_rows_{true};
  std::vector<std::thread> threads_;
};

}  // namespace carving
