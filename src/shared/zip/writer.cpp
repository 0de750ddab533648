#include "shared/zip/writer.hpp"

#include <zlib.h>

#include <cerrno>

#include "base/utf8.hpp"
#include "platform/file_descriptor.hpp"
#include "shared/zip/crc32.hpp"
#include "shared/zip/records.hpp"

namespace shared::zip {

namespace {

using namespace records;

constexpr int deflate_level = 6;
constexpr std::uint16_t method_deflate = 8;
constexpr std::uint16_t version_needed = 20;  // 2.0: deflate
// Made by a Unix host (upper byte 3), so the external attributes below carry file permissions.
constexpr std::uint16_t version_made_by = 3u << 8 | 20;
constexpr std::uint32_t regular_file_attributes = 0100644u << 16;
constexpr std::uint16_t member_flags = flag_data_descriptor | flag_utf8;
constexpr std::uint64_t max_32bit_value = 0xFFFFFFFF;
// 0xFFFFFFFF and 0xFFFF in an offset or count field mean "see the ZIP64 records".
constexpr std::uint64_t max_offset = zip64_marker32 - 1;
constexpr std::size_t max_members = zip64_marker16 - 1;
constexpr std::size_t output_buffer_size = 64 * 1024;

const char* const large_file_refusal = "Large file option has not been set";

}  // namespace

base::Status<> FdSink::write(std::span<const std::byte> bytes) {
  if (!platform::write_all(fd_, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()))) {
    return base::fail(platform::errno_text(errno));
  }
  return base::Done{};
}

base::Status<> StreamSink::write(std::span<const std::byte> bytes) {
  out_.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out_) return base::fail("writing the archive to its stream failed");
  return base::Done{};
}

DosDateTime dos_time_from_utc(const UtcFields& utc) {
  const bool in_range = utc.year >= 1980 && utc.year <= 2107 && utc.month >= 1 && utc.month <= 12 && utc.day >= 1 &&
                        utc.day <= 31 && utc.hour >= 0 && utc.hour <= 23 && utc.minute >= 0 && utc.minute <= 59 &&
                        utc.second >= 0 && utc.second <= 60;
  if (!in_range) return {0, static_cast<std::uint16_t>(1u << 5 | 1u)};
  const int second = utc.second == 60 ? 59 : utc.second;  // a leap second stays in its minute
  return {static_cast<std::uint16_t>(utc.hour << 11 | utc.minute << 5 | second / 2),
          static_cast<std::uint16_t>((utc.year - 1980) << 9 | utc.month << 5 | utc.day)};
}

struct Writer::CentralRecord {
  std::string name;
  std::uint32_t crc = 0;
  std::uint32_t compressed_size = 0;
  std::uint32_t uncompressed_size = 0;
  std::uint32_t local_header_offset = 0;
};

struct Writer::Deflater {
  z_stream z{};
  bool ready = false;
  std::vector<std::byte> out = std::vector<std::byte>(output_buffer_size);
  std::uint32_t crc = 0;
  std::uint64_t uncompressed = 0;
  std::uint64_t compressed = 0;
  ~Deflater() {
    if (ready) ::deflateEnd(&z);
  }
};

// The fields a local header and a central directory entry share, from "version needed" to the sizes.
void Writer::store_member_fields(std::string& out, const CentralRecord& record) const {
  store16(out, version_needed);
  store16(out, member_flags);
  store16(out, method_deflate);
  store16(out, modified_.time);
  store16(out, modified_.date);
  store32(out, record.crc);
  store32(out, record.compressed_size);
  store32(out, record.uncompressed_size);
}

Writer::Writer(Sink& sink, DosDateTime modified) : sink_(sink), modified_(modified) {}
Writer::~Writer() = default;

base::Status<> Writer::failed(std::string error) {
  state_ = State::Failed;
  error_ = error;
  return base::fail(std::move(error));
}

base::Status<> Writer::emit(std::span<const std::byte> bytes) {
  if (auto s = sink_.write(bytes); !s.ok()) return failed(s.take_error());
  offset_ += bytes.size();
  return base::Done{};
}

base::Status<> Writer::emit(const std::string& bytes) { return emit(std::as_bytes(std::span(bytes))); }

