#include "pst/write_pst_file.hpp"

#include "base/utf8.hpp"
#include "pst/diagnostics.hpp"
#include "pst/writer/store.hpp"

namespace pst {

IoStatus PstFileLock::flush() {
  const DiagnosticSpan span(DiagnosticLevel::Info, "flush");
  auto finished = file_->finish_write();
  if (!finished.ok()) {
    emit_diagnostic({DiagnosticKind::Event, DiagnosticLevel::Error, "PstFinishWriteFailed",
                     "PstFileLock::finish_write failed", {{"err", finished.error().text}}});
  }
  return finished;
}

IoStatus PstFileLock::release() {
  if (file_ == nullptr) return base::Done{};
  const DiagnosticSpan span(DiagnosticLevel::Info, "drop");
  auto flushed = flush();
  file_ = nullptr;
  if (!flushed.ok()) {
    emit_diagnostic({DiagnosticKind::Event, DiagnosticLevel::Error, "PstFileLockGuardFlushFailed",
                     "Writing to the PST file failed", {{"err", flushed.error().text}}});
  }
  return flushed;
}

PstFileLock::~PstFileLock() { (void)release(); }

std::optional<std::string> store_name_from_path(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  const auto dot = name.rfind('.');
  const std::string stem = (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
  return base::utf8_lossy(stem);
}

IoStatus write_pst_file(PstWriter writer, const std::filesystem::path& path) {
  if (!writer.store_display_name) writer.store_display_name = store_name_from_path(path);
  auto bytes = serialize_pst_store(std::move(writer));
  if (!bytes.ok()) return base::fail(bytes.take_error());
  if (auto r = write_new_file(path, *bytes); !r.ok()) return r;
  bytes->clear();
  bytes->shrink_to_fit();

  auto file = open_pst_file(path);
  if (!file.ok()) return base::fail(file.take_error());
  if (auto r = (*file)->begin_write(); !r.ok()) return r;
  PstFileLock lock(**file);
  auto finished = lock.flush();
  // The releasing flush writes the header and density list again; its failure is reported too.
  auto released = lock.release();
  if (!finished.ok()) return finished;
  return released;
}

}  // namespace pst
