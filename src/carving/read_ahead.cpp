/*
 * Keeps a ring of file pieces filled by one reader thread and serves reads out of the piece at its
 * front. A read drops pieces that end before it, waits for the front one to be ready, and restarts
 * the stream when that piece does not hold the range. The mutex guards the ring indexes and flags,
 * and one condition variable signals both sides. The copying itself runs unlocked, marked by
 * reading_.
 */
#include "carving/read_ahead.hpp"

#include <algorithm>

namespace carving {

ReadAheadBlockSource::ReadAheadBlockSource(std::shared_ptr<const platform::FileBytes> file, std::size_t piece_bytes,
                                           std::size_t depth)
    : file_(std::move(file)),
      file_len_(file_ ? file_->bytes().size() : 0),
      piece_bytes_(std::max<std::size_t>(piece_bytes, 1)),
      ring_(std::max<std::size_t>(depth, 1)) {
  thread_ = std::thread([this] { read_loop(); });
}

ReadAheadBlockSource::~ReadAheadBlockSource() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void ReadAheadBlockSource::pop_front() {
  ring_[front_].ready = false;
  front_ = (front_ + 1) % ring_.size();
  --queued_;
  changed_.notify_all();
}

void ReadAheadBlockSource::restart_at(std::unique_lock<std::mutex>& lock, std::uint64_t offset, std::size_t length) {
  // The reader fills its slot without the lock, so the ring is reset only once that copy is over.
  changed_.wait(lock, [this] { return !reading_; });
  for (Piece& piece : ring_) piece.ready = false;
  front_ = 0;
  queued_ = 0;
  // A piece must hold the whole read that caused the restart, so the size grows to it and never
  // shrinks again.
  piece_bytes_ = std::max(piece_bytes_, length);
  next_offset_ = offset;
  streaming_ = true;
  changed_.notify_all();
}

std::span<const std::uint8_t> ReadAheadBlockSource::read(std::uint64_t offset, std::size_t length) {
  if (!file_) return {};
  std::unique_lock lock(mutex_);
  // Comparing with file_len_ - offset avoids the overflow that offset + length could have.
  if (length != 0 && offset < file_len_ && length <= file_len_ - offset) {
    bool restarted = false;
    for (;;) {
      if (queued_ == 0) {
        if (!restarted) {
          restart_at(lock, offset, length);
          restarted = true;
        }
        changed_.wait(lock, [this] { return queued_ > 0 || !streaming_; });
        if (queued_ == 0) break;
      }
      changed_.wait(lock, [this] { return ring_[front_].ready; });
      const Piece& piece = ring_[front_];
      if (piece.failed) break;
      if (piece.offset + piece.length <= offset) {
        pop_front();  // wholly before the read: the caller went past it
        continue;
      }
      if (piece.offset <= offset && offset + length <= piece.offset + piece.length) {
        // The span points into the front slot, which the reader leaves alone until a later read
        // pops it or restarts.
        return std::span<const std::uint8_t>(piece.buffer).subspan(offset - piece.offset, length);
      }
      if (restarted) break;  // a fresh stream starts at the read and holds it: never here
      restart_at(lock, offset, length);
      restarted = true;
    }
  }
  // Served from the mapping; the stream starts again at the next read.
  changed_.wait(lock, [this] { return !reading_; });
  streaming_ = false;
  front_ = 0;
  queued_ = 0;
  for (Piece& piece : ring_) piece.ready = false;
  return file_->bytes().subspan(offset, length);
}

void ReadAheadBlockSource::read_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] {
      return stopping_ || (streaming_ && queued_ < ring_.size() && next_offset_ < file_len_);
    });
    if (stopping_) return;
    Piece& piece = ring_[(front_ + queued_) % ring_.size()];
    // Counted before the copy, so a read finds the piece queued and waits for ready.
    ++queued_;
    piece.offset = next_offset_;
    piece.length = static_cast<std::size_t>(std::min<std::uint64_t>(piece_bytes_, file_len_ - next_offset_));
    next_offset_ += piece.length;
    reading_ = true;
    lock.unlock();
    if (piece.buffer.size() < piece.length) piece.buffer.resize(piece.length);
    const auto filled = file_->read_at(piece.offset, std::span<std::uint8_t>(piece.buffer).first(piece.length));
    const bool failed = !filled.ok() || filled->size() != piece.length;
    lock.lock();
    reading_ = false;
    piece.failed = failed;
    piece.ready = true;
    if (failed) streaming_ = false;  // nothing after a failed piece is read ahead
    changed_.notify_all();
  }
}

}  // namespace carving