base::Status<> Writer::begin_member(std::string_view name) {
  if (state_ == State::Failed) return base::fail(error_);
  if (state_ != State::Idle) return base::fail("a member is already open or the archive is finished");
  if (name.empty() || name.size() > 0xFFFF || !base::is_valid_utf8(name)) {
    return base::fail("invalid Zip archive: member name must be 1 to 65535 bytes of UTF-8");
  }
  if (names_.contains(std::string(name))) return base::fail("invalid Zip archive: Duplicate filename: " + std::string(name));
  if (records_.size() >= max_members || offset_ > max_offset) return failed(large_file_refusal);

  if (!deflater_) {
    deflater_ = std::make_unique<Deflater>();
    if (::deflateInit2(&deflater_->z, deflate_level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      deflater_.reset();
      return failed("deflate encoder could not start");
    }
    deflater_->ready = true;
  } else {
    ::deflateReset(&deflater_->z);
  }
  deflater_->crc = 0;
  deflater_->uncompressed = 0;
  deflater_->compressed = 0;

  records_.push_back({std::string(name), 0, 0, 0, static_cast<std::uint32_t>(offset_)});
  names_.insert(std::string(name));
  std::string header;
  store32(header, local_header_signature);
  // CRC-32 and sizes follow in the data descriptor.
  store_member_fields(header, CentralRecord{});
  store16(header, static_cast<std::uint16_t>(name.size()));
  store16(header, 0);
  header.append(name);
  state_ = State::InMember;
  return emit(header);
}

base::Status<> Writer::deflate_step(std::span<const std::byte> input, bool finish) {
  Deflater& d = *deflater_;
  d.z.next_in = reinterpret_cast<Bytef*>(const_cast<std::byte*>(input.data()));
  d.z.avail_in = static_cast<uInt>(input.size());
  for (;;) {
    d.z.next_out = reinterpret_cast<Bytef*>(d.out.data());
    d.z.avail_out = static_cast<uInt>(d.out.size());
    const int rc = ::deflate(&d.z, finish ? Z_FINISH : Z_NO_FLUSH);
    if (rc == Z_STREAM_ERROR) return failed("deflate encoder failed");
    const std::size_t produced = d.out.size() - d.z.avail_out;
    d.compressed += produced;
    if (d.compressed > max_32bit_value) return failed(large_file_refusal);
    if (produced > 0) {
      if (auto s = emit(std::span(d.out).first(produced)); !s.ok()) return s;
    }
    if (finish ? rc == Z_STREAM_END : (d.z.avail_in == 0 && d.z.avail_out != 0)) return base::Done{};
  }
}

base::Status<> Writer::write(std::span<const std::byte> bytes) {
  if (state_ == State::Failed) return base::fail(error_);
  if (state_ != State::InMember) return base::fail("no member is open");
  Deflater& d = *deflater_;
  if (bytes.size() > max_32bit_value - d.uncompressed) return failed(large_file_refusal);
  d.uncompressed += bytes.size();
  d.crc = crc32(bytes, d.crc);
  // zlib counts input in 32-bit units: feed it in pieces.
  while (!bytes.empty()) {
    const std::size_t n = std::min<std::size_t>(bytes.size(), std::size_t{1} << 30);
    if (auto s = deflate_step(bytes.first(n), false); !s.ok()) return s;
    bytes = bytes.subspan(n);
  }
  return base::Done{};
}

base::Status<> Writer::end_member() {
  if (state_ == State::Failed) return base::fail(error_);
  if (state_ != State::InMember) return base::fail("no member is open");
  if (auto s = deflate_step({}, true); !s.ok()) return s;
  const Deflater& d = *deflater_;
  CentralRecord& record = records_.back();
  record.crc = d.crc;
  record.compressed_size = static_cast<std::uint32_t>(d.compressed);
  record.uncompressed_size = static_cast<std::uint32_t>(d.uncompressed);
  std::string descriptor;
  store32(descriptor, data_descriptor_signature);
  store32(descriptor, record.crc);
  store32(descriptor, record.compressed_size);
  store32(descriptor, record.uncompressed_size);
  state_ = State::Idle;
  return emit(descriptor);
}

base::Status<> Writer::add_member(std::string_view name, std::span<const std::byte> bytes) {
  if (auto s = begin_member(name); !s.ok()) return s;
  if (auto s = write(bytes); !s.ok()) return s;
  return end_member();
}

base::Status<> Writer::finish() {
  if (state_ == State::Failed) return base::fail(error_);
  if (state_ != State::Idle) return base::fail("a member is still open or the archive is finished");
  const std::uint64_t directory_offset = offset_;
  if (directory_offset > max_offset) return failed(large_file_refusal);
  std::string directory;
  for (const auto& r : records_) {
    store32(directory, central_header_signature);
    store16(directory, version_made_by);
    store_member_fields(directory, r);
    store16(directory, static_cast<std::uint16_t>(r.name.size()));
    store16(directory, 0);  // extra field
    store16(directory, 0);  // comment
    store16(directory, 0);  // disk
    store16(directory, 0);  // internal attributes
    store32(directory, regular_file_attributes);
    store32(directory, r.local_header_offset);
    directory.append(r.name);
  }
  if (directory.size() > max_offset) return failed(large_file_refusal);
  const auto directory_size = static_cast<std::uint32_t>(directory.size());
  const auto count = static_cast<std::uint16_t>(records_.size());
  store32(directory, end_signature);
  store16(directory, 0);
  store16(directory, 0);
  store16(directory, count);
  store16(directory, count);
  store32(directory, directory_size);
  store32(directory, static_cast<std::uint32_t>(directory_offset));
  store16(directory, 0);
  if (auto s = emit(directory); !s.ok()) return s;
  state_ = State::Finished;
  return base::Done{};
}

}  // namespace shared::zip
