#include "app/open_evidence.hpp"

#include <algorithm>
#include <chrono>
#include <future>
#include <utility>

#include "custody/custody_action.hpp"
#include "custody/tool_identity.hpp"
#include "nsf/bdb.hpp"
#include "nsf/database.hpp"
#include "nsf/item.hpp"
#include "shared/sniff.hpp"
#include "shared/format.hpp"
#include "shared/text.hpp"
#include "shared/utc_time.hpp"

namespace app {
namespace {

constexpr std::size_t kHeaderHexBytes = 512;
constexpr std::size_t kNonNoteSlotSamples = 4;
constexpr std::size_t kNoteLocationSamples = 3;

std::uint32_t read_u32_le(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

// Every per-file field returns to its initial value; the filters `filter_text` and `marked_only`,
// the export choices, the cross search, the custody log and the register keep theirs.
void reset_per_file_state(App& app, const std::filesystem::path& path) {
  app.evidence_path = path;
  app.export_status.reset();
  app.attachments = attachments::AttachmentsState{};
  app.yara.outcome.reset();
  app.identification = NotIdentifiedYet{};
  app.size_on_disk = 0;
  app.file_header.reset();
  app.open_failure.reset();
  // Both notices spoke of the previous evidence (a saved note, a filter of its list).
  app.warning_notice.reset();
  app.info_notice.reset();
  app.filter_notice.reset();
  app.enumeration.reset();
  app.document_count = 0;
  app.document_deletion_stubs = 0;
  app.design_note_count = 0;
  app.withheld_census = {};
  app.records_by_signature.clear();
  app.non_note_slot_samples.clear();
  app.unsupported_file.reset();
  app.support_dialog.reset();  // its census worker is cancelled with it
  app.note_location_samples.clear();
  app.absent_items.reset();
  app.open_diagnosis.reset();
  app.non_note_records = {};
  app.folders = {};
  app.folder_membership = FolderMembership::Unavailable;
  app.evidence_bytes.reset();
  app.evidence_sha256.clear();
  app.evidence_change_reported = false;
  // New empty lists: a worker still holding the old ones keeps a consistent view.
  app.note_list = empty_shared_list<nsf::NoteHeader>();
  app.item_names = empty_shared_list<std::string>();
  app.item_kinds = empty_shared_list<std::uint8_t>();
  app.plausible_records = empty_shared_list<PlausibleRecord>();
  notes::NoteListState& list = app.list;
  list.rows.clear();
  list.listed_rows.clear();
  list.selected_note.reset();
  list.scroll_request.reset();
  list.list_restriction.reset();
  list.marks = shared::MarksState{};
  list.rows_dirty = true;
  app.selected_note_cache = SelectedNoteCache{};
  app.identification_to_top = true;
  app.note_view_shown.reset();
  // A running carve job is let go: its handle raises the job's cancel flag as it goes.
  app.carve = carving::CarveState{};
  app.raw_item_view = carving::RawExplorerState{};
  // The examiner and the case reference stay for the run, as the case register needs them; what
  // describes the previous evidence (its reference, the notes on it, the outcome line) goes. The
  // register shown is read again for the next report.
  app.report_panel.form.evidence_reference.clear();
  app.report_panel.form.notes.clear();
  app.report_panel.last_outcome.reset();
  app.report_register.shown.reset();
  app.records_view = carving::RecordsViewState{};
  // A running search is cancelled with its handle; nothing it sends reaches the new file's panel.
  app.search = search::SearchPanelState{};
  // The correspondence walks likewise: a walk of the old file stops at its next check.
  app.timeline = correspondence::TimelineState{};
  app.comm_map = correspondence::CommMapState{};
  // The per-file tools return to their initial state, which closes their views.
  for (Tool tool : {Tool::Search, Tool::CommMap, Tool::Timeline, Tool::Attachments, Tool::Carve, Tool::Records,
                    Tool::Report}) {
    app.tool_views.close(tool);
  }
}

// Step 7: the lists and counts derived from a database that enumerated.
void derive_from_enumeration(App& app, const nsf::Database& db, nsf::NoteEnumeration enumeration) {
  app.enumeration = notes::EnumerationSummary{enumeration.notes.size(), enumeration.withheld_total,
                                              enumeration.summary_entries_seen, enumeration.direct_entries_examined};
  app.withheld_census = count_withheld(enumeration);

  const nsf::NonNoteRecords records = nsf::list_non_note_records(db.bytes(), enumeration);
  app.plausible_records = std::make_shared<const std::vector<PlausibleRecord>>(collect_plausible_records(records.records));
  app.non_note_records.rows = build_record_rows(records.records, db.bytes());
  app.non_note_records.summary_slots = records.summary_slots;
  app.non_note_records.unexamined_slots = records.unexamined_slots;

  app.records_by_signature = count_records_by_signature(enumeration.withheld);
  app.non_note_slot_samples = sample_non_note_slots(enumeration.withheld, kNonNoteSlotSamples);

  auto note_list = std::make_shared<const std::vector<nsf::NoteHeader>>(std::move(enumeration.notes));
  std::vector<const nsf::NoteHeader*> documents = collect_documents_with_non_summary(*note_list);
  sort_notes_by_non_summary_mismatch(documents, db);
  app.note_location_samples = sample_note_locations(documents, kNoteLocationSamples);

  app.absent_items = summarize_absent_items(db, *note_list);

  app.list.rows = notes::build_note_rows(*note_list);
  app.document_count = static_cast<std::uint64_t>(std::count_if(
      app.list.rows.begin(), app.list.rows.end(), [](const notes::NoteRow& row) { return row.is_document; }));
  app.document_deletion_stubs = notes::count_document_deletion_stubs(*note_list, db.ods());
  app.design_note_count = static_cast<std::uint64_t>(std::count_if(
      note_list->begin(), note_list->end(), [](const nsf::NoteHeader& note) { return (note.note_class & 0x1FBC) != 0; }));
  if (!app.list.rows.empty() && app.document_count == 0) app.list.documents_only = false;

  // The item-name table and item kinds; a missing or unreadable block leaves both empty, unreported.
  nsf::ItemNameTable names = nsf::read_item_name_table(db);
  app.item_kinds = std::make_shared<const std::vector<std::uint8_t>>(std::move(names.kinds));
  app.item_names = std::make_shared<const std::vector<std::string>>(std::move(names.names));

  app.folders = collect_folders(db, *note_list, *app.item_names);
  app.folder_membership = detect_folder_membership(db, *note_list, *app.item_names);
  if (!app.folders.folders.empty()) {
    // Held until the log is bound to this evidence, so that it lands in this file's log.
    custody::release_custody_log(app.custody);
    custody::append_folders_entry(app.custody, custody::folders_detail(app.folders.folders.size(),
                                                                       folder_membership_name(app.folder_membership)));
  }
  app.note_list = std::move(note_list);
  app.list.rows_dirty = true;
}

// The text of the last item with values named exactly `name` among the note's items.
std::optional<std::string> named_item_text(const nsf::ItemTable& table, std::span<const std::string> item_names,
                                           std::string_view name) {
  std::optional<std::string> text;
  for (const nsf::Item& item : table.items) {
    if (item.name_id < item_names.size() && item_names[item.name_id] == name) {
      text = nsf::format_item_value(item, nsf::detect_value_kind(item, nsf::ValueKind::Text));
    }
  }
  return text;
}

std::vector<std::string> split_trimmed(std::string_view text, char separator) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    pieces.emplace_back(shared::trim_unicode_white_space(text.substr(start, end == std::string_view::npos ? end : end - start)));
    if (end == std::string_view::npos) return pieces;
    start = end + 1;
  }
}

std::string tool_integrity_target() { return custody::tool_integrity_target(custody::tool_identity()); }

void append_open_entries(App& app, const std::string& path_text) {
  custody::CustodyLog& log = app.custody;
  custody::bind_custody_log(log, app.evidence_sha256, path_text);
  custody::append_custody_entry(log, shared::format_utc_now(), custody::action::TOOL_INTEGRITY, tool_integrity_target(),
                                custody::tool_integrity_detail(custody::tool_identity()));
  const notes::EnumerationSummary counts = app.enumeration.value_or(notes::EnumerationSummary{});
  custody::append_custody_entry(log, shared::format_utc_now(), custody::action::ENUMERATE, "",
                                custody::enumerate_detail(counts.notes_resolved, counts.unresolved_entries));
}

}  // namespace

