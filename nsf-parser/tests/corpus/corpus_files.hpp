#pragma once
// Reading the real databases of the corpus folder in tests.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "nsf/note.hpp"

namespace corpus_files {

namespace fs = std::filesystem;

inline std::vector<std::uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline std::vector<fs::path> corpus_databases(const fs::path& dir) {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir)) {
    const auto ext = e.path().extension().string();
    if (e.is_regular_file() && (ext == ".nsf" || ext == ".ntf")) files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

inline fs::path find(const fs::path& dir, const std::string& suffix) {
  for (const auto& f : corpus_databases(dir)) {
    const auto name = f.filename().string();
    if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) return f;
  }
  return {};
}

inline const nsf::NoteHeader* note_by_id(const nsf::NoteEnumeration& e, std::uint32_t id) {
  for (const auto& n : e.notes) {
    if (n.note_id == id) return &n;
  }
  return nullptr;
}

}  // namespace corpus_files
