#include "attachments/attachments.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fmt/format.h>

#include "nsf/body.hpp"
#include "nsf/database.hpp"
#include "nsf/debug.hpp"
#include "platform/file_descriptor.hpp"
#include "shared/format.hpp"
#include "shared/sniff.hpp"
#include "shared/text.hpp"

namespace attachments {

bool ends_with_any(std::string_view text, std::span<const std::string_view> endings) {
  return std::any_of(endings.begin(), endings.end(),
                     [&](std::string_view ending) { return text.ends_with(ending); });
}

std::optional<std::string> extract_lowercase_extension(std::string_view name) {
  while (!name.empty() && (name.back() == '/' || name.back() == '\\')) name.remove_suffix(1);
  const std::size_t separator = name.find_last_of("/\\");
  const std::string_view component = separator == std::string_view::npos ? name : name.substr(separator + 1);
  if (component.empty() || component == "..") return std::nullopt;
  const std::size_t dot = component.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return shared::ascii_lower(component.substr(dot + 1));
}

bool matches_declared_extension(std::string_view kind, std::string_view extension) {
  auto one_of = [&](std::initializer_list<std::string_view> fits) {
    return std::find(fits.begin(), fits.end(), extension) != fits.end();
  };
  if (kind == "gz") return one_of({"gz", "tgz"});
  if (kind == "ole2") return one_of({"db", "doc", "xls", "ppt", "msg", "vsd"});
  if (kind == "jpg") return one_of({"jpg", "jpe", "jpeg"});
  if (kind == "tif") return one_of({"tif", "tiff"});
  if (kind == "zip") return one_of({"zip", "odt", "ods", "odp", "jar", "docx", "xlsx", "pptx", "epub"});
  return kind == extension;
}

// ---------------------------------------------------------------------------------------------

std::optional<std::string_view> canonical_content_kind(std::string_view text) {
  static constexpr std::array<std::string_view, 14> kinds = {"png", "jpg", "gif", "bmp", "tif", "pdf", "zip",
                                                             "ole2", "exe", "elf", "rtf", "rar", "7z",  "gz"};
  for (std::string_view kind : kinds) {
    if (kind == text) return kind;
  }
  return std::nullopt;
}

bool is_name_only(const StoredAttachment& row) { return row.size == 0; }

bool is_extension_mismatch(const StoredAttachment& row) {
  if (!row.sniffed) return false;
  const std::optional<std::string> extension = extract_lowercase_extension(row.name);
  return extension && !matches_declared_extension(*row.sniffed, *extension);
}

// ---------------------------------------------------------------------------------------------

void run_attachment_inventory_worker(AttachmentScanJob job) {
  try {
    const std::span<const std::uint8_t> evidence =
        job.evidence ? job.evidence->bytes() : std::span<const std::uint8_t>();
    nsf::NsfResult<nsf::Database> db = nsf::open_database(evidence);
    if (!db) {
      job.ends.sender.send(AttachmentScanFailed{"reopen NSF: " + nsf::debug_text(db.error())});
      return;
    }
    const std::vector<nsf::NoteHeader>& notes = *job.notes;
    AttachmentScanFinished finished;
    const std::uint64_t notes_total = notes.size();
    for (const nsf::NoteHeader& note : notes) {
      if (job.ends.cancel->load(std::memory_order_relaxed)) {
        finished.cancelled = true;
        break;
      }
      if (std::optional<nsf::NoteBody> body = nsf::read_note_body(*db, note)) {
        for (std::size_t i = 0; i < body->attachments.size(); ++i) {
          nsf::BodyAttachment& entry = body->attachments[i];
          StoredAttachment row;
          row.note_index = finished.notes_scanned;
          row.rrv = note.note_id;
          row.index_in_note = i;
          row.name = std::move(entry.name);
          row.size = entry.bytes.size();
          if (row.size > 0) {
            row.sha256 = shared::format_sha256_hex(shared::sha256(entry.bytes));
            row.sniffed = shared::sniff_content_kind(entry.bytes);
          }
          row.kind = entry.is_file ? AttachmentKind::File : AttachmentKind::Image;
          finished.total_bytes += row.size;
          finished.rows.push_back(std::move(row));
        }
      }
      ++finished.notes_scanned;
      if (finished.notes_scanned % kProgressEveryNotes == 0) {
        if (!job.ends.sender.send(AttachmentScanProgress{finished.notes_scanned, notes_total, finished.rows.size()})) {
          return;  // nobody is listening any more
        }
      }
    }
    job.ends.sender.send(std::move(finished));
  } catch (const std::exception& e) {
    job.ends.sender.send(AttachmentScanFailed{std::string("attachment inventory failed: ") + e.what()});
  } catch (...) {
    job.ends.sender.send(AttachmentScanFailed{"attachment inventory failed"});
  }
}

// ---------------------------------------------------------------------------------------------

namespace {

constexpr std::array<const char*, 8> kRowKeys = {"note_index", "rrv", "index_in_note", "name",
                                                 "size",       "sha256", "kind",       "sniffed"};

bool is_lower_sha256_hex(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

base::Result<StoredAttachment> row_from_values(const std::array<const shared::Json*, 8>& values) {
  for (std::size_t i = 0; i < 4; ++i) {
    if (i == 3) continue;
    if (!values[i]->is_number_unsigned()) return base::fail(fmt::format("{} is not an unsigned number", kRowKeys[i]));
  }
  if (!values[4]->is_number_unsigned()) return base::fail("size is not an unsigned number");
  if (!values[3]->is_string() || !values[5]->is_string() || !values[6]->is_string()) {
    return base::fail("a text field is not a string");
  }
  StoredAttachment row;
  row.note_index = values[0]->get<std::uint64_t>();
  const std::uint64_t rrv = values[1]->get<std::uint64_t>();
  if (rrv > 0xFFFFFFFFu) return base::fail("rrv does not fit 32 bits");
  row.rrv = static_cast<std::uint32_t>(rrv);
  row.index_in_note = values[2]->get<std::uint64_t>();
  row.name = values[3]->get<std::string>();
  row.size = values[4]->get<std::uint64_t>();
  row.sha256 = values[5]->get<std::string>();
  const std::string kind = values[6]->get<std::string>();
  if (kind == "File") {
    row.kind = AttachmentKind::File;
  } else if (kind == "Image") {
    row.kind = AttachmentKind::Image;
  } else {
    return base::fail("unknown kind " + kind);
  }
  if (values[7] != nullptr && !values[7]->is_null()) {
    if (!values[7]->is_string()) return base::fail("sniffed is not a string");
    row.sniffed = canonical_content_kind(values[7]->get<std::string>());
    if (!row.sniffed) return base::fail("unknown content kind " + values[7]->get<std::string>());
  }
  // A row either has content with its digest or names a file without bytes.
  if (row.size == 0 ? (!row.sha256.empty() || row.sniffed) : !is_lower_sha256_hex(row.sha256)) {
    return base::fail("size and sha256 disagree");
  }
  return row;
}

base::Result<StoredAttachment> row_from_json(const shared::Json& json) {
  std::array<const shared::Json*, 8> values{};
  if (json.is_array()) {
    if (json.size() != values.size()) return base::fail("a row array does not hold eight values");
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = &json[i];
  } else if (json.is_object()) {
    for (std::size_t i = 0; i < values.size(); ++i) {
      const auto it = json.find(kRowKeys[i]);
      if (it == json.end()) {
        if (i != 7) return base::fail(std::string("a row lacks ") + kRowKeys[i]);
        continue;
      }
      values[i] = &*it;
    }
  } else {
    return base::fail("a row is neither an object nor an array");
  }
  return row_from_values(values);
}

}  // namespace

shared::Json attachment_records_json(const std::vector<StoredAttachment>& rows) {
  shared::Json records = shared::Json::array();
  for (const StoredAttachment& row : rows) {
    shared::Json record = shared::Json::object();
    record["note_index"] = row.note_index;
    record["rrv"] = row.rrv;
    record["index_in_note"] = row.index_in_note;
    record["name"] = row.name;
    record["size"] = row.size;
    record["sha256"] = row.sha256;
    record["kind"] = row.kind == AttachmentKind::File ? "File" : "Image";
    record["sniffed"] = row.sniffed ? shared::Json(std::string(*row.sniffed)) : shared::Json(nullptr);
    records.push_back(std::move(record));
  }
  return records;
}

base::Result<CachedInventory> read_attachment_rows_json(const shared::Json& payload,
                                                        std::span<const nsf::NoteHeader> notes) {
  if (!payload.is_array() || payload.size() != 2 || !payload[0].is_array() || !payload[1].is_number_unsigned()) {
    return base::fail("the payload is not [rows, total_bytes]");
  }
  CachedInventory inventory;
  inventory.total_bytes = payload[1].get<std::uint64_t>();
  inventory.rows.reserve(payload[0].size());
  for (const shared::Json& record : payload[0]) {
    base::Result<StoredAttachment> row = row_from_json(record);
    if (!row) return base::fail(row.error());
    if (row->note_index >= notes.size() || notes[row->note_index].note_id != row->rrv) {
      return base::fail("a row names a note this evidence does not hold");
    }
    inventory.rows.push_back(std::move(*row));
  }
  return inventory;
}

// ---------------------------------------------------------------------------------------------

bool has_image_file_extension(std::string_view name) {
  static constexpr std::array<std::string_view, 9> endings = {".png", ".jpg", ".jpeg", ".gif", ".bmp",
                                                              ".tif", ".tiff", ".webp", ".heic"};
  return ends_with_any(shared::ascii_lower(name), endings);
}

base::Result<std::vector<std::uint8_t>> read_attachment_bytes(std::span<const std::uint8_t> evidence,
                                                              std::span<const nsf::NoteHeader> notes,
                                                              const StoredAttachment& row) {
  nsf::NsfResult<nsf::Database> db = nsf::open_database(evidence);
  if (!db) return base::fail("reopen NSF: " + nsf::debug_text(db.error()));
  return read_attachment_bytes(*db, notes, row);
}

base::Result<std::vector<std::uint8_t>> read_attachment_bytes(const nsf::Database& db,
                                                              std::span<const nsf::NoteHeader> notes,
                                                              const StoredAttachment& row) {
  if (row.note_index >= notes.size()) return base::fail("attachment points outside the note list");
  std::optional<nsf::NoteBody> body = nsf::read_note_body(db, notes[row.note_index]);
  if (!body) return base::fail(fmt::format("note 0x{:08X} has no non-summary content", row.rrv));
  if (row.index_in_note >= body->attachments.size()) {
    return base::fail("attachment index no longer present in the note");
  }
  return std::move(body->attachments[row.index_in_note].bytes);
}

std::string clean_attachment_name(std::string_view name) {
  std::string replaced;
  replaced.reserve(name.size());
  for (char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    const bool forbidden = byte < 0x20 || std::string_view("\"*/:<>?\\|").find(c) != std::string_view::npos;
    replaced += forbidden ? '_' : c;
  }
  // White space and full stops are taken off both ends until neither is left there, so that
  // " . hidden . " becomes "hidden".
  std::string_view cleaned = replaced;
  while (true) {
    const std::string_view trimmed = shared::trim_unicode_white_space(cleaned);
    const std::size_t first = trimmed.find_first_not_of('.');
    if (first == std::string_view::npos) return "attachment";
    const std::string_view stripped = trimmed.substr(first, trimmed.find_last_not_of('.') - first + 1);
    if (stripped == cleaned) break;
    cleaned = stripped;
  }
  return std::string(cleaned);
}

namespace {

// The longest prefix of `text` of at most `max_bytes` bytes that ends on a character boundary.
std::string_view whole_characters(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace

std::string make_attachment_file_name(const StoredAttachment& row) {
  const std::string prefix = fmt::format("{:08X}_{}_", row.rrv, row.index_in_note);
  const std::string cleaned = clean_attachment_name(row.name);
  if (prefix.size() + cleaned.size() <= kMaxFileNameBytes) return prefix + cleaned;
  // Too long for a file name: keep the extension (when it is short enough to keep) and as many
  // whole characters of the stem as fit before it.
  std::string_view stem = cleaned;
  std::string_view extension;
  const std::size_t dot = cleaned.rfind('.');
  if (dot != std::string::npos && dot > 0 && cleaned.size() - dot <= 32) {
    stem = std::string_view(cleaned).substr(0, dot);
    extension = std::string_view(cleaned).substr(dot);
  }
  const std::size_t room = kMaxFileNameBytes - prefix.size() - extension.size();
  return prefix + std::string(whole_characters(stem, room)) + std::string(extension);
}

std::string format_hex_dump(std::span<const std::uint8_t> bytes) {
  const std::size_t shown = std::min<std::size_t>(bytes.size(), 256);
  std::string out;
  for (std::size_t line = 0; line < shown; line += 16) {
    const std::size_t count = std::min<std::size_t>(16, shown - line);
    out += fmt::format("{:08X}  ", line);
    for (std::size_t i = 0; i < 16; ++i) out += i < count ? fmt::format("{:02X} ", bytes[line + i]) : "   ";
    out += ' ';
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint8_t b = bytes[line + i];
      out += b >= 0x20 && b <= 0x7E ? static_cast<char>(b) : '.';
    }
    out += '\n';
  }
  return out;
}

std::vector<std::string> extract_printable_strings(std::span<const std::uint8_t> bytes) {
  constexpr std::size_t kMinRun = 6, kMaxStrings = 40;
  std::vector<std::string> strings;
  std::string run;
  for (std::uint8_t b : bytes) {
    if (b >= 0x20 && b <= 0x7E) {
      run += static_cast<char>(b);
      continue;
    }
    if (run.size() >= kMinRun) {
      strings.push_back(std::move(run));
      if (strings.size() == kMaxStrings) return strings;
    }
    run.clear();
  }
  if (run.size() >= kMinRun) strings.push_back(std::move(run));
  return strings;
}

std::string format_attachment_size(std::uint64_t bytes) {
  if (bytes < 1024) return fmt::format("{} B", bytes);
  static constexpr std::array<const char*, 3> units = {"KB", "MB", "GB"};
  double value = static_cast<double>(bytes) / 1024.0;
  std::size_t unit = 0;
  while (value >= 1024.0 && unit + 1 < units.size()) {
    value /= 1024.0;
    ++unit;
  }
  return fmt::format("{:.1f} {}", value, units[unit]);
}

double shannon_entropy(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return 0;
  std::array<std::uint64_t, 256> counts{};
  for (std::uint8_t b : bytes) ++counts[b];
  double entropy = 0;
  const double total = static_cast<double>(bytes.size());
  for (std::uint64_t count : counts) {
    if (count == 0) continue;
    const double p = static_cast<double>(count) / total;
    entropy -= p * std::log2(p);
  }
  return entropy == 0 ? 0.0 : entropy;  // never "-0.00"
}

std::vector<std::size_t> list_attachment_rows(std::span<const StoredAttachment> rows, bool mismatches_only,
                                              std::string_view filter) {
  std::vector<std::size_t> listed;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (mismatches_only && !is_extension_mismatch(rows[i])) continue;
    if (!filter.empty() && shared::ascii_lower(rows[i].name).find(filter) == std::string::npos) continue;
    listed.push_back(i);
  }
  return listed;
}

std::string normalise_filter(std::string_view typed) {
  return shared::ascii_lower(shared::trim_unicode_white_space(typed));
}

// ---------------------------------------------------------------------------------------------

base::Status<> write_saved_file(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                                const SaveGuard& guard, FlushMode flush) {
  if (guard.evidence_path) {
    struct stat evidence_stat {}, target_stat {};
    if (::stat(guard.evidence_path->c_str(), &evidence_stat) == 0 && ::stat(target.c_str(), &target_stat) == 0 &&
        evidence_stat.st_dev == target_stat.st_dev && evidence_stat.st_ino == target_stat.st_ino) {
      return base::fail("the target is the evidence file itself, which is never written");
    }
  }
  platform::UniqueFd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd.valid()) return base::fail(platform::errno_text(errno));
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!platform::write_all(fd.get(), text)) return base::fail(platform::errno_text(errno));
  if (flush == FlushMode::File && ::fsync(fd.get()) != 0) return base::fail(platform::errno_text(errno));
  if (::close(fd.release()) != 0) return base::fail(platform::errno_text(errno));
  return base::Done{};
}

