#pragma once
// Where the real Notes databases for tests lie: $NSF_CORPUS_DIR, else ../shared/corpus beside the
// checkout (or ../../shared/corpus for a checkout that is a worktree inside a folder of worktrees).
// Tests that need them skip with a message when the folder is absent.

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace test_support {

inline std::optional<std::filesystem::path> corpus_dir() {
  std::filesystem::path dir;
  if (const char* env = std::getenv("NSF_CORPUS_DIR"); env != nullptr && *env != '\0') {
    dir = env;
  } else if (const char* src = std::getenv("TARNWICK_SOURCE_DIR"); src != nullptr && *src != '\0') {
    const std::filesystem::path parent = std::filesystem::path(src).parent_path();
    std::error_code ec;
    dir = parent / "shared" / "corpus";
    if (!std::filesystem::is_directory(dir, ec)) dir = parent.parent_path() / "shared" / "corpus";
  } else {
    return std::nullopt;
  }
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) return std::nullopt;
  return dir;
}

// The master template each template file of the corpus names on the "#1" line of its database
// information (read by hand from the bytes at offset 200). No other file of the corpus names one.
inline const std::map<std::string, std::string>& corpus_master_templates() {
  static const std::map<std::string, std::string> names = {
      {"HCL-TECH-SOFTWARE__domino-notebook-ntf__DE-notebook12.ntf", "Std12Notebook/de"},
      {"HCL-TECH-SOFTWARE__domino-notebook-ntf__EN-notebook12.ntf", "Std12Notebook"},
      {"HCL-TECH-SOFTWARE__domino-notebook-ntf__JA-notebook12.ntf", "Std12Notebook/ja"},
      {"eviskum__MFAQS-notes__sessbill.ntf", "Session Billing"},
  };
  return names;
}

}  // namespace test_support

// Skips the current test when the corpus is not there.
#define REQUIRE_CORPUS(var)                                                        \
  const auto var##_opt = test_support::corpus_dir();                               \
  if (!var##_opt) GTEST_SKIP() << "NSF corpus not found (set NSF_CORPUS_DIR)";     \
  const std::filesystem::path& var = *var##_opt
