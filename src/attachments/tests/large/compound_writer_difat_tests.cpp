// A stream of 450 MiB needs more FAT sectors than the header's 109 DIFAT slots name: the writer
// continues the DIFAT in sectors of its own, and python3-olefile reads the stream back byte for byte.
// Writes and reads half a gigabyte, so it runs with the performance tests, not by default.

#include <cstdlib>

#include "../interop/compound_writer_check.hpp"
#include "support/temp_env.hpp"

namespace attachments {
namespace {

TEST(CompoundWriterDifat, StreamPastTheHeaderDifatReadsBack) {
  test_support::ScratchHome scratch;
  std::map<std::string, std::vector<std::uint8_t>> streams;
  streams["/large"] = cfb_check::pattern(std::size_t{450} << 20, 7);
  streams["/small"] = cfb_check::pattern(100, 8);
  cfb_check::write_and_compare(scratch.root(), streams);
}

}  // namespace
}  // namespace attachments
