// Writes the synthetic seed databases of the nsf_open fuzz target into the folder given.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "support/nsf_image.hpp"

namespace {

std::vector<test_support::NoteSpec> notes(std::uint32_t first, std::size_t count) {
  std::vector<test_support::NoteSpec> out;
  for (std::size_t i = 0; i < count; ++i) {
    test_support::NoteSpec n;
    n.note_id = first + 4 * static_cast<std::uint32_t>(i);
    n.extra_bytes = 24;
    if (i % 5 == 4) n.record_size = 64;  // a deletion stub now and then
    out.push_back(n);
  }
  return out;
}

void write(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: nsf_open_seed_writer FOLDER\n");
    return 2;
  }
  const std::filesystem::path dir(argv[1]);
  std::filesystem::create_directories(dir);
  write(dir / "ods17.nsf", test_support::build_legacy_database(17, notes(0x20, 6)));
  write(dir / "ods20.nsf", test_support::build_legacy_database(20, notes(0x104, 10)));
  write(dir / "ods43.nsf", test_support::build_newer_database(43, notes(0x8, 6), notes(0x400, 10)));
  write(dir / "ods52.nsf", test_support::build_newer_database(52, notes(0x8, 3), notes(0x800, 20)));
  return 0;
}
