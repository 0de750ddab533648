#include "exports/docs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <new>
#include <nlohmann/json.hpp>
#include <set>

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/utf8.hpp"
#include "correspondence/comm_map.hpp"
#include "custody/custody_action.hpp"
#include "custody/tool_identity.hpp"
#include "exports/fidelity.hpp"
#include "exports/message_folder.hpp"
#include "exports/message_class.hpp"
#include "exports/rich_text_html.hpp"
#include "notes/header_auth.hpp"
#include "nsf/body.hpp"
#include "nsf/debug.hpp"
#include "nsf/item.hpp"
#include "platform/file_descriptor.hpp"
#include "pst/write_pst_file.hpp"
#include "shared/format.hpp"
#include "shared/text.hpp"
#include "shared/utc_time.hpp"

namespace exports {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRowsHeader = "category,artifact,sha256,bytes\n";
constexpr std::string_view kNoNotes = "the current view has no notes to export";
constexpr std::string_view kNoDocuments = "the current view has no document notes to export";
constexpr std::string_view kUnrecoveredFolder = "Unfiled (Notes folder membership not recovered)";
constexpr std::string_view kEvidenceTarget = "the chosen file is the evidence file; nothing was written";
constexpr std::uint8_t kUnknownKind = 14;

// Text the evidence or the file system supplies, made safe for one manifest comment line.
std::string single_line(std::string_view text) {
  std::string out(text);
  std::replace_if(out.begin(), out.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  return out;
}

std::string rrv_text(std::uint32_t note_id) { return fmt::format("0x{:08X}", note_id); }


base::Result<nsf::Database, std::string> reopen(std::span<const std::uint8_t> evidence) {
  nsf::NsfResult<nsf::Database> db = nsf::open_database(evidence);
  if (!db) return base::fail("reopen NSF: " + nsf::debug_text(db.error()));
  return std::move(*db);
}

// The part of a file name after its last "." when that "." does not begin the name.
std::optional<std::string> name_extension(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

bool same_file(const fs::path& a, const std::optional<fs::path>& b) {
  std::error_code ec;
  return b && fs::equivalent(a, *b, ec);
}

// ---- Writing the JSON Lines output as it is made ----

// The file-creation mask, read without changing it (umask() would, for every thread at once).
mode_t process_umask() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("Umask:")) return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
  }
  return 022;
}

// A file written under a temporary name beside its target and renamed over it once complete, so a
// failed run never leaves a partial export under the chosen name.
class StagedFile {
 public:
  static base::Result<StagedFile, std::string> create(const fs::path& target) {
    std::string pattern = target.string() + ".XXXXXX.tmp";
    const int fd = ::mkstemps(pattern.data(), 4);
    if (fd < 0) return base::fail(platform::errno_text(errno));
    // The export gets the permissions of any file the examiner creates, not the private ones of a
    // temporary file.
    ::fchmod(fd, 0666 & ~process_umask());
    return StagedFile(target, fs::path(pattern), fd);
  }
  StagedFile(StagedFile&& other) noexcept
      : target_(std::move(other.target_)), staged_(std::move(other.staged_)), fd_(std::exchange(other.fd_, -1)),
        buffer_(std::move(other.buffer_)), error_(other.error_) {}
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  StagedFile& operator=(StagedFile&&) = delete;
  ~StagedFile() { discard(); }

  void append(std::string_view text) {
    buffer_ += text;
    if (buffer_.size() >= kFlushAt) flush();
  }

  // Flushes, syncs and renames over the target; the error is the system's text.
  base::Status<std::string> commit() {
    flush();
    if (error_ == 0 && ::fsync(fd_) != 0) error_ = errno;
    if (::close(std::exchange(fd_, -1)) != 0 && error_ == 0) error_ = errno;
    if (error_ == 0 && ::rename(staged_.c_str(), target_.c_str()) != 0) error_ = errno;
    if (error_ != 0) {
      discard();
      return base::fail(platform::errno_text(error_));
    }
    staged_.clear();
    return base::Done{};
  }

 private:
  static constexpr std::size_t kFlushAt = 1u << 20;
  StagedFile(fs::path target, fs::path staged, int fd) : target_(std::move(target)), staged_(std::move(staged)), fd_(fd) {}

  void flush() {
    if (error_ == 0 && !platform::write_all(fd_, buffer_)) error_ = errno;
    buffer_.clear();
  }
  void discard() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    if (!staged_.empty()) ::unlink(staged_.c_str());
    staged_.clear();
  }

  fs::path target_;
  fs::path staged_;
  int fd_ = -1;
  std::string buffer_;
  int error_ = 0;
};

// ---- Per-document gathering of the PST export ----

