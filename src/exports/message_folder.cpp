/*
 * Exports a set of notes as MSG or EML files into a new or empty folder, together with a manifest.
 * The folder is checked and the database opened before any note is touched; then messages are
 * built, written and listed one at a time. A note that fails is put aside and the loop goes on, so
 * one bad note does not end the export. The manifest and the custody records wait until after the
 * loop, when the counts are final.
 */
#include "exports/message_folder.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "custody/custody_action.hpp"
#include "exports/fidelity.hpp"
#include "exports/msg.hpp"
#include "nsf/body.hpp"
#include "nsf/debug.hpp"
#include "shared/file_io.hpp"
#include "platform/file_descriptor.hpp"
#include "shared/text.hpp"

namespace exports {
namespace {

namespace fs = std::filesystem;

// Holds a note that failed, or one gap in a note that was written; in the second use a note can
// have several entries.
struct NoteFailure {
  std::string rrv;
  std::string text;
};

// Nothing is copied, so the bytes must outlive the returned view.
std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// An attachment name from the evidence, made safe for one unquoted manifest field.
std::string manifest_attachment_name(std::string_view name) {
  // One byte replaces one byte, so "a,b.pdf" becomes "a_b.pdf"; multi-byte UTF-8 characters
  // contain no ASCII bytes and stay whole.
  std::string out(name);
  std::replace_if(out.begin(), out.end(), [](char c) { return c == ',' || c == '"' || c == '\r' || c == '\n'; }, '_');
  return out;
}

base::Status<std::string> prepare_folder(const fs::path& folder) {
  const std::string shown = shared::path_to_utf8(folder);
  std::error_code ec;
  // A failed status query takes the same way as a missing folder, so create_directories decides
  // and supplies the error text.
  if (const fs::file_status status = fs::status(folder, ec); ec || !fs::exists(status)) {
    std::error_code created;
    fs::create_directories(folder, created);
    if (created) return base::fail(fmt::format("create {}: {}", shown, created.message()));
    return base::Done{};
  }
  fs::directory_iterator listing(folder, ec);
  if (ec) return base::fail(fmt::format("read {}: {}", shown, ec.message()));
  // A new iterator that already equals the end iterator means an empty folder, which is accepted.
  if (listing != fs::directory_iterator()) {
    return base::fail(fmt::format("{} already exists and is not empty. Choose a name that does not exist yet, so the "
                                  "folder holds one export and one manifest.",
                                  shown));
  }
  return base::Done{};
}

}  // namespace

// Sequence 7 and note 0x8FA with "eml" give "00007-000008FA.eml". The zero padding makes names
// sort in export order up to 99999; larger numbers are not cut.
std::string message_file_name(std::uint64_t sequence, std::uint32_t note_id, std::string_view extension) {
  return fmt::format("{:05}-{:08X}.{}", sequence, note_id, extension);
}

base::Status<std::string> write_message_file(const fs::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return base::fail(platform::errno_text(errno));
  std::size_t done = 0;
  // write may take fewer bytes than asked, so each pass continues at the first unwritten byte; an
  // interrupted call repeats the same range.
  while (done < bytes.size()) {
    const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      // The text is taken before close, which could change errno.
      const std::string error = platform::errno_text(errno);
      ::close(fd);
      return base::fail(error);
    }
    done += static_cast<std::size_t>(wrote);
  }
  // Some file systems report a failed write only at close, so its result counts too.
  if (::close(fd) != 0) return base::fail(platform::errno_text(errno));
  return base::Done{};
}

