#pragma once
// The carve scan's bytes read ahead on a thread of their own: while the scan searches one piece, the
// next pieces are already being copied from the file with pread, so that a pass costs about as long
// as the slower of reading and searching rather than both together.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "carving/carve.hpp"
#include "platform/evidence_file.hpp"

namespace carving {

// Serves reads from pieces read ahead in file order, starting where the first read (or the first read
// that the pieces do not hold) asks. A piece that cannot be read whole (the file changed) is served
// from the mapping, as validation reads it. Only a pass in ascending order is fast; any order is right.
class ReadAheadBlockSource final : public BlockSource {
 public:
  explicit ReadAheadBlockSource(std::shared_ptr<const platform::FileBytes> file,
                                std::size_t piece_bytes = kScanPieceBytes, std::size_t depth = 8);
  ~ReadAheadBlockSource() override;
  ReadAheadBlockSource(const ReadAheadBlockSource&) = delete;
  ReadAheadBlockSource& operator=(const ReadAheadBlockSource&) = delete;

  std::span<const std::uint8_t> read(std::uint64_t offset, std::size_t length) override;

 private:
  struct Piece {
    std::vector<std::uint8_t> buffer;
    std::uint64_t offset = 0;
    std::size_t length = 0;
    bool ready = false;
    bool failed = false;
  };

  void read_loop();
  // Drops the queued pieces and reads on from `offset`; called with the lock held.
  void restart_at(std::unique_lock<std::mutex>& lock, std::uint64_t offset, std::size_t length);
  void pop_front();

  std::shared_ptr<const platform::FileBytes> file_;
  std::uint64_t file_len_ = 0;
  std::size_t piece_bytes_;
  std::vector<Piece> ring_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t front_ = 0;         // the piece the next read looks at first
  std::size_t queued_ = 0;        // pieces read or being read, from front_ on
  std::uint64_t next_offset_ = 0;  // where the reader reads its next piece
  bool streaming_ = false;
  bool reading_ = false;  // the reader is copying into a piece outside the lock
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace carving
