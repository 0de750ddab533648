#include "shared/zip/decoders.hpp"

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "shared/zip/inflate64.hpp"
#include "shared/zip/reader.hpp"
#include "shared/zip/records.hpp"

namespace shared::zip {

namespace {

constexpr std::size_t input_buffer_size = 64 * 1024;
// Working memory a hostile LZMA or xz header may ask for; real members use far less.
constexpr std::uint64_t lzma_memory_limit = std::uint64_t{128} << 20;

std::string method_text(const char* name, const char* what) { return std::string(name) + " data " + what; }

// Drives a library that consumes input pieces and fills output buffers: pulls the next piece
// whenever the last one is used up, and tells an early end of input from a finished stream.
class StreamDecoder : public Decoder {
 public:
  explicit StreamDecoder(InputRange input) : input_(std::move(input)) {}

  base::Result<std::size_t> decode(std::span<std::byte> out) final {
    if (finished_ || out.empty()) return std::size_t{0};
    for (;;) {
      if (pending_.empty() && !input_ended_) {
        auto piece = input_.next();
        if (!piece.ok()) return base::fail(piece.take_error());
        pending_ = *piece;
        input_ended_ = pending_.empty();
      }
      std::size_t consumed = 0;
      std::size_t produced = 0;
      auto step = run(pending_, out, consumed, produced);
      if (!step.ok()) return base::fail(step.take_error());
      pending_ = pending_.subspan(consumed);
      if (*step) finished_ = true;
      if (produced > 0 || finished_) return produced;
      if (input_ended_ && consumed == 0) return base::fail(truncated_text());
    }
  }

 protected:
  // One library call; returns true once the stream has ended.
  virtual base::Result<bool> run(std::span<const std::byte> in, std::span<std::byte> out, std::size_t& consumed,
                                 std::size_t& produced) = 0;
  virtual std::string truncated_text() const = 0;

 private:
  InputRange input_;
  std::span<const std::byte> pending_;
  bool input_ended_ = false;
  bool finished_ = false;
};

class StoredDecoder final : public Decoder {
 public:
  explicit StoredDecoder(InputRange input) : input_(std::move(input)) {}
  base::Result<std::size_t> decode(std::span<std::byte> out) override {
    std::size_t produced = 0;
    while (produced < out.size()) {
      if (pending_.empty()) {
        auto piece = input_.next();
        if (!piece.ok()) return base::fail(piece.take_error());
        pending_ = *piece;
        if (pending_.empty()) break;
      }
      const std::size_t n = std::min(pending_.size(), out.size() - produced);
      std::memcpy(out.data() + produced, pending_.data(), n);
      pending_ = pending_.subspan(n);
      produced += n;
    }
    return produced;
  }

 private:
  InputRange input_;
  std::span<const std::byte> pending_;
};

class DeflateDecoder final : public StreamDecoder {
 public:
  explicit DeflateDecoder(InputRange input) : StreamDecoder(std::move(input)) {}
  ~DeflateDecoder() override {
    if (ready_) ::inflateEnd(&z_);
  }
  base::Status<> init() {
    if (::inflateInit2(&z_, -MAX_WBITS) != Z_OK) return base::fail("deflate decoder could not start");
    ready_ = true;
    return base::Done{};
  }

 protected:
  base::Result<bool> run(std::span<const std::byte> in, std::span<std::byte> out, std::size_t& consumed,
                         std::size_t& produced) override {
    const uInt in_size = static_cast<uInt>(std::min<std::size_t>(in.size(), UINT32_MAX));
    const uInt out_size = static_cast<uInt>(std::min<std::size_t>(out.size(), UINT32_MAX));
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<std::byte*>(in.data()));
    z_.avail_in = in_size;
    z_.next_out = reinterpret_cast<Bytef*>(out.data());
    z_.avail_out = out_size;
    const int rc = ::inflate(&z_, Z_NO_FLUSH);
    consumed = in_size - z_.avail_in;
    produced = out_size - z_.avail_out;
    if (rc == Z_STREAM_END) return true;
    if (rc == Z_OK || rc == Z_BUF_ERROR) return false;
    return base::fail(std::string("deflate data is corrupt: ") + (z_.msg != nullptr ? z_.msg : "unknown error"));
  }
  std::string truncated_text() const override { return method_text("deflate", "ends early"); }

 private:
  z_stream z_{};
  bool ready_ = false;
};

class Bzip2Decoder final : public StreamDecoder {
 public:
  explicit Bzip2Decoder(InputRange input) : StreamDecoder(std::move(input)) {}
  ~Bzip2Decoder() override {
    if (ready_) ::BZ2_bzDecompressEnd(&bz_);
  }
  base::Status<> init() {
    if (::BZ2_bzDecompressInit(&bz_, 0, 0) != BZ_OK) return base::fail("bzip2 decoder could not start");
    ready_ = true;
    return base::Done{};
  }

