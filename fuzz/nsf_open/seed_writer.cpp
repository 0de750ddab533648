// Writes the synthetic seed databases of the nsf_open fuzz target into the folder given.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "support/huffman_encoder.hpp"
#include "support/nsf_image.hpp"

namespace {

std::vector<test_support::PlannedNote> notes(std::uint32_t first, std::size_t count) {
  std::vector<test_support::PlannedNote> out;
  for (std::size_t i = 0; i < count; ++i) {
    test_support::PlannedNote n;
    n.note_id = first + 4 * static_cast<std::uint32_t>(i);
    n.extra_bytes = 24;
    if (i % 5 == 4) n.record_size = 64;  // a deletion stub now and then
    out.push_back(n);
  }
  return out;
}

// One document with a text item, a rich-text body with a hotspot, and its Huffman-compressed attachment.
std::vector<std::uint8_t> content_database(std::uint32_t ods) {
  const std::vector<std::uint8_t> data(500, 'q');
  std::vector<std::uint8_t> body = {0x01, 0x00};
  for (const auto& r : {test_support::cd_paragraph(), test_support::cd_text("Seed body"),
                        test_support::cd_file_hotspot("q.txt")}) {
    body.insert(body.end(), r.begin(), r.end());
  }
  if (ods > 40) body.erase(body.begin(), body.begin() + 2);
  const test_support::PlannedNote doc{0x20, 1, 0, 0, 0, 0, 1,
                                   {{1, 0x0004, test_support::text_value("Seed subject"), std::nullopt},
                                    {0, static_cast<std::uint16_t>(ods > 40 ? 0x0008 : 0), body, std::nullopt},
                                    {2, 0x0006, test_support::file_object_value(0x1000, "q.txt", 500, 1), std::nullopt}}};
  const std::vector<test_support::PlannedObject> objects = {{0x1000, test_support::huffman_compress(data), std::nullopt}};
  const std::vector<test_support::ItemName> names = {{"Body", 0, 1}, {"Subject", 5, 0}, {"$FILE", 0, 3}};
  return ods > 40 ? test_support::build_newer_content_database(ods, {doc}, objects, names)
                  : test_support::build_legacy_database(ods, {doc}, objects, names);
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
  write(dir / "content20.nsf", content_database(20));
  write(dir / "content43.nsf", content_database(43));
  return 0;
}
