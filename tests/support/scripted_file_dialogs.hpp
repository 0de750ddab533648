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
  void answer(std::vector<std::filesystem::path> paths) { answers_.emplace_back(std::move(paths)); }
  void answer(std::filesystem::path path) { answer(std::vector<std::filesystem::path>{std::move(path)}); }
  void cancel() { answer(std::vector<std::filesystem::path>{}); }
  // The next dialog cannot be shown.
  void fail(std::string error) { answers_.emplace_back(base::fail(std::move(error))); }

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
    if (answers_.empty()) return std::vector<std::filesystem::path>();
    base::Result<std::vector<std::filesystem::path>> next_answer = std::move(answers_.front());
    answers_.pop_front();
    return next_answer;
  }

  base::Result<std::optional<std::filesystem::path>> single(platform::DialogKind kind, const platform::DialogRequest& r) {
    auto paths = next(kind, r);
    if (!paths.ok()) return base::fail(paths.error());
    if (paths->empty()) return std::optional<std::filesystem::path>();
    return std::optional<std::filesystem::path>(paths->front());
  }

  std::deque<base::Result<std::vector<std::filesystem::path>>> answers_;
  std::vector<Asked> asked_;
};

}  // namespace test_support
