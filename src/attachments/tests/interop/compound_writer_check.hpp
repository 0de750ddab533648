#pragma once
// Writes streams with our compound-file writer, reads them back with python3-olefile and opens the
// file with olecfinfo; the streams must come back byte for byte.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "attachments/compound_file_writer.hpp"
#include "fixture_tools.hpp"
#include "shared/format.hpp"

namespace attachments {
namespace cfb_check {

namespace fs = std::filesystem;

// Prints "path size sha256" for every stream olefile finds, and the file's sector size.
inline constexpr std::string_view kListStreams =
    "import hashlib, sys, olefile\n"
    "ole = olefile.OleFileIO(sys.argv[1])\n"
    "print('sector', ole.sector_size, 'version', ole.dll_version)\n"
    "lines = []\n"
    "for entry in ole.listdir(streams=True, storages=False):\n"
    "    data = ole.openstream(entry).read()\n"
    "    lines.append('/' + '/'.join(entry) + ' %d ' % len(data) + hashlib.sha256(data).hexdigest())\n"
    "print('\\n'.join(sorted(lines)))\n";

inline std::vector<std::uint8_t> pattern(std::size_t size, std::uint32_t seed) {
  std::vector<std::uint8_t> out(size);
  std::uint32_t x = seed * 2654435761u + 1;
  for (std::uint8_t& byte : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    byte = static_cast<std::uint8_t>(x);
  }
  return out;
}

inline std::string sha256_hex(const std::vector<std::uint8_t>& bytes) {
  return shared::format_sha256_hex(shared::sha256(std::span<const std::uint8_t>(bytes)));
}

// Writes the streams (path → bytes), reads them back with olefile and compares.
inline void write_and_compare(const fs::path& dir, const std::map<std::string, std::vector<std::uint8_t>>& streams) {
  cfb::CompoundFileWriter writer;
  std::ostringstream expected;
  expected << "sector 4096 version 4\n";
  for (const auto& [path, bytes] : streams) {
    if (path.rfind('/') > 0) (void)writer.create_storage(path.substr(0, path.rfind('/')));
    ASSERT_TRUE(writer.create_stream(path, bytes).ok()) << path;
  }
  // The script sorts its lines as the map sorts its paths.
  for (const auto& [path, bytes] : streams) expected << path << ' ' << bytes.size() << ' ' << sha256_hex(bytes) << '\n';
  auto built = writer.build();
  ASSERT_TRUE(built.ok()) << built.error();
  const fs::path file = dir / "written.cfb";
  interop::write_text(file, std::string_view(reinterpret_cast<const char*>(built->data()), built->size()));
  const fs::path script = dir / "list.py";
  interop::write_text(script, kListStreams);
  EXPECT_EQ(interop::run_tool("/usr/bin/python3", {script.string(), file.string()}).standard_output, expected.str());
  interop::run_tool("/usr/bin/olecfinfo", {file.string()});
  fs::remove(file);
}

}  // namespace cfb_check
}  // namespace attachments
