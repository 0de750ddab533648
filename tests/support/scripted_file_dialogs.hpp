#pragma once
// File dialogs that answer from a script instead of asking anyone, and remember what they were
// asked. Each dialog takes the next scripted answer; with none left it answers as if cancelled.

#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_dialogs.hpp"

namespace test_support {

class ScriptedFileDialogs final : public platform::FileDialogs {
 public:
  struct Asked {
    platform::DialogKind kind;
    platform::DialogRequest request;
  };

  // The next dialog chooses these paths (none: cancelled).
  void answer(std::vector<std::filesystem::path> paths) { answers_.push_back(std::move(paths)); }
  void answer(std::filesystem::path path) { answers_.push_back({std::move(path)}); }
  void cancel() { answers_.push_back({}); }
  // The next dialog cannot be shown.
  void fail(std::string error) { failures_.push_back({answers_.size(), std::move(error)}); }

  const std::vector<Asked>& asked() const { return asked_; }

  base::Result<std::optional<std::filesystem::path>> open_file(const platform::DialogRequest& r) override {
    return single(platform::DialogKind::OpenFile, r);
  }
  base::Result<std::vector<std::filesystem::path>> open_files(const platform::DialogRequest& r) override {
    return next(platform::DialogKind::OpenFiles, r);
  }
  base::Result<std::optional<std::filesystem::path>> save_file(const platform::DialogRequest& r) override {
    return single(platform::DialogKind::SaveFile, r);
  }
  base::Result<std::optional<std::filesystem::path>> choose_folder(const platform::DialogRequest& r) override {
    return single(platform::DialogKind::ChooseFolder, r);
  }

 private:
  base::Result<std::vector<std::filesystem::path>> next(platform::DialogKind kind, const platform::DialogRequest& r) {
    asked_.push_back({kind, r});
    if (!failures_.empty() && failures_.front().first == 0) {
      std::string error = std::move(failures_.front().second);
      failures_.pop_front();
      return base::fail(std::move(error));
    }
    for (auto& f : failures_) --f.first;
    if (answers_.empty()) return std::vector<std::filesystem::path>();
    std::vector<std::filesystem::path> paths = std::move(answers_.front());
    answers_.pop_front();
    return paths;
  }

  base::Result<std::optional<std::filesystem::path>> single(platform::DialogKind kind, const platform::DialogRequest& r) {
    auto paths = next(kind, r);
    if (!paths.ok()) return base::fail(paths.error());
    if (paths->empty()) return std::optional<std::filesystem::path>();
    return std::optional<std::filesystem::path>(paths->front());
  }

  std::deque<std::vector<std::filesystem::path>> answers_;
  std::deque<std::pair<std::size_t, std::string>> failures_;  // (answers before it, error)
  std::vector<Asked> asked_;
};

}  // namespace test_support
