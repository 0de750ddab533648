#include "pst/write_pst_file.hpp"

#include "pst/diagnostics.hpp"
#include "pst/writer/property_context.hpp"
#include "pst/writer/store.hpp"

namespace pst {
namespace {

// Encodes the code points of `text` (U+FFFD in place of invalid sequences) back to UTF-8.
std::string valid_utf8(std::string_view text) {
  std::string out;
  for (const char32_t c : decode_utf8(text)) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace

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
  return valid_utf8(stem);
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
