#pragma once
// The carve checkpoint: one result-cache file per evidence that lets a carve scan span sittings. It
// holds the position up to which the bytes were examined, the counters of the offsets below it and
// the candidates kept so far, inside the result cache's envelope.

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "carving/carve.hpp"
#include "nsf/records.hpp"

namespace carving {

inline constexpr std::string_view kCheckpointKind = "carve-checkpoint";

// The counters stored beside the rows.
struct CheckpointCounters {
  std::uint64_t file_len = 0;
  std::uint64_t next_offset = 0;
  std::uint32_t sessions = 0;
  std::uint64_t signature_positions = 0;
  std::uint64_t already_enumerated = 0;
  std::uint64_t carved_count = 0;
  bool hit_result_cap = false;
};

// One row as the checkpoint stores it: a compact JSON object, keys in the stored order.
std::string serialise_carved_row(const CarvedRow& row);
// The same appended to `out`.
void append_carved_row(std::string& out, const CarvedRow& row);

// The whole file text: the envelope around the counters and the rows, given already serialised and
// joined with commas.
std::string serialise_checkpoint(std::string_view source_path, std::string_view captured_utc,
                                 const CheckpointCounters& counters, std::string_view joined_rows);

// Writes the checkpoint whole, through a temporary file and a rename. Failures are swallowed.
void save_carve_checkpoint(std::string_view evidence_sha256, std::string_view source_path,
                           const CheckpointCounters& counters, std::span<const CarvedRow> rows);

struct LoadedCheckpoint {
  Checkpoint checkpoint;
  std::string captured_utc;
  // Every stored check text is one of the eight, listed in check order; otherwise the rows cannot be
  // turned back into candidates and the stored position is refused.
  bool checks_known = true;
};

// A checkpoint file's text read strictly: none when it does not parse, has another format_version,
// lacks a required key or holds a value of the wrong type or width.
std::optional<LoadedCheckpoint> parse_carve_checkpoint(std::string_view text);

// The stored checkpoint, or none. A file that does not parse, has another format_version or does not
// fit an evidence of `evidence_len` bytes is deleted; a file that cannot be read is left alone.
std::optional<LoadedCheckpoint> load_carve_checkpoint(std::string_view evidence_sha256, std::uint64_t evidence_len);

// Deletes the checkpoint; nothing unless the hash is 64 hex digits. Failures are ignored.
void remove_carve_checkpoint(std::string_view evidence_sha256);

// Whether a loaded checkpoint can be resumed on these bytes: its check texts are known, its rows
// lie in ascending order below next_offset, are at most the cap, are no more than its counters
// count, and each is what validation gives at its offset today. A stored file is outside input; a
// resumed scan never counts or lists what it did not find itself.
bool checkpoint_resumable(const LoadedCheckpoint& loaded, std::span<const std::uint8_t> evidence,
                          const nsf::CandidateLayout& layout);

// Saves of one scan, made on a thread of their own so that the scan never waits for the disk. Rows
// only grow, so each kept row is serialised once into pieces that, once full or saved, never change; a
// save hands the writer the counters and the list of pieces (no row text is copied), and the writer
// writes the newest such snapshot through a temporary file of its own name.
class CheckpointWriter {
 public:
  CheckpointWriter(std::string evidence_sha256, std::string source_path);
  ~CheckpointWriter();
  CheckpointWriter(const CheckpointWriter&) = delete;
  CheckpointWriter& operator=(const CheckpointWriter&) = delete;

  void append_row(const CarvedRow& row);
  // The same for a row already serialised (append_carved_row).
  void append_serialised_row(std::string_view text);
  // Queues a save of the rows appended so far with these counters; returns at once.
  void save(const CheckpointCounters& counters);
  // Waits until every queued save has been written (or has failed).
  void flush();
  // Waits for queued saves, then deletes the checkpoint.
  void remove();

 private:
  void write_loop();

  std::string evidence_sha256_;
  std::string source_path_;
  std::optional<std::filesystem::path> target_;
  std::filesystem::path temporary_;
  // The text before the rows, and every row saved so far in the pieces it was sealed in.
  struct Snapshot {
    std::string head;
    std::vector<std::shared_ptr<const std::string>> rows;
  };

  void seal_new_rows();
  // Seals the open piece unless `room` bytes fit, then puts the comma before any row but the first.
  void start_row(std::size_t room);

  std::string new_rows_;  // rows appended since the last sealed piece, each after a comma but the first
  bool any_row_ = false;
  std::vector<std::shared_ptr<const std::string>> sealed_rows_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Snapshot> pending_;
  bool writing_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace carving