struct GatheredDocument {
  std::string form;
  std::string subject;
  std::string sender_name;
  std::string sender_email;
  std::vector<pst::PstRecipient> recipients;
  std::vector<notes::HeaderPair> transport_pairs;
  std::int64_t delivery_time = 0;
};

constexpr std::string_view kTransportHeaderNames[] = {
    "received", "received-spf", "dkim-signature", "domainkey-signature", "arc-seal", "arc-message-signature",
    "arc-authentication-results", "authentication-results"};

}  // namespace

// The routable address an entry names: the last token holding an "@" when the entry is split at
// white space, "<" and ">"; empty without an "@".
std::string recipient_address(std::string_view entry) {
  if (entry.find('@') == std::string_view::npos) return "";
  std::string address;
  std::size_t at = 0;
  while (at < entry.size()) {
    const std::size_t end = entry.find_first_of(" \t\r\n<>", at);
    const std::string_view token = entry.substr(at, end == std::string_view::npos ? end : end - at);
    if (token.find('@') != std::string_view::npos) address = std::string(token);
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return address;
}

namespace {

void gather_recipients(const nsf::Item& item, nsf::ValueKind kind, std::uint32_t type, GatheredDocument& doc) {
  std::vector<std::string> entries = nsf::decode_text_list(item).value_or(std::vector<std::string>{});
  if (entries.empty()) entries.push_back(nsf::format_item_value(item, kind));
  for (const std::string& raw : entries) {
    const std::string_view entry = base::trim_unicode_white_space(raw);
    if (entry.empty()) continue;
    pst::PstRecipient recipient{correspondence::abbreviate_notes_name(entry), recipient_address(entry), type};
    const bool known = std::any_of(doc.recipients.begin(), doc.recipients.end(), [&](const pst::PstRecipient& r) {
      return r.recipient_type == type && r.display_name == recipient.display_name && r.address == recipient.address;
    });
    if (!known) doc.recipients.push_back(std::move(recipient));
  }
}

// The TIMEDATE of a PostedDate or DeliveredDate value: after the single-time type word when the value
// starts with one, else its first 8 bytes.
std::int64_t item_filetime(const nsf::Item& item) {
  std::span<const std::uint8_t> value = item.value;
  if (value.size() >= 2 && value[0] == 0x00 && value[1] == 0x04) value = value.subspan(2);
  if (value.size() < 8) return 0;
  return timedate_to_filetime(value.first(8));
}

GatheredDocument gather_items(const nsf::ItemTable& table, const ItemNaming& naming) {
  GatheredDocument doc;
  for (const nsf::Item& item : table.items) {
    const std::string name = base::ascii_lower(item_name(naming, item.name_id));
    const nsf::ValueKind kind = item_kind(naming, item.name_id);
    if (name == "form") {
      doc.form = nsf::format_item_value(item, kind);
    } else if (name == "from") {
      doc.sender_name = nsf::format_item_value(item, kind);
    } else if (name == "subject") {
      doc.subject = nsf::format_item_value(item, kind);
    } else if (name == "inetfrom" || name == "smtporiginator") {
      doc.sender_email = nsf::format_item_value(item, kind);
    } else if (name == "sendto" || name == "copyto" || name == "blindcopyto") {
      gather_recipients(item, kind, name == "sendto" ? 1 : name == "copyto" ? 2 : 3, doc);
    } else if (name == "posteddate" || name == "delivereddate") {
      if (doc.delivery_time == 0) doc.delivery_time = item_filetime(item);
    } else if (std::find(std::begin(kTransportHeaderNames), std::end(kTransportHeaderNames), name) !=
               std::end(kTransportHeaderNames)) {
      doc.transport_pairs.push_back({name, nsf::format_item_value(item, kind)});
    }
  }
  return doc;
}

// The display list of one recipient type: the names joined with "; ".
std::string display_list(const std::vector<pst::PstRecipient>& recipients, std::uint32_t type) {
  std::string out;
  for (const pst::PstRecipient& recipient : recipients) {
    if (recipient.recipient_type != type) continue;
    if (!out.empty()) out += "; ";
    out += recipient.display_name;
  }
  return out;
}

std::string canonical_text(std::uint32_t note_id, const pst::PstMessage& message) {
  return fmt::format(
      "rrv={}\nsubject={}\nsender_name={}\nsender_email={}\ndisplay_to={}\ndisplay_cc={}\ndelivery_time={}\n"
      "creation_time={}\nlast_modification_time={}\nbody_text={}\n",
      rrv_text(note_id), message.subject, message.sender_name, message.sender_address, message.display_to,
      message.display_cc, message.delivery_time, message.creation_time, message.last_modification_time, message.body);
}

std::uint64_t as_filetime(std::int64_t value) { return value > 0 ? static_cast<std::uint64_t>(value) : 0; }

class PstGathering {
 public:
  PstGathering(const PstExportInput& input, pst::PstWriter& writer, const nsf::Database& db)
      : input_(input), writer_(writer), db_(db) {}

  base::Result<PstExport, std::string> run() {
    const std::string root_name = export_root_folder_name(input_.root_folder_name);
    auto root = pst::add_folder(writer_, root_name, std::nullopt);
    if (!root.ok()) return base::fail(fmt::format("create export folder {}: {}", root_name, root.error().text));
    root_ = *root;
    if (input_.folder_tree != nullptr) {
      for (const FolderPath& path : input_.folder_tree->paths) {
        if (path.empty()) continue;
        const auto parent = path_folders_.find(FolderPath(path.begin(), path.end() - 1));
        auto added = pst::add_folder(writer_, path.back(), parent == path_folders_.end() ? root_ : parent->second);
        if (!added.ok()) return base::fail(fmt::format("create Notes folder {}: {}", path.back(), added.error().text));
        path_folders_.emplace(path, *added);
      }
    }
    out_.rows = kRowsHeader;
    for (const nsf::NoteHeader* note : input_.scope) {
      if (auto added = add_note(*note); !added.ok()) return base::fail(added.take_error());
    }
    out_.rows += write_pst_conversion_summary(out_.facts);
    if (out_.messages_written == 0) return base::fail(std::string(kNoDocuments));
    return std::move(out_);
  }

 private:
  base::Status<std::string> add_note(const nsf::NoteHeader& note) {
    PstConversionFacts& facts = out_.facts;
    if ((note.note_class & 0x0001) == 0) {
      ++facts.non_document_notes_skipped;
      return base::Done{};
    }
    // A deletion stub keeps the document bit of the note it replaced but holds nothing to convert.
    if (nsf::is_deletion_stub(note, db_.ods())) {
      ++facts.deletion_stubs_skipped;
      return base::Done{};
    }
    GatheredDocument doc = gather_items(nsf::read_item_table(db_, note), input_.naming);
    std::optional<nsf::NoteBody> body = nsf::read_note_body(db_, note);
    const MessageClassMapping mapping = map_form_to_message_class(doc.form);

    pst::PstMessage message;
    message.message_class = std::string(mapping.message_class);
    message.subject = std::move(doc.subject);
    message.sender_name = std::move(doc.sender_name);
    message.sender_address = std::move(doc.sender_email);
    message.display_to = display_list(doc.recipients, 1);
    message.display_cc = display_list(doc.recipients, 2);
    message.recipients = std::move(doc.recipients);
    message.delivery_time = as_filetime(doc.delivery_time);
    message.creation_time = note.created ? as_filetime(timedate_to_filetime(*note.created)) : 0;
    message.last_modification_time = as_filetime(timedate_to_filetime(note.modified));
    std::uint64_t unread = 0;
    if (body) {
      message.body = std::move(body->text);
      message.html_body = render_emphasis_html(body->runs);
      for (nsf::BodyAttachment& attachment : body->attachments) {
        if (attachment.unreadable) ++unread;
        message.attachments.push_back({std::move(attachment.name), std::move(attachment.bytes)});
      }
    }

    const std::string rrv = rrv_text(note.note_id);
    out_.rows += manifest_row("note", rrv, shared::text_bytes(canonical_text(note.note_id, message)));
    for (const pst::PstAttachment& attachment : message.attachments) {
      out_.rows += manifest_row("attachment", rrv + "/" + attachment.file_name, attachment.data);
    }
    out_.manifest_entries += 1 + message.attachments.size();

    ++facts.folder_counts[std::string(mapping.folder)];
    if (!mapping.recognised) {
      const std::string_view form = base::trim_unicode_white_space(doc.form);
      ++facts.unrecognised_forms[form.empty() ? std::string("(no Form field)") : std::string(form)];
    }
    const std::string headers = notes::collect_auth_headers(std::move(doc.transport_pairs));
    if (!base::trim_unicode_white_space(headers).empty()) {
      message.transport_headers = headers;
      ++facts.notes_with_transport_headers_preserved;
    }

    auto folder = choose_folder(note.note_id, mapping.folder);
    if (!folder.ok()) return base::fail(folder.take_error());

    if (message.html_body) ++facts.bodies_with_emphasis_rendered_as_html;
    facts.recipients_written += message.recipients.size();
    facts.recipients_without_routable_address += static_cast<std::uint64_t>(std::count_if(
        message.recipients.begin(), message.recipients.end(), [](const pst::PstRecipient& r) { return r.address.empty(); }));
    if (!message.attachments.empty()) {
      ++facts.notes_with_attachments;
      facts.attachments_carried += message.attachments.size();
      facts.attachments_not_read += unread;
    }
    auto added = pst::add_message(writer_, *folder, message);
    if (!added.ok()) return base::fail(fmt::format("write note 0x{:08X} to PST: {}", note.note_id, added.error().text));
    ++out_.messages_written;
    return base::Done{};
  }

  base::Result<pst::FolderId, std::string> choose_folder(std::uint32_t note_id, std::string_view form_folder) {
    if (input_.folder_tree != nullptr) {
      const auto member = input_.folder_tree->membership.find(note_id);
      if (member != input_.folder_tree->membership.end()) {
        if (const auto folder = path_folders_.find(member->second); folder != path_folders_.end()) {
          ++out_.facts.filed_by_notes_folder;
          return folder->second;
        }
      }
      ++out_.facts.folder_membership_not_recovered;
      auto folder = named_folder(kUnrecoveredFolder);
      if (!folder.ok()) return base::fail("create unrecovered folder: " + folder.error());
      return *folder;
    }
    auto folder = named_folder(form_folder);
    if (!folder.ok()) return base::fail(fmt::format("create folder {}: {}", form_folder, folder.error()));
    return *folder;
  }

  base::Result<pst::FolderId, std::string> named_folder(std::string_view name) {
    const auto known = named_folders_.find(std::string(name));
    if (known != named_folders_.end()) return known->second;
    auto added = pst::add_folder(writer_, std::string(name), root_);
    if (!added.ok()) return base::fail(added.error().text);
    named_folders_.emplace(std::string(name), *added);
    return *added;
  }

  const PstExportInput& input_;
  pst::PstWriter& writer_;
  const nsf::Database& db_;
  pst::FolderId root_ = 0;
  std::map<FolderPath, pst::FolderId> path_folders_;
  std::map<std::string, pst::FolderId> named_folders_;
  PstExport out_;
};

// ---- One JSON Lines record ----

nlohmann::ordered_json timedate_json(const nsf::RawTimedate& raw) {
  if (std::optional<std::string> text = nsf::format_stored_timedate(raw)) return std::move(*text);
  return nsf::format_timedate_hex(raw);
}

nlohmann::ordered_json fields_json(const nsf::Database& db, const nsf::NoteHeader& note, const ItemNaming& naming) {
  nlohmann::ordered_json fields = nlohmann::ordered_json::object();
  for (const nsf::Item& item : nsf::read_note_items(db, note)) {
    const std::string name = item_name(naming, item.name_id);
    std::string member = name;
    for (unsigned n = 2; fields.contains(member); ++n) member = name + "#" + std::to_string(n);
    std::string text = nsf::format_item_value(item, item_kind(naming, item.name_id));
    fields[member] = text.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(std::move(text));
  }
  return fields;
}

}  // namespace

std::string item_name(const ItemNaming& naming, std::uint16_t name_id) {
  if (name_id < naming.names.size() && !naming.names[name_id].empty()) return naming.names[name_id];
  return fmt::format("0x{:04X}", name_id);
}

nsf::ValueKind item_kind(const ItemNaming& naming, std::uint16_t name_id) {
  const std::uint8_t kind = name_id < naming.kinds.size() ? naming.kinds[name_id] : kUnknownKind;
  return static_cast<nsf::ValueKind>(std::min(kind, kUnknownKind));
}

// ---- Names and formats ----

ExportFormat export_format_for(const fs::path& chosen) {
  const std::optional<std::string> extension = name_extension(chosen.filename().string());
  if (!extension) return ExportFormat::JsonLines;
  const std::string lower = base::ascii_lower(*extension);
  if (lower == "pst") return ExportFormat::Pst;
  if (lower == "msg") return ExportFormat::Msg;
  if (lower == "eml") return ExportFormat::Eml;
  return ExportFormat::JsonLines;
}

std::string export_base_name(const std::optional<fs::path>& evidence_path) {
  constexpr std::string_view kFallback = "nsf-export";
  if (!evidence_path) return std::string(kFallback);
  const std::string name = evidence_path->filename().string();
  if (name.empty() || name == ".") return std::string(kFallback);
  std::string stem = name;
  if (name != "..") {
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot != 0) stem = name.substr(0, dot);
  }
  if (stem.empty() || !base::is_valid_utf8(stem)) return std::string(kFallback);
  return stem;
}

