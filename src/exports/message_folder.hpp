#pragma once
// One message file per document note, into a folder that must be new or empty, with the SHA-256
// manifest beside the folder. A note that cannot be written does not stop the export: it is counted,
// reported in the outcome and recorded in the custody log one by one once the manifest is written.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "exports/docs.hpp"
#include "exports/eml.hpp"
#include "exports/msg.hpp"

namespace exports {

// "{sequence, at least five digits}-{note id, 8 upper-case hex digits}.{extension}".
std::string message_file_name(std::uint64_t sequence, std::uint32_t note_id, std::string_view extension);

// Writes one message file (created or truncated); the error is the system's text.
using MessageFileWriter = std::function<base::Status<std::string>(const std::filesystem::path&, std::string_view)>;

base::Status<std::string> write_message_file(const std::filesystem::path& path, std::string_view bytes);

struct MessageFolderInput {
  std::span<const std::uint8_t> evidence;
  const Scope& scope;
  ItemNaming naming;
  ExportFormat format = ExportFormat::Eml;
  std::filesystem::path folder;
  std::filesystem::path manifest;
  ManifestHeaderValues header;
  SourceFacts facts;  // the evidence SHA-256 also heads the manifest
  // Appends one custody entry (action, target, detail), stamped when appended.
  std::function<void(std::string_view, std::string_view, std::string_view)> record;
  MessageFileWriter write_file = write_message_file;
  StreamFault msg_stream_fault;  // none in a real run
};

struct MessageFolderExport {
  base::Result<std::string, std::string> outcome = base::fail(std::string());  // the success text
  std::uint64_t written = 0;
  std::uint64_t skipped = 0;  // non-document notes
  std::uint64_t deletion_stubs_skipped = 0;
  std::uint64_t failed = 0;
  std::uint64_t partial = 0;  // failure texts of files written incompletely
  std::uint64_t manifest_entries = 0;
};

MessageFolderExport export_message_folder(const MessageFolderInput& input);

}  // namespace exports
