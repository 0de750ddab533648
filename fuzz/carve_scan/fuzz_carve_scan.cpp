// The carve scan over arbitrary bytes: signatures found by the vector scan against a byte loop, each
// hit validated, kept hits turned into rows and serialised as the checkpoint stores them, and a whole
// worker run on two scan threads (its checkpoint cannot be named, so nothing is written).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "carving/carve.hpp"
#include "carving/carve_checkpoint.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  std::uint64_t loop = 0;
  for (std::size_t i = 0; i + 1 < size; i += 2) loop += data[i] == 0x04 && data[i + 1] == 0x00;
  const std::uint64_t found = carving::find_note_signatures(bytes, 0, [&](std::uint64_t at) {
    if (const auto candidate = nsf::validate_note_candidate(bytes, at)) {
      const carving::CarvedRow row = carving::build_carved_row(at, *candidate);
      (void)carving::serialise_carved_row(row);
    }
  });
  if (found != loop) std::abort();

  auto [handle, ends] = shared::make_worker_job<carving::CarveEvent>();
  carving::run_carve_worker({std::move(ends.sender), "", "", std::nullopt, std::make_shared<std::vector<nsf::NoteHeader>>(),
                             platform::make_file_bytes({data, data + size}), ends.cancel, {}, 2});
  carving::CarveState state;
  state.job.emplace(std::move(handle));
  int finished = 0;
  shared::drain_worker_job(state.job, [&](carving::CarveEvent&& event) {
    finished += carving::apply_carve_event(state, std::move(event)) ? 1 : 0;
    return true;
  });
  if (finished != 1 || !state.stats || state.stats->signature_positions > loop) std::abort();
  return 0;
}