std::string export_root_folder_name(std::string_view base_name) {
  // The writer files a top-level "Deleted Items" as the store's wastebasket, where readers would
  // present the whole export as deleted mail.
  if (base_name == "Deleted Items") return "Deleted Items (NSF export)";
  return std::string(base_name);
}

// ---- Manifest ----

std::string make_manifest_header(const ManifestHeaderValues& values, std::string_view source_sha256,
                                 std::uint64_t notes_exported) {
  return fmt::format(
      "# Tarnwick Zaruverov RID Azorad {} chain-of-custody manifest\n# generated_utc: {}\n# source_file: {}\n"
      "# source_sha256: {}\n# notes_exported: {}\n",
      custody::kToolVersion, values.generated_utc, single_line(values.source_file), source_sha256, notes_exported);
}

base::Status<std::string> write_manifest_file(const fs::path& path, std::string_view header, std::string_view rows) {
  std::string text;
  text.reserve(header.size() + rows.size());
  text.append(header).append(rows);
  const platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd.valid()) return base::fail(platform::errno_text(errno));
  if (!platform::write_all(fd.get(), text)) return base::fail(platform::errno_text(errno));
  return base::Done{};
}

std::string manifest_row(std::string_view category, std::string_view artifact, std::span<const std::uint8_t> bytes) {
  std::string field = shared::escape_csv_field(artifact);
  // A lone carriage return would end the row for readers that take CR as a line end.
  if (field == artifact && artifact.find('\r') != std::string_view::npos) field = "\"" + field + "\"";
  return fmt::format("{},{},{},{}\n", category, field, shared::format_sha256_hex(shared::sha256(bytes)), bytes.size());
}