SaveAllOutcome save_all_listed(std::span<const std::uint8_t> evidence, std::span<const nsf::NoteHeader> notes,
                               std::span<const StoredAttachment> rows, std::span<const std::size_t> listed,
                               const std::filesystem::path& folder, const SaveGuard& guard) {
  SaveAllOutcome outcome;
  auto stop = [&](std::string text) {
    outcome.is_error = true;
    outcome.text = outcome.written.empty()
                       ? std::move(text)
                       : fmt::format("{} ({} files were written before this and are recorded)", text,
                                     outcome.written.size());
    return outcome;
  };
  std::string manifest = "rrv,index,filename,sha256,bytes,declared_ext,sniffed,mismatch\n";
  std::uint64_t name_only = 0;
  std::optional<nsf::Database> db;  // opened at the first row with content
  for (std::size_t index : listed) {
    if (index >= rows.size()) continue;
    const StoredAttachment& row = rows[index];
    const std::string extension = extract_lowercase_extension(row.name).value_or("");
    if (is_name_only(row)) {
      manifest += fmt::format("0x{:08X},{},{},,0,{},,name-only\n", row.rrv, row.index_in_note,
                              shared::escape_csv_field(row.name), extension);
      ++name_only;
      continue;
    }
    if (!db) {
      nsf::NsfResult<nsf::Database> opened = nsf::open_database(evidence);
      if (!opened) return stop("reopen NSF: " + nsf::debug_text(opened.error()));
      db.emplace(std::move(*opened));
    }
    base::Result<std::vector<std::uint8_t>> bytes = read_attachment_bytes(*db, notes, row);
    if (!bytes) return stop(bytes.error());
    // The manifest vouches for what is written: hash those bytes and refuse to vouch for bytes that
    // differ from the inventory's.
    const std::string digest = shared::format_sha256_hex(shared::sha256(*bytes));
    if (digest != row.sha256) {
      return stop(fmt::format("0x{:08X} #{}: the bytes read back hash to {}, not to the inventory's {}", row.rrv,
                              row.index_in_note, digest, row.sha256));
    }
    const std::string file_name = make_attachment_file_name(row);
    const std::filesystem::path target = folder / file_name;
    if (auto written = write_saved_file(target, *bytes, guard, FlushMode::Later); !written) {
      return stop(fmt::format("write {}: {}", shared::path_to_utf8(target), written.error()));
    }
    outcome.written.push_back(target);
    manifest += fmt::format("0x{:08X},{},{},{},{},{},{},{}\n", row.rrv, row.index_in_note,
                            shared::escape_csv_field(file_name), digest, bytes->size(), extension,
                            row.sniffed.value_or(""), is_extension_mismatch(row) ? "yes" : "no");
  }
  // The files reach the disk before the manifest that vouches for them: one sync of their file
  // system instead of one per file.
  if (!outcome.written.empty()) {
    platform::UniqueFd folder_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder_fd.valid() || ::syncfs(folder_fd.get()) != 0) {
      return stop(fmt::format("write {}: {}", shared::path_to_utf8(folder), platform::errno_text(errno)));
    }
  }
  const std::filesystem::path manifest_path = folder / kManifestName;
  const auto manifest_bytes =
      std::span(reinterpret_cast<const std::uint8_t*>(manifest.data()), manifest.size());
  if (auto written = write_saved_file(manifest_path, manifest_bytes, guard, FlushMode::File); !written) {
    return stop("write manifest: " + written.error());
  }
  const std::size_t files = outcome.written.size();
  outcome.written.push_back(manifest_path);
  outcome.text = fmt::format("Saved {} files ({} name-only skipped). Manifest: {}", files, name_only,
                             shared::path_to_utf8(manifest_path));
  return outcome;
}

}  // namespace attachments
