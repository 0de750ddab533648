#pragma once
// Member decoders of the ZIP reader, one per compression method. Each pulls compressed bytes
// from a bounded range of the archive and produces the member's bytes piece by piece; none
// holds more than its library's working state and one input buffer.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/result.hpp"
#include "shared/zip/source.hpp"

namespace shared::zip {

// The compressed bytes of one member, read in buffered pieces and never past their end.
class InputRange {
 public:
  InputRange(std::shared_ptr<const Source> source, std::uint64_t offset, std::uint64_t length);
  // The next piece; an empty span once the range is used up.
  base::Result<std::span<const std::byte>> next();
  // Reads exactly out.size() bytes at the current position (a member's own header) and moves past them.
  base::Status<> take(std::span<std::byte> out);

 private:
  std::shared_ptr<const Source> source_;
  std::uint64_t offset_;
  std::uint64_t left_;
  std::vector<std::byte> buffer_;
};

class Decoder {
 public:
  virtual ~Decoder() = default;
  // Up to out.size() bytes of the member; 0 only when the compressed stream has ended.
  virtual base::Result<std::size_t> decode(std::span<std::byte> out) = 0;
};

struct DecoderRequest {
  std::uint16_t method = 0;
  std::uint64_t uncompressed_size = 0;  // as stated by the central directory
  bool lzma_end_marker = false;         // general-purpose flag bit 1 of LZMA members
};

// Fails for a method this reader does not decode ("unsupported compression method N").
base::Result<std::unique_ptr<Decoder>> make_decoder(const DecoderRequest& request, InputRange input);

}  // namespace shared::zip
