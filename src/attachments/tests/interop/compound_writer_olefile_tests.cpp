// Files from our compound-file writer read back by python3-olefile and opened by olecfinfo: every
// stream byte for byte on both sides of the mini-stream cutoff.

#include "compound_writer_check.hpp"
#include "support/temp_env.hpp"

namespace attachments {
namespace {

TEST(CompoundWriterOlefile, StreamsAroundTheMiniStreamCutoff) {
  test_support::ScratchHome scratch;
  std::map<std::string, std::vector<std::uint8_t>> streams;
  std::uint32_t seed = 1;
  for (const std::size_t size : {0u, 1u, 4095u, 4096u, 4097u}) {
    streams[fmt::format("/s{:05}", size)] = cfb_check::pattern(size, seed++);
    streams[fmt::format("/sub/t{:05}", size)] = cfb_check::pattern(size, seed++);
  }
  cfb_check::write_and_compare(scratch.root(), streams);
}

}  // namespace
}  // namespace attachments