 protected:
  base::Result<bool> run(std::span<const std::byte> in, std::span<std::byte> out, std::size_t& consumed,
                         std::size_t& produced) override {
    const unsigned in_size = static_cast<unsigned>(std::min<std::size_t>(in.size(), UINT32_MAX));
    const unsigned out_size = static_cast<unsigned>(std::min<std::size_t>(out.size(), UINT32_MAX));
    bz_.next_in = reinterpret_cast<char*>(const_cast<std::byte*>(in.data()));
    bz_.avail_in = in_size;
    bz_.next_out = reinterpret_cast<char*>(out.data());
    bz_.avail_out = out_size;
    const int rc = ::BZ2_bzDecompress(&bz_);
    consumed = in_size - bz_.avail_in;
    produced = out_size - bz_.avail_out;
    if (rc == BZ_STREAM_END) return true;
    if (rc == BZ_OK) return false;
    return base::fail(method_text("bzip2", "is corrupt"));
  }
  std::string truncated_text() const override { return method_text("bzip2", "ends early"); }

 private:
  bz_stream bz_{};
  bool ready_ = false;
};

// LZMA (method 14, raw LZMA1 behind a 4-byte header and the 5 property bytes) and xz (method 95).
class LzmaDecoder final : public StreamDecoder {
 public:
  LzmaDecoder(InputRange input, const char* name) : StreamDecoder(std::move(input)), name_(name) {}
  ~LzmaDecoder() override { ::lzma_end(&strm_); }

  base::Status<> init_xz() {
    if (::lzma_stream_decoder(&strm_, lzma_memory_limit, 0) != LZMA_OK) return base::fail("xz decoder could not start");
    return base::Done{};
  }

  base::Status<> init_raw_lzma(std::span<const std::byte> properties, std::uint64_t uncompressed_size,
                               bool end_marker) {
    std::array<lzma_filter, 2> filters{};
    filters[0].id = LZMA_FILTER_LZMA1;
    filters[1].id = LZMA_VLI_UNKNOWN;
    if (::lzma_properties_decode(&filters[0], nullptr, reinterpret_cast<const std::uint8_t*>(properties.data()),
                                 properties.size()) != LZMA_OK) {
      return base::fail("LZMA properties are invalid");
    }
    auto* options = static_cast<lzma_options_lzma*>(filters[0].options);
    // The dictionary never needs to exceed the member, so a hostile header cannot make it huge.
    const std::uint64_t wanted = std::max<std::uint64_t>(uncompressed_size, LZMA_DICT_SIZE_MIN);
    options->dict_size = static_cast<std::uint32_t>(std::min<std::uint64_t>(options->dict_size, wanted));
    filters[0].id = LZMA_FILTER_LZMA1EXT;
    options->ext_flags = end_marker ? LZMA_LZMA1EXT_ALLOW_EOPM : 0;
    options->ext_size_low = static_cast<std::uint32_t>(uncompressed_size & 0xFFFFFFFF);
    options->ext_size_high = static_cast<std::uint32_t>(uncompressed_size >> 32);
    base::Status<> result = base::Done{};
    if (::lzma_raw_decoder_memusage(filters.data()) > lzma_memory_limit) {
      result = base::fail("LZMA data needs more memory than allowed");
    } else if (::lzma_raw_decoder(&strm_, filters.data()) != LZMA_OK) {
      result = base::fail("LZMA decoder could not start");
    }
    ::free(filters[0].options);
    return result;
  }

 protected:
  base::Result<bool> run(std::span<const std::byte> in, std::span<std::byte> out, std::size_t& consumed,
                         std::size_t& produced) override {
    strm_.next_in = reinterpret_cast<const std::uint8_t*>(in.data());
    strm_.avail_in = in.size();
    strm_.next_out = reinterpret_cast<std::uint8_t*>(out.data());
    strm_.avail_out = out.size();
    const lzma_ret rc = ::lzma_code(&strm_, in.empty() ? LZMA_FINISH : LZMA_RUN);
    consumed = in.size() - strm_.avail_in;
    produced = out.size() - strm_.avail_out;
    if (rc == LZMA_STREAM_END) return true;
    if (rc == LZMA_OK) return false;
    if (rc == LZMA_BUF_ERROR) {
      // No progress was possible: with the input used up this is an early end.
      consumed = 0;
      produced = 0;
      return false;
    }
    if (rc == LZMA_MEMLIMIT_ERROR) return base::fail(std::string(name_) + " data needs more memory than allowed");
    return base::fail(method_text(name_, "is corrupt"));
  }
  std::string truncated_text() const override { return method_text(name_, "ends early"); }

