#pragma once
// The ZIP writer: deflate (level 6) members with UTF-8 names and one modification time, streamed
// to a sink the caller owns, so that a member of any size passes through a fixed amount of
// memory. Sizes and CRC-32 follow each member in a data descriptor, so the sink need not seek.
// There is no ZIP64: a member, offset or entry count that would not fit the classic 16- and
// 32-bit fields is refused with "Large file option has not been set".

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/result.hpp"

namespace shared::zip {

// Where the archive's bytes go. Errors are the operating system's (or stream's) own text.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual base::Status<> write(std::span<const std::byte> bytes) = 0;
};

// A file descriptor the caller opened and closes.
class FdSink final : public Sink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  base::Status<> write(std::span<const std::byte> bytes) override;

 private:
  int fd_;
};

// A stream the caller owns.
class StreamSink final : public Sink {
 public:
  explicit StreamSink(std::ostream& out) : out_(out) {}
  base::Status<> write(std::span<const std::byte> bytes) override;

 private:
  std::ostream& out_;
};

// A calendar time in UTC, as the clock gives it.
struct UtcFields {
  int year = 1980;
  int month = 1;   // 1-12
  int day = 1;     // 1-31
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// An MS-DOS date and time as ZIP records hold them.
struct DosDateTime {
  std::uint16_t time = 0;
  std::uint16_t date = 0;
};

// Seconds rounded down to the two-second resolution; a time outside the years 1980 to 2107 (or
// with a field out of range) becomes 1980-01-01 00:00:00.
DosDateTime dos_time_from_utc(const UtcFields& utc);

class Writer {
 public:
  // Every member gets `modified` as its time. Nothing is written until the first member starts.
  Writer(Sink& sink, DosDateTime modified);
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Starts a member. Refuses a name that is empty, longer than 65,535 bytes or not UTF-8, a name
  // already used ("invalid Zip archive: Duplicate filename: {name}"), and a member whose local
  // header offset or number would need ZIP64.
  base::Status<> begin_member(std::string_view name);
  // Appends uncompressed bytes to the open member; refuses a member growing past 4,294,967,295
  // bytes (uncompressed or compressed).
  base::Status<> write(std::span<const std::byte> bytes);
  // Ends the member: the last compressed bytes and its data descriptor.
  base::Status<> end_member();
  // begin_member, write and end_member in one.
  base::Status<> add_member(std::string_view name, std::span<const std::byte> bytes);
  // Writes the central directory and the end record. No member may be open.
  base::Status<> finish();

  // Bytes handed to the sink so far.
  std::uint64_t bytes_written() const { return offset_; }

 private:
  struct CentralRecord;
  struct Deflater;
  enum class State { Idle, InMember, Finished, Failed };

  base::Status<> emit(std::span<const std::byte> bytes);
  base::Status<> emit(const std::string& bytes);
  base::Status<> deflate_step(std::span<const std::byte> input, bool finish);
  base::Status<> failed(std::string error);
  void store_member_fields(std::string& out, const CentralRecord& record) const;

  Sink& sink_;
  DosDateTime modified_;
  State state_ = State::Idle;
  std::string error_;
  std::uint64_t offset_ = 0;
  std::vector<CentralRecord> records_;
  std::unordered_set<std::string> names_;
  std::unique_ptr<Deflater> deflater_;
};

}  // namespace shared::zip