// ---- Notes folder tree ----

NotesFolderTree build_notes_folder_tree(std::span<const NotesFolder> folders) {
  std::set<FolderPath> paths;
  for (const NotesFolder& folder : folders) {
    for (std::size_t i = 1; i <= folder.path.size(); ++i) paths.emplace(folder.path.begin(), folder.path.begin() + i);
  }
  return {{paths.begin(), paths.end()}, {}};
}

void fill_folder_membership(NotesFolderTree& tree, const nsf::Database& db, const Scope& scope, const ItemNaming& naming,
                            std::span<const NotesFolder> folders) {
  std::map<std::string, const FolderPath*> by_unid;
  for (const NotesFolder& folder : folders) {
    if (!folder.unid.empty()) by_unid.emplace(folder.unid, &folder.path);
  }
  if (by_unid.empty()) return;
  for (const nsf::NoteHeader* note : scope) {
    if ((note->note_class & 0x0001) == 0 || tree.membership.count(note->note_id) != 0) continue;
    for (const nsf::Item& item : nsf::read_item_table(db, *note).items) {
      if (!base::equals_ignoring_ascii_case(item_name(naming, item.name_id), "$FolderRefs")) continue;
      const std::vector<std::string> unids = nsf::decode_unid_list(item).value_or(std::vector<std::string>{});
      const auto found = std::find_if(unids.begin(), unids.end(), [&](const std::string& u) { return by_unid.count(u) != 0; });
      if (found != unids.end()) {
        tree.membership.emplace(note->note_id, *by_unid.at(*found));
        break;
      }
    }
  }
}