 private:
  lzma_stream strm_ = LZMA_STREAM_INIT;
  const char* name_;
};

class ZstdDecoder final : public StreamDecoder {
 public:
  explicit ZstdDecoder(InputRange input) : StreamDecoder(std::move(input)) {}
  ~ZstdDecoder() override { ::ZSTD_freeDStream(ds_); }
  base::Status<> init() {
    ds_ = ::ZSTD_createDStream();
    if (ds_ == nullptr) return base::fail("zstd decoder could not start");
    return base::Done{};
  }

 protected:
  base::Result<bool> run(std::span<const std::byte> in, std::span<std::byte> out, std::size_t& consumed,
                         std::size_t& produced) override {
    // A return of 0 means the frame is complete and all of its output flushed: with the input
    // over, that is the clean end. Otherwise the decoder is called even without input, so that
    // output it still holds comes out before an early end is declared.
    if (in.empty() && frame_complete_) return true;
    ZSTD_inBuffer ib{in.data(), in.size(), 0};
    ZSTD_outBuffer ob{out.data(), out.size(), 0};
    const std::size_t rc = ::ZSTD_decompressStream(ds_, &ob, &ib);
    consumed = ib.pos;
    produced = ob.pos;
    if (::ZSTD_isError(rc)) return base::fail(std::string("zstd data is corrupt: ") + ::ZSTD_getErrorName(rc));
    frame_complete_ = rc == 0;
    return false;
  }
  std::string truncated_text() const override { return method_text("zstd", "ends early"); }

 private:
  ZSTD_DStream* ds_ = nullptr;
  bool frame_complete_ = false;
};

class Inflate64Decoder final : public Decoder {
 public:
  explicit Inflate64Decoder(InputRange input)
      : input_(std::make_unique<InputRange>(std::move(input))), inflater_([in = input_.get()] { return in->next(); }) {}
  base::Result<std::size_t> decode(std::span<std::byte> out) override { return inflater_.decode(out); }

 private:
  std::unique_ptr<InputRange> input_;
  Inflate64 inflater_;
};

template <class D>
base::Result<std::unique_ptr<Decoder>> started(std::unique_ptr<D> decoder, base::Status<> status) {
  if (!status.ok()) return base::fail(status.take_error());
  return std::unique_ptr<Decoder>(std::move(decoder));
}

}  // namespace

InputRange::InputRange(std::shared_ptr<const Source> source, std::uint64_t offset, std::uint64_t length)
    : source_(std::move(source)), offset_(offset), left_(length) {}

base::Result<std::span<const std::byte>> InputRange::next() {
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left_, input_buffer_size));
  if (n == 0) return std::span<const std::byte>();
  buffer_.resize(input_buffer_size);
  auto read = source_->read_at(offset_, std::span(buffer_).first(n));
  if (!read.ok()) return base::fail(read.take_error());
  offset_ += n;
  left_ -= n;
  return std::span<const std::byte>(buffer_).first(n);
}


base::Status<> InputRange::take(std::span<std::byte> out) {
  if (left_ < out.size()) return base::fail("compressed data ends early");
  auto read = source_->read_at(offset_, out);
  if (!read.ok()) return read;
  offset_ += out.size();
  left_ -= out.size();
  return base::Done{};
}

base::Result<std::unique_ptr<Decoder>> make_decoder(const DecoderRequest& request, InputRange input) {
  switch (static_cast<Method>(request.method)) {
    case Method::stored: return std::unique_ptr<Decoder>(std::make_unique<StoredDecoder>(std::move(input)));
    case Method::deflate: {
      auto d = std::make_unique<DeflateDecoder>(std::move(input));
      auto s = d->init();
      return started(std::move(d), std::move(s));
    }
    case Method::deflate64: return std::unique_ptr<Decoder>(std::make_unique<Inflate64Decoder>(std::move(input)));
    case Method::bzip2: {
      auto d = std::make_unique<Bzip2Decoder>(std::move(input));
      auto s = d->init();
      return started(std::move(d), std::move(s));
    }
    case Method::lzma: {
      // Version (2 bytes), size of the properties (2 bytes, always 5), then the properties.
      std::array<std::byte, 9> header{};
      if (auto s = input.take(header); !s.ok()) return base::fail("LZMA header: " + s.error());
      if (records::load16(header, 2) != 5) return base::fail("LZMA header is invalid");
      auto d = std::make_unique<LzmaDecoder>(std::move(input), "LZMA");
      auto s = d->init_raw_lzma(std::span(header).subspan(4), request.uncompressed_size, request.lzma_end_marker);
      return started(std::move(d), std::move(s));
    }
    case Method::xz: {
      auto d = std::make_unique<LzmaDecoder>(std::move(input), "xz");
      auto s = d->init_xz();
      return started(std::move(d), std::move(s));
    }
    case Method::zstd: {
      auto d = std::make_unique<ZstdDecoder>(std::move(input));
      auto s = d->init();
      return started(std::move(d), std::move(s));
    }
  }
  return base::fail("unsupported compression method " + std::to_string(request.method));
}

}  // namespace shared::zip
