#pragma once
// Streaming decoder for Deflate64 ("enhanced deflate", ZIP method 9): deflate with a 64 KiB
// window, length code 285 carrying 16 extra bits (lengths 3 to 65,538) and distance codes 30
// and 31 (distances up to 65,536). No packaged library decodes it, so it is our own.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "base/result.hpp"

namespace shared::zip {

class Inflate64 {
 public:
  // Hands out the next piece of compressed input; an empty span means the input has ended.
  using InputPull = std::function<base::Result<std::span<const std::byte>>()>;

  explicit Inflate64(InputPull pull);
  ~Inflate64();
  Inflate64(const Inflate64&) = delete;
  Inflate64& operator=(const Inflate64&) = delete;

  // Decodes up to out.size() bytes. Returns 0 only once the final block has ended; a stream
  // that is corrupt or ends early is an error.
  base::Result<std::size_t> decode(std::span<std::byte> out);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace shared::zip