// ---- JSON Lines ----

base::Result<JsonLinesExport, std::string> export_json_lines(std::span<const std::uint8_t> evidence, const Scope& scope,
                                                             const ItemNaming& naming, const LineSink& output,
                                                             const LineSink& rows) {
  auto db = reopen(evidence);
  if (!db.ok()) return base::fail(db.take_error());
  if (scope.empty()) return base::fail(std::string(kNoNotes));
  JsonLinesExport out;
  rows(kRowsHeader);
  for (const nsf::NoteHeader* note : scope) {
    nlohmann::ordered_json record;
    const std::string rrv = rrv_text(note->note_id);
    record["rrv"] = rrv;
    record["unid"] = nsf::format_unid(*note);
    record["note_class"] = fmt::format("0x{:04X}", note->note_class);
    record["class_name"] = std::string(shared::note_class_name(note->note_class));
    record["created"] = note->created ? timedate_json(*note->created) : nlohmann::ordered_json(nullptr);
    record["modified"] = timedate_json(note->modified);
    record["item_count"] = note->item_count;
    record["fields"] = fields_json(*db, *note, naming);
    const std::optional<nsf::NoteBody> body = nsf::read_note_body(*db, *note);
    record["body"] = body && !base::trim_unicode_white_space(body->text).empty() ? nlohmann::ordered_json(body->text)
                                                                                 : nlohmann::ordered_json(nullptr);
    nlohmann::ordered_json attachments = nlohmann::ordered_json::array();
    if (body) {
      for (const nsf::BodyAttachment& attachment : body->attachments) {
        attachments.push_back({{"name", attachment.name}, {"bytes", attachment.bytes.size()}});
        rows(manifest_row("attachment", rrv + "/" + attachment.name, attachment.bytes));
        ++out.manifest_entries;
        if (attachment.unreadable) ++out.attachments_not_read;
      }
    }
    record["attachments"] = std::move(attachments);
    std::string line = record.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    rows(manifest_row("note", rrv, shared::text_bytes(line)));
    ++out.manifest_entries;
    line += '\n';
    output(line);
  }
  if (out.attachments_not_read != 0) rows(fmt::format("# attachments_not_read,{}\n", out.attachments_not_read));
  return out;
}