base::Result<std::uint32_t, nsf::NsfError> identify_header_window(std::span<const std::uint8_t> window) {
  if (window.size() < 6) return base::fail(nsf::NsfError{nsf::NsfError::TooShort{window.size(), 6}});
  if (window[0] != 0x1A || window[1] != 0x00) {
    return base::fail(nsf::NsfError{nsf::NsfError::BadFileSignature{{window[0], window[1]}}});
  }
  const std::uint32_t header_size = read_u32_le(window, 2);
  if (header_size < 64 || header_size > 65'536) return base::fail(nsf::NsfError{nsf::NsfError::BadHeaderSize{header_size}});
  return header_size;
}

UnsupportedFileDialogState prepare_unsupported_file(const std::filesystem::path& path,
                                                    std::span<const std::uint8_t> window, std::string reason,
                                                    std::uint64_t size_on_disk) {
  UnsupportedFileDialogState state;
  state.source_path = shared::path_to_utf8(path);
  const std::string name = path.filename().native();
  state.file_name = !name.empty() && shared::is_valid_utf8(name) ? name : "(unnamed)";
  state.header_hex = shared::format_hex_upper(window.first(std::min(window.size(), kHeaderHexBytes)));
  state.detected_reason = std::move(reason);
  state.file_size = size_on_disk;
  return state;
}

WithheldCensus count_withheld(const nsf::NoteEnumeration& enumeration) {
  WithheldCensus census;
  census.unreadable = nsf::count_unreadable_note_records(enumeration);
  census.stale = static_cast<std::uint64_t>(
      std::count_if(enumeration.withheld.begin(), enumeration.withheld.end(),
                    [](const nsf::WithheldSlot& slot) { return slot.reason.as<nsf::WithheldReason::Stale>() != nullptr; }));
  const std::uint64_t recorded = enumeration.withheld.size();
  census.other = recorded > census.unreadable + census.stale ? recorded - census.unreadable - census.stale : 0;
  return census;
}

std::map<std::uint16_t, std::uint64_t> count_records_by_signature(std::span<const nsf::WithheldSlot> withheld) {
  std::map<std::uint16_t, std::uint64_t> counts;
  for (const nsf::WithheldSlot& slot : withheld) {
    if (const auto* foreign = slot.reason.as<nsf::WithheldReason::Foreign>()) ++counts[foreign->signature];
  }
  return counts;
}

std::vector<NonNoteSlotSample> sample_non_note_slots(std::span<const nsf::WithheldSlot> withheld, std::size_t limit) {
  std::vector<NonNoteSlotSample> samples;
  for (const nsf::WithheldSlot& slot : withheld) {
    if (samples.size() >= limit) break;
    if (slot.reason.as<nsf::WithheldReason::Foreign>() == nullptr) continue;
    if (const auto* rrv = slot.location.as<nsf::SlotLocation::RrvPosition>()) {
      samples.push_back({slot.note_id, std::uint64_t{rrv->units} * 256});
    } else if (const auto* offset = slot.location.as<nsf::SlotLocation::ByteOffset>()) {
      samples.push_back({slot.note_id, offset->offset});
    }
  }
  return samples;
}

std::vector<RecordRow> build_record_rows(std::span<const nsf::NonNoteRecord> records, std::span<const std::uint8_t> evidence) {
  std::vector<RecordRow> rows;
  rows.reserve(records.size());
  for (const nsf::NonNoteRecord& record : records) {
    RecordRow row{{}, record.plausible, record.stated_length, record.file_offset, std::nullopt, record.rrv_id,
                  record.signature};
    const std::uint64_t end = record.file_offset + record.stated_length;  // wraps only past 2^64
    if (record.plausible && end >= record.file_offset && end <= evidence.size()) {
      const std::span<const std::uint8_t> bytes = evidence.subspan(record.file_offset, record.stated_length);
      row.sha256 = shared::format_sha256_hex(shared::sha256(bytes));
      if (std::optional<std::string_view> kind = shared::sniff_content_kind(bytes)) row.sniffed_kind = std::string(*kind);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<PlausibleRecord> collect_plausible_records(std::span<const nsf::NonNoteRecord> records) {
  std::vector<PlausibleRecord> plausible;
  for (const nsf::NonNoteRecord& record : records) {
    if (record.plausible) plausible.push_back({record.file_offset, record.rrv_id, record.stated_length});
  }
  return plausible;
}

FolderTitle parse_folder_title(std::string_view title, std::string_view flags, std::uint32_t note_id) {
  FolderTitle parsed;
  if (flags.find('F') == std::string_view::npos) {
    parsed.kind = FolderTitle::Kind::View;
    return parsed;
  }
  std::string_view text = shared::trim_unicode_white_space(title);
  const bool hidden = !text.empty() && text.front() == '(';
  if (hidden) {
    while (!text.empty() && text.front() == '(') text.remove_prefix(1);
    while (!text.empty() && text.back() == ')') text.remove_suffix(1);
  }
  const std::vector<std::string> pieces = split_trimmed(text, '|');
  DesignFolder folder;
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    if (!pieces[i].empty()) folder.aliases.push_back(pieces[i]);
  }
  for (std::string& component : split_trimmed(pieces.front(), '\\')) {
    if (!component.empty()) folder.path.push_back(std::move(component));
  }
  if (folder.path.empty()) return parsed;  // an unnamed folder
  folder.name = folder.path.back();
  folder.flags = std::string(flags);
  folder.note_id = note_id;
  folder.hidden = hidden;
  parsed.kind = FolderTitle::Kind::Folder;
  parsed.folder = std::move(folder);
  return parsed;
}

FolderIndex collect_folders(const nsf::Database& db, std::span<const nsf::NoteHeader> notes,
                            std::span<const std::string> item_names) {
  FolderIndex index;
  for (const nsf::NoteHeader& note : notes) {
    if ((note.note_class & 0x0008) == 0) continue;
    const nsf::ItemTable table = nsf::read_item_table(db, note);
    const std::string title = named_item_text(table, item_names, "$TITLE").value_or("");
    const std::string flags = named_item_text(table, item_names, "$Flags").value_or("");
    FolderTitle parsed = parse_folder_title(title, flags, note.note_id);
    switch (parsed.kind) {
      case FolderTitle::Kind::View: ++index.views; break;
      case FolderTitle::Kind::Unnamed: ++index.unnamed_folders; break;
      case FolderTitle::Kind::Folder: index.folders.push_back(std::move(parsed.folder)); break;
    }
  }
  return index;
}

FolderMembership detect_folder_membership(const nsf::Database& db, std::span<const nsf::NoteHeader> notes,
                                          std::span<const std::string> item_names) {
  const auto named = std::find(item_names.begin(), item_names.end(), "$FolderRefs");
  if (named == item_names.end()) return FolderMembership::Unavailable;
  const auto name_id = static_cast<std::uint16_t>(named - item_names.begin());
  for (const nsf::NoteHeader& note : notes) {
    if ((note.note_class & 0x0001) == 0) continue;
    const nsf::ItemTable table = nsf::read_item_table(db, note);
    if (std::any_of(table.items.begin(), table.items.end(), [&](const nsf::Item& item) { return item.name_id == name_id; })) {
      return FolderMembership::FolderRefs;
    }
  }
  return FolderMembership::Unavailable;
}

std::string_view folder_membership_name(FolderMembership membership) {
  return membership == FolderMembership::FolderRefs ? "FolderRefs" : "Unavailable";
}

std::vector<const nsf::NoteHeader*> collect_documents_with_non_summary(std::span<const nsf::NoteHeader> notes) {
  std::vector<const nsf::NoteHeader*> documents;
  for (const nsf::NoteHeader& note : notes) {
    if (note.note_class == 0x0001 && note.non_summary_position != 0) documents.push_back(&note);
  }
  return documents;
}

void sort_notes_by_non_summary_mismatch(std::vector<const nsf::NoteHeader*>& notes, const nsf::Database& db) {
  const std::span<const std::uint8_t> bytes = db.bytes();
  const auto mismatches = [&](const nsf::NoteHeader* note) {
    if (db.ods().raw > 40 || note->non_summary_position == 0 || note->non_summary_size == 0) return false;
    if (note->file_offset >= bytes.size()) return false;
    const std::uint64_t end = std::min<std::uint64_t>(bytes.size(), note->file_offset + note->record_size);
    const std::optional<std::uint64_t> total = nsf::sum_non_summary_lengths(
        bytes.subspan(note->file_offset, end - note->file_offset), note->item_count, 84);
    return total && *total != note->non_summary_size;
  };
  std::stable_partition(notes.begin(), notes.end(), mismatches);
}

std::vector<NoteLocationSample> sample_note_locations(std::span<const nsf::NoteHeader* const> notes, std::size_t limit) {
  std::vector<NoteLocationSample> samples;
  for (const nsf::NoteHeader* note : notes.first(std::min(limit, notes.size()))) {
    samples.push_back({note->file_offset, note->note_id, note->non_summary_position});
  }
  return samples;
}

AbsentItemSummary summarize_absent_items(const nsf::Database& db, std::span<const nsf::NoteHeader> notes) {
  AbsentItemSummary summary;
  for (const nsf::NoteHeader& note : notes) {
    const nsf::ItemTable table = nsf::read_item_table(db, note);
    if (table.items.size() >= note.item_count) continue;
    ++summary.notes_with_fewer_items;
    summary.items_declared_not_present += note.item_count - table.items.size();
    bool past_end = false;
    for (const nsf::AbsentItem& absent : table.absent) {
      if (absent.reason != nsf::AbsentItem::Reason::SummaryPastEnd) continue;
      past_end = true;
      ++summary.values_past_end;
      ++summary.values_past_end_by_name_id[absent.name_id];
    }
    if (past_end) ++summary.notes_with_value_past_end;
  }
  return summary;
}

base::Status<std::string> check_evidence_unchanged(App& app) {
  if (!app.evidence_bytes) return base::Done{};
  base::Status<std::string> unchanged = app.evidence_bytes->check_unchanged();
  if (unchanged) return unchanged;
  // Every refusal shows why; the custody log records the change once.
  app.warning_notice = "Nothing is written from this evidence: " + unchanged.error() + ".";
  if (!std::exchange(app.evidence_change_reported, true)) {
    custody::append_custody_entry(app.custody, shared::format_utc_now(), custody::action::EVIDENCE_CHANGED, "",
                                  unchanged.error());
  }
  return unchanged;
}

void report_evidence_change(App& app) {
  if (app.evidence_bytes && !app.evidence_change_reported && app.evidence_bytes->changed_while_open()) {
    (void)check_evidence_unchanged(app);
  }
}

void open_evidence_file(App& app, const std::filesystem::path& path) {
  // 1. Reset.
  reset_per_file_state(app, path);
  const std::string path_text = shared::path_to_utf8(path);

  // 2. The header window.
  app.size_on_disk = platform::file_size_on_disk(path).value_or(0);
  base::Result<std::vector<std::uint8_t>> window =
      platform::read_file_start(path, static_cast<std::size_t>(std::min<std::uint64_t>(app.size_on_disk, kHeaderWindowBytes)));
  if (!window) {
    app.warning_notice = "Could not read file: " + window.error();
    return;
  }

  // 3. Identification.
  base::Result<std::uint32_t, nsf::NsfError> identified = identify_header_window(*window);
  if (!identified) {
    std::string reason = nsf::format_nsf_error(identified.error());
    app.unsupported_file = prepare_unsupported_file(path, *window, reason, app.size_on_disk);
    app.identification = NotIdentified{std::move(reason)};
    app.warning_notice = "Cannot open " + path_text + " - see the REPORT UNSUPPORTED FILE TO TARNWICK window.";
    return;
  }
  app.identification = Identified{*identified};

  // 4. The file header.
  if (nsf::NsfResult<nsf::FileHeader> header = nsf::parse_file_header(*window)) {
    app.file_header = *header;
  } else {
    app.warning_notice = "Header parse failed after magic check: " + nsf::format_nsf_error(header.error());
  }

  // 5. The whole file: up to the snapshot limit one copy in memory, above it mapped read-only. Its
  // SHA-256 is computed on a thread of its own while the database is opened, enumerated and derived
  // (the hash is needed from step 9 on): over the copy itself, which is what is examined, or read from
  // the mapped file in pieces. Should the system start no thread, it is computed when it is needed.
  base::Result<std::shared_ptr<const platform::FileBytes>> whole = platform::load_evidence_bytes(path);
  if (!whole) {
    app.open_failure = "Could not read full file for RRV walk: " + whole.error();
    return;
  }
  std::shared_ptr<const platform::FileBytes> evidence = std::move(*whole);
  // Passed as a named value, so that the deferred fallback still holds it after a refused thread.
  const auto hash_evidence = [evidence] {
    return evidence->mapped() ? shared::sha256(*evidence) : shared::sha256(evidence->bytes());
  };
  std::future<shared::Sha256Digest> evidence_hash = std::async(std::launch::async | std::launch::deferred, hash_evidence);

  // 6 and 7. Open, enumerate and derive.
  if (nsf::NsfResult<nsf::Database> db = nsf::open_database(evidence->bytes()); !db) {
    app.open_failure = "Database::open failed: " + nsf::format_nsf_error(db.error());
  } else if (nsf::NsfResult<nsf::NoteEnumeration> enumeration = nsf::enumerate_notes(*db); !enumeration) {
    app.open_failure = "enumerate_notes failed: " + nsf::format_nsf_error(enumeration.error());
  } else {
    derive_from_enumeration(app, *db, std::move(*enumeration));
  }

  // 8. Why it did not open.
  if (app.open_failure) app.open_diagnosis = nsf::diagnose_open_failure(evidence->bytes());

  // 9. Publish the bytes and hash them.
  app.evidence_bytes = std::move(evidence);
  app.evidence_sha256 = shared::format_sha256_hex(evidence_hash.get());
  app.timeline.evidence_sha256 = app.comm_map.evidence_sha256 = app.evidence_sha256;
  app.timeline.source_path = app.comm_map.source_path = path_text;

  // 10. Marks of this evidence.
  app.list.marks.evidence_sha256 = app.evidence_sha256;
  app.list.marks.source_path = path_text;
  app.attachments.evidence_sha256 = app.evidence_sha256;
  app.attachments.source_path = path_text;
  shared::load_marks(app.list.marks);

  // 11. The session's register of sources.
  const std::string now = shared::format_rfc3339_utc(std::chrono::system_clock::now());
  search::OpenedSource opened{app.evidence_sha256, path_text, app.evidence().size(), now, std::nullopt};
  if (app.enumeration) opened.enumerated = std::make_pair(app.enumeration->notes_resolved, app.enumeration->unresolved_entries);
  search::register_open_in_session(app.session_register, opened);

  // 12. Custody.
  append_open_entries(app, path_text);
}

}  // namespace app
