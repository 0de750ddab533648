// Writes the synthetic mail database of the export tests into the folder given, as a fuzz seed.

#include <filesystem>
#include <fstream>
#include <vector>

#include "support/export_fixture.hpp"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  const std::vector<std::uint8_t> bytes = test_support::build_export_fixture();
  std::ofstream(dir / "mail-fixture.nsf", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return 0;
}