// ---- PST ----

std::int64_t timedate_to_filetime(std::span<const std::uint8_t> timedate) {
  if (timedate.size() != 8) return 0;
  const auto u32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(timedate[at]) | static_cast<std::uint32_t>(timedate[at + 1]) << 8 |
           static_cast<std::uint32_t>(timedate[at + 2]) << 16 | static_cast<std::uint32_t>(timedate[at + 3]) << 24;
  };
  const std::uint32_t ticks = u32(0);
  const std::uint32_t day = u32(4) & 0x00FF'FFFFu;
  if (day < 2'400'000 || day > 2'550'000 || ticks > 8'639'999) return 0;
  return (static_cast<std::int64_t>(day) - 2'305'814) * 864'000'000'000 + static_cast<std::int64_t>(ticks) * 100'000;
}

std::string write_pst_conversion_summary(const PstConversionFacts& f) {
  std::string out = "# conversion,NSF document notes to Outlook PST messages\n";
  for (const auto& [name, count] : f.folder_counts) out += fmt::format("# folder,{},{}\n", name, count);
  out += fmt::format("# notes_with_transport_headers_preserved,{}\n", f.notes_with_transport_headers_preserved);
  out += fmt::format("# notes_with_attachments,{},attachments_carried,{}\n", f.notes_with_attachments,
                     f.attachments_carried);
  if (f.attachments_not_read != 0) out += fmt::format("# attachments_not_read,{}\n", f.attachments_not_read);
  out += fmt::format("# non_document_notes_skipped,{}\n", f.non_document_notes_skipped);
  if (f.deletion_stubs_skipped != 0) out += fmt::format("# deletion_stubs_skipped,{}\n", f.deletion_stubs_skipped);
  out += fmt::format("# recipients_written,{},without_routable_address,{}\n", f.recipients_written,
                     f.recipients_without_routable_address);
  out += fmt::format("# bodies_with_emphasis_rendered_as_html,{}\n", f.bodies_with_emphasis_rendered_as_html);
  if (f.filed_by_notes_folder != 0 || f.folder_membership_not_recovered != 0) {
    out += fmt::format("# filed_by_notes_folder,{}\n", f.filed_by_notes_folder);
    out += fmt::format(
        "# folder_membership_not_recovered,{},these messages existed in the mailbox and their folder could not be "
        "determined - this is not a finding that they were unfiled\n",
        f.folder_membership_not_recovered);
  }
  for (const auto& [form, count] : f.unrecognised_forms) {
    std::string text = single_line(form);
    std::replace(text.begin(), text.end(), ',', ';');
    out += fmt::format("# unrecognised_form,{},{},written as IPM.Note in Unfiled\n", text, count);
  }
  out += list_not_carried_statements(ConversionTarget::Pst);
  return out;
}

base::Result<PstExport, std::string> gather_pst_export(const PstExportInput& input, pst::PstWriter& writer) {
  auto db = reopen(input.evidence);
  if (!db.ok()) return base::fail(db.take_error());
  return PstGathering(input, writer, *db).run();
}

base::Result<PstExport, std::string> export_pst(const PstExportInput& input, const fs::path& output) {
  // The writer owns its new file from the start; a store that is not completed (a failed note, no
  // documents, a failed write) is removed with the writer, so no half-written store is left behind.
  try {
    auto writer = pst::create_pst_writer(output);
    if (!writer.ok()) return base::fail("write pst: " + writer.error().text);
    auto gathered = gather_pst_export(input, *writer);
    if (!gathered.ok()) return gathered;
    if (auto written = pst::write_pst_file(std::move(*writer)); !written.ok()) {
      return base::fail("write pst: " + written.error().text);
    }
    return gathered;
  } catch (const std::bad_alloc&) {
    return base::fail(std::string("write pst: out of memory"));
  }
}

// ---- The driver ----

std::string export_status_line(const ExportStatus& status) {
  return status.succeeded ? "\u25CF Exported " + status.text : "\u26A0 Export failed: " + status.text;
}

