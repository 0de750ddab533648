// Writes the seed databases of the search worker fuzz target into the folder given (each file
// starts with the byte that picks the query mode).

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "support/search_database.hpp"
#include "support/zip_members.hpp"

namespace {

void write_seed(const std::filesystem::path& path, std::uint8_t choice, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.put(static_cast<char>(choice));
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: search_worker_seed_writer FOLDER\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::filesystem::create_directories(folder);
  std::vector<test_support::SearchNote> notes(3);
  notes[0] = {1, {{1, "the seed subject"}}, "payroll body\nsecond line", {}};
  notes[1] = {0x0008, {{31, "design q"}}, "", {}};
  notes[2] = {1, {{3, "From the seed"}}, "see attached",
              {{"seed.docx", test_support::zip_members({{"word/document.xml", "<w:t>payroll</w:t> the seed"}})}, {"q.txt", "q q q"}}};
  const auto bytes = test_support::build_search_database(notes);
  write_seed(folder / "keywords-all-terms.seed", 0x11, bytes);
  write_seed(folder / "phrase.seed", 0x00, bytes);
  write_seed(folder / "regex-documents-only.seed", 0x42, bytes);
  return 0;
}
