#pragma once
// A private scratch folder for one test, with the per-user folder variables pointed into it,
// so that tests never touch the real application data, cache or temporary folders.

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/folders.hpp"

namespace test_support {

class ScratchHome {
 public:
  ScratchHome() {
    auto made = platform::create_private_temp_dir("tarnwick-test-");
    if (!made.ok()) std::abort();
    root_ = *made;
    ::setenv("APPDATA", (root_ / "appdata").c_str(), 1);
    ::setenv("LOCALAPPDATA", (root_ / "localappdata").c_str(), 1);
  }
  ~ScratchHome() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  ScratchHome(const ScratchHome&) = delete;
  ScratchHome& operator=(const ScratchHome&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path app_data() const { return root_ / "appdata" / "Tarnwick"; }

 private:
  std::filesystem::path root_;
};

}  // namespace test_support