namespace {

// The evidence's SHA-256, read in pieces from the file when there is one.
base::Result<std::string, std::string> evidence_sha256(const ExportRequest& request) {
  if (request.evidence_file == nullptr) return shared::format_sha256_hex(shared::sha256(request.evidence));
  shared::Sha256Hasher hasher;
  std::vector<std::uint8_t> buffer;
  auto streamed = platform::stream_file_bytes(*request.evidence_file, 0, request.evidence.size(), buffer,
                                              [&hasher](std::uint64_t, std::span<const std::uint8_t> piece) {
                                                hasher.update(piece);
                                                return true;
                                              });
  if (!streamed.ok()) return base::fail(streamed.take_error());
  return shared::format_sha256_hex(hasher.finish());
}

base::Status<std::string> write_export_manifest(const ExportRequest& request, const fs::path& path,
                                                const ManifestHeaderValues& header, std::uint64_t notes_exported,
                                                std::string_view rows) {
  auto sha256 = evidence_sha256(request);
  if (!sha256.ok()) return base::fail(sha256.take_error());
  return write_manifest_file(path, make_manifest_header(header, *sha256, notes_exported), rows);
}

struct FormatOutcome {
  base::Result<std::string, std::string> result = base::fail(std::string());  // the success text
  std::uint64_t written = 0;
  std::uint64_t skipped = 0;
  std::uint64_t failed = 0;
  std::uint64_t partial = 0;
  std::uint64_t manifest_entries = 0;
};

// The output and the manifest are both written as they are made, each under a temporary name that
// becomes the chosen one only when the export is complete: the output first, then the manifest.
FormatOutcome run_json_lines(const ExportRequest& request, const Scope& scope, const fs::path& target,
                             const ManifestHeaderValues& header) {
  FormatOutcome outcome;
  auto sha256 = evidence_sha256(request);
  if (!sha256.ok()) {
    outcome.result = base::fail(sha256.take_error());
    return outcome;
  }
  auto staged = StagedFile::create(target);
  if (!staged.ok()) {
    outcome.result = base::fail(staged.take_error());
    return outcome;
  }
  auto manifest = StagedFile::create(fs::path(target.string() + ".sha256.csv"));
  if (!manifest.ok()) {
    outcome.result = base::fail(manifest.take_error());
    return outcome;
  }
  manifest->append(make_manifest_header(header, *sha256, scope.size()));
  auto lines = export_json_lines(
      request.evidence, scope, request.naming, [&staged](std::string_view line) { staged->append(line); },
      [&manifest](std::string_view row) { manifest->append(row); });
  if (!lines.ok()) {
    outcome.result = base::fail(lines.take_error());
    return outcome;
  }
  for (StagedFile* file : {&*staged, &*manifest}) {
    if (auto committed = file->commit(); !committed.ok()) {
      outcome.result = base::fail(committed.error());
      return outcome;
    }
  }
  outcome.written = scope.size();
  outcome.manifest_entries = lines->manifest_entries;
  std::string text = fmt::format("{} notes", scope.size());
  if (lines->attachments_not_read != 0) text += fmt::format(" ({} attachments not read)", lines->attachments_not_read);
  outcome.result = std::move(text);
  return outcome;
}

FormatOutcome run_pst(const ExportRequest& request, const Scope& scope, const fs::path& target,
                      const ManifestHeaderValues& header, std::string_view base_name) {
  FormatOutcome outcome;
  std::optional<NotesFolderTree> tree;
  if (request.export_notes_folders && request.notes_folders) {
    tree = build_notes_folder_tree(*request.notes_folders);
    // Membership is read from the documents' own $FolderRefs when the database records it.
    if (request.folder_membership_recorded) {
      if (nsf::NsfResult<nsf::Database> db = nsf::open_database(request.evidence); db) {
        fill_folder_membership(*tree, *db, scope, request.naming, *request.notes_folders);
      }
    }
  }
  const PstExportInput input{request.evidence, scope, request.naming, std::string(base_name), tree ? &*tree : nullptr};
  auto exported = export_pst(input, target);
  if (!exported.ok()) {
    outcome.result = base::fail(exported.take_error());
    return outcome;
  }
  outcome.written = exported->messages_written;
  outcome.skipped = exported->facts.non_document_notes_skipped + exported->facts.deletion_stubs_skipped;
  outcome.manifest_entries = exported->manifest_entries;
  if (auto wrote = write_export_manifest(request, fs::path(target.string() + ".sha256.csv"), header,
                                         exported->messages_written, exported->rows);
      !wrote.ok()) {
    outcome.result = base::fail(wrote.error());
    return outcome;
  }
  std::string text = fmt::format("{} notes", exported->messages_written);
  if (exported->facts.attachments_not_read != 0) {
    text += fmt::format(" ({} attachments not read)", exported->facts.attachments_not_read);
  }
  outcome.result = std::move(text);
  return outcome;
}

FormatOutcome run_message_folder(const ExportRequest& request, const Scope& scope, ExportFormat format,
                                 const fs::path& folder, const fs::path& manifest, const ManifestHeaderValues& header,
                                 ExportEnvironment& environment) {
  FormatOutcome outcome;
  auto sha256 = evidence_sha256(request);
  if (!sha256.ok()) {
    outcome.result = base::fail(sha256.take_error());
    return outcome;
  }
  const MessageFolderInput input{
      .evidence = request.evidence,
      .scope = scope,
      .naming = request.naming,
      .format = format,
      .folder = folder,
      .manifest = manifest,
      .header = header,
      .facts = {std::string(custody::kToolVersion), header.source_file, *sha256},
      .record = environment.record,
  };
  MessageFolderExport exported = export_message_folder(input);
  outcome.result = std::move(exported.outcome);
  outcome.written = exported.written;
  outcome.skipped = exported.skipped + exported.deletion_stubs_skipped;
  outcome.failed = exported.failed;
  outcome.partial = exported.partial;
  outcome.manifest_entries = exported.manifest_entries;
  return outcome;
}

}  // namespace