MessageFolderExport export_message_folder(const MessageFolderInput& input) {
  MessageFolderExport out;
  const bool msg = input.format == ExportFormat::Msg;
  if (auto prepared = prepare_folder(input.folder); !prepared.ok()) {
    out.outcome = base::fail(prepared.error());
    return out;
  }
  // The headers in scope must belong to this same file, because their bodies are read through this
  // handle.
  nsf::NsfResult<nsf::Database> db = nsf::open_database(input.evidence);
  if (!db) {
    out.outcome = base::fail("reopen NSF: " + nsf::debug_text(db.error()));
    return out;
  }

  std::string rows;
  std::vector<NoteFailure> failures;
  std::vector<NoteFailure> partials;
  for (const nsf::NoteHeader* note : input.scope) {
    // Notes without the document bit count as skipped, not as failed.
    if ((note->note_class & 0x0001) == 0) {
      ++out.skipped;
      continue;
    }
    // A deletion stub keeps the document bit of the note it replaced but holds no message.
    if (nsf::is_deletion_stub(*note, db->ods())) {
      ++out.deletion_stubs_skipped;
      continue;
    }
    const std::string rrv = fmt::format("0x{:08X}", note->note_id);
    // The number follows the messages written, so a failed note uses none up: after three
    // successes the next note gets 00004, and if it fails the one after it gets 00004 too.
    const std::string name = message_file_name(out.written + 1, note->note_id, msg ? "msg" : "eml");
    // An empty result does not fail the note: it is handed on to the message builder, and the
    // attachment rows are left out.
    const std::optional<nsf::NoteBody> body = nsf::read_note_body(*db, *note);
    std::vector<std::string> incomplete;
    std::string message;
    if (msg) {
      base::Result<MsgFile, std::string> built =
          build_msg_file(*db, *note, input.naming, body, format_message_id(*note), input.msg_stream_fault);
      if (!built.ok()) {
        failures.push_back({rrv, built.error()});
        continue;
      }
      // Held back until the file is written and read again, so a note that fails later is not also
      // listed as partial.
      incomplete = std::move(built->failures);
      if (auto wrote = input.write_file(input.folder / name, as_text(built->bytes)); !wrote.ok()) {
        failures.push_back({rrv, "create cfb: " + wrote.error()});
        continue;
      }
      // The manifest hashes the file as it lies on disk.
      base::Result<std::string> read = shared::read_whole_file(input.folder / name, built->bytes.size());
      if (!read.ok()) {
        failures.push_back({rrv, "wrote but could not re-read: " + read.error()});
        continue;
      }
      message = std::move(read).value();
    } else {
      message = build_eml_message(*db, *note, input.naming, body, input.facts);
      if (auto wrote = input.write_file(input.folder / name, message); !wrote.ok()) {
        failures.push_back({rrv, wrote.error()});
        continue;
      }
    }
    // Reached only once the message is on disk, so failed notes get no row.
    rows += manifest_row("message", name, shared::text_bytes(message));
    ++out.manifest_entries;
    if (body) {
      for (const nsf::BodyAttachment& attachment : body->attachments) {
        if (attachment.bytes.empty()) continue;
        // The name takes the form "00007-000008FA.eml/a_b.pdf": the attachment lies inside the
        // message and is not a file of its own.
        rows += manifest_row("attachment", name + "/" + manifest_attachment_name(attachment.name), attachment.bytes);
        ++out.manifest_entries;
      }
    }
    // An attachment that could not be read leaves the message incomplete.
    for (std::string& text : incomplete) partials.push_back({rrv, std::move(text)});
    for (std::string& text : unread_attachment_texts(body)) partials.push_back({rrv, std::move(text)});
    ++out.written;
  }

  out.failed = failures.size();
  out.partial = partials.size();
  // The first cause that applies is reported: failures, then deletion stubs, then non-document
  // notes, then an empty scope. Two stubs and three non-document notes are reported as 5 notes.
  if (out.written == 0) {
    if (!failures.empty()) {
      out.outcome = base::fail(fmt::format("nothing was written: all {} document notes failed. First: {}",
                                           failures.size(), failures.front().text));
    } else if (out.deletion_stubs_skipped != 0) {
      out.outcome = base::fail(fmt::format(
          "nothing was written: the {} notes in the view are {} deletion stubs and {} non-document notes, none of "
          "which has a message form. The JSONL export carries every note.",
          out.deletion_stubs_skipped + out.skipped, out.deletion_stubs_skipped, out.skipped));
    } else if (out.skipped != 0) {
      out.outcome = base::fail(fmt::format(
          "nothing was written: all {} notes in the view are non-document notes, which have no message form. Filter "
          "to documents, or use the JSONL export, which carries every note.",
          out.skipped));
    } else {
      out.outcome = base::fail(std::string("the current view has no notes to export"));
    }
    return out;
  }

  // Shared by the failing and the successful manifest path, so both record the same entries.
  const auto record_notes = [&] {
    for (const NoteFailure& failure : failures) {
      input.record(custody::action::EXPORT_MESSAGE_FAILED, failure.rrv, failure.text);
    }
    for (const NoteFailure& partial : partials) {
      input.record(custody::action::EXPORT_MESSAGE_PARTIAL, partial.rrv, partial.text);
    }
  };
  // The rows were gathered separately because the statements, the stub count and the column line
  // must come before them.
  std::string block = list_not_carried_statements(msg ? ConversionTarget::Msg : ConversionTarget::Eml);
  if (out.deletion_stubs_skipped != 0) block += fmt::format("# deletion_stubs_skipped,{}\n", out.deletion_stubs_skipped);
  block += "category,artifact,sha256,bytes\n";
  block += rows;
  const std::string header = make_manifest_header(input.header, input.facts.source_sha256, out.written);
  if (auto wrote = write_manifest_file(input.manifest, header, block); !wrote.ok()) {
    // The notes that failed are recorded even so: the files on disk do not show them.
    record_notes();
    out.outcome = base::fail(
        fmt::format("{} files were written but the manifest could not be: {}", out.written, wrote.error()));
    return out;
  }
  record_notes();

  // Zero counts are left out, as in "3 EML files, 1 FAILED"; failed notes do not turn the outcome
  // into an error once something was written.
  std::string text = fmt::format("{} {} files", out.written, msg ? "MSG" : "EML");
  if (out.skipped != 0) text += fmt::format(", {} non-document notes skipped (no message form)", out.skipped);
  if (out.deletion_stubs_skipped != 0) text += fmt::format(", {} deletion stubs skipped", out.deletion_stubs_skipped);
  if (!partials.empty()) text += fmt::format(", {} written incompletely", partials.size());
  if (!failures.empty()) text += fmt::format(", {} FAILED", failures.size());
  out.outcome = std::move(text);
  return out;
}

}  // namespace exports
