#pragma once
// Helpers for the custody tests: a bound log in a scratch application data folder, file access.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "custody/chain_log.hpp"
#include "support/temp_env.hpp"

namespace custody_test {

inline const std::string kEvidence(64, 'a');

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The text after the last line start `prefix`, up to the line's end.
inline std::string line_value(const std::string& text, const std::string& prefix) {
  const std::size_t start = text.rfind("\n" + prefix) + 1 + prefix.size();
  return text.substr(start, text.find('\n', start) - start);
}

// A log for session "0123456789ab" and holder "examiner", bound to kEvidence.
struct BoundLog {
  test_support::ScratchHome home;
  custody::CustodyLog log;
  BoundLog() {
    log.session_id = "0123456789ab";
    log.holder = "examiner";
    custody::bind_custody_log(log, kEvidence, "/cases/evidence.nsf");
  }
  std::filesystem::path segment(std::uint64_t n) const { return custody::make_custody_segment_path(kEvidence, n); }
  void append(const std::string& action, const std::string& target = "", const std::string& detail = "") {
    custody::append_custody_entry(log, "2026-03-04T05:06:07.890Z", action, target, detail);
  }
};

}  // namespace custody_test