ExportRun export_documents(const ExportRequest& request, ExportEnvironment& environment) {
  ExportRun run;
  if (request.evidence.empty()) {
    run.warning = "No file loaded to export.";
    return run;
  }
  // Nothing is derived from a file that changed since it was opened.
  if (request.evidence_file != nullptr) {
    if (auto unchanged = request.evidence_file->check_unchanged(); !unchanged.ok()) {
      run.warning = unchanged.error();
      environment.record(custody::action::EXPORT_FAILED, "", unchanged.error());
      return run;
    }
  }
  const std::string base_name = export_base_name(request.evidence_path);
  const platform::DialogRequest dialog{"Export documents (extension picks the format)",
                                       {{"Outlook PST", {"pst"}},
                                        {"JSON Lines", {"jsonl", "json"}},
                                        {"One EML per note (folder)", {"eml"}},
                                        {"One MSG per note (folder)", {"msg"}}},
                                       base_name + ".pst"};
  base::Result<std::optional<fs::path>> chosen = environment.dialogs.save_file(dialog);
  if (!chosen.ok()) {
    run.warning = "Could not show the save dialog: " + chosen.error();
    return run;
  }
  if (!*chosen) return run;
  const fs::path target = **chosen;

  Scope scope;
  if (request.export_whole_database) {
    for (const nsf::NoteHeader& note : request.notes) scope.push_back(&note);
  } else {
    for (const std::size_t index : request.view) {
      if (index < request.notes.size()) scope.push_back(&request.notes[index]);
    }
  }
  const std::string scope_text =
      request.export_whole_database ? custody::export_scope_whole_detail(scope.size())
                                    : custody::export_scope_filtered_detail(scope.size(), request.unfiltered_rows);
  environment.record(custody::action::EXPORT_SCOPE, "", scope_text);

  const ExportFormat format = export_format_for(target);
  const ManifestHeaderValues header{request.evidence_path ? shared::path_to_utf8(*request.evidence_path) : "",
                                    shared::format_rfc3339_utc(environment.now())};
  const bool folder_export = format == ExportFormat::Eml || format == ExportFormat::Msg;
  fs::path export_path = target;
  if (folder_export && name_extension(target.filename().string())) export_path.replace_extension();
  const fs::path manifest_path = fs::path(export_path.string() + ".sha256.csv");
  run.figures = {.format = format, .notes_in_scope = scope.size(), .output = export_path};

  FormatOutcome outcome;
  if (same_file(target, request.evidence_path) || same_file(manifest_path, request.evidence_path)) {
    // Whatever the format, the evidence is never opened for writing.
    outcome.result = base::fail(std::string(kEvidenceTarget));
  } else if (format == ExportFormat::Pst) {
    outcome = run_pst(request, scope, target, header, base_name);
  } else if (format == ExportFormat::JsonLines) {
    outcome = run_json_lines(request, scope, target, header);
  } else {
    outcome = run_message_folder(request, scope, format, export_path, manifest_path, header, environment);
  }
  run.figures.written = outcome.written;
  run.figures.skipped = outcome.skipped;
  run.figures.failed = outcome.failed;
  run.figures.partial = outcome.partial;
  run.figures.manifest_entries = outcome.manifest_entries;

  const std::string shown_path = shared::path_to_utf8(export_path);
  const bool succeeded = outcome.result.ok();
  run.status = ExportStatus{succeeded, succeeded ? *outcome.result : outcome.result.error(), shown_path};
  if (folder_export) {
    if (succeeded) {
      environment.record(custody::action::EXPORT_MESSAGES, shown_path, custody::export_written_detail(*outcome.result));
      run.artifacts.push_back({manifest_path, custody::ArtifactKind::AttachmentManifest});
    } else {
      environment.record(custody::action::EXPORT_MESSAGES_FAILED, "", outcome.result.error());
    }
  } else if (succeeded) {
    environment.record(custody::action::EXPORT, shown_path, custody::export_written_detail(*outcome.result));
    run.artifacts.push_back({target, custody::ArtifactKind::NoteExport});
    run.artifacts.push_back({manifest_path, custody::ArtifactKind::AttachmentManifest});
  } else {
    environment.record(custody::action::EXPORT_FAILED, "", outcome.result.error());
  }
  return run;
}

}  // namespace exports
