#include "pst/write_pst_file.hpp"

#include "base/utf8.hpp"
#include "pst/diagnostics.hpp"
#include "pst/ndb/read_write.hpp"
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

IoResult<PstWriter> create_pst_writer(const std::filesystem::path& path) {
  auto sink = create_buffered_file_writer(path);
  if (!sink.ok()) return base::fail(sink.take_error());
  PstWriter writer;
  writer.output_ = std::make_unique<PstOutput>(path, std::move(*sink));
  return writer;
}

IoStatus write_pst_file(PstWriter writer) {
  if (!writer.output_) return base::fail(invalid_data("the writer is not bound to a file"));
  PstOutput& output = *writer.output_;
  if (!writer.store_display_name) writer.store_display_name = store_name_from_path(output.path);

  auto nodes = template_nodes(writer.store_display_name);
  if (!nodes.ok()) return base::fail(nodes.take_error());
  if (auto r = build_folder_and_message_nodes(writer, *nodes); !r.ok()) return r;
  writer.messages.clear();
  auto size = finish_store(output.assembly, std::move(*nodes), StoreImageOptions{writer.unique, CryptMethod::Permute},
                           *output.sink);
  if (!size.ok()) return base::fail(size.take_error());
  output.sink.reset();  // closes the file; the transaction reopens it

  auto file = open_pst_file(output.path);
  if (!file.ok()) return base::fail(file.take_error());
  if (auto r = (*file)->begin_write(); !r.ok()) return r;
  PstFileLock lock(**file);
  auto finished = lock.flush();
  // The releasing flush writes the header and density list again; its failure is reported too.
  auto released = lock.release();
  if (!finished.ok()) return finished;
  if (released.ok()) output.completed = true;
  return released;
}

}  // namespace pst
