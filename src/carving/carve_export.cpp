/*
 * Turns the kept rows of a carve run into files: CSV text, JSON Lines text, or a folder of raw
 * record bytes with a hash manifest. The two text exports build their text, then share one helper
 * that asks for a path and writes it; the folder export writes file by file. Each target is
 * compared with the evidence file before it is opened, because opening truncates. Rows whose bytes
 * run past the evidence stay in both texts but get no record file. An empty optional means that
 * the dialog was dismissed or that the export needs evidence and none is loaded.
 */
#include "carving/carve_export.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/file_descriptor.hpp"
#include "shared/format.hpp"
#include "shared/json_file.hpp"
#include "shared/text.hpp"
#include "shared/utc_time.hpp"

namespace carving {
namespace {

// The same name is held twice, with a comment prefix for the CSV files and bare for the JSON Lines
// head, so both must change together.
constexpr std::string_view kToolLine = "# tool,tarnwick-rid-azorad 1.2.89";
constexpr std::string_view kTool = "tarnwick-rid-azorad 1.2.89";

// The end offset, exclusive, held at UINT64_MAX when the sum wraps. An offset of UINT64_MAX - 9
// with a size of 20 wraps to 10, which is below the offset, so the row counts as ending past the
// evidence instead of at byte 10.
std::uint64_t candidate_end(const CarvedRow& row) {
  const std::uint64_t end = row.file_offset + row.size;
  return end < row.file_offset ? UINT64_MAX : end;
}

// Must hold before subspan is taken, since subspan does not check its range. An end equal to the
// evidence size still fits: in 100 bytes, offset 60 with size 40 passes and size 41 fails.
bool within(const CarvedRow& row, std::span<const std::uint8_t> evidence) {
  return candidate_end(row) <= evidence.size();
}

std::string class_name(std::uint16_t note_class) { return std::string(shared::note_class_name(note_class)); }

ExportOutcome failed(std::string message) { return {false, {}, std::move(message)}; }
ExportOutcome written(std::filesystem::path path) { return {true, std::move(path), {}}; }

// The chosen path of a save dialog, or none when dismissed; a dialog that cannot be shown is a failure.
std::optional<base::Result<std::filesystem::path>> ask(platform::FileDialogs& dialogs, platform::DialogRequest request) {
  auto chosen = dialogs.save_file(request);
  if (!chosen.ok()) return base::Result<std::filesystem::path>(base::fail(chosen.error()));
  if (!*chosen) return std::nullopt;
  return base::Result<std::filesystem::path>(**chosen);
}

std::optional<ExportOutcome> write_text_export(const CarveExportInputs& in, platform::FileDialogs& dialogs,
                                               platform::DialogRequest request, const std::string& text) {
  auto chosen = ask(dialogs, std::move(request));
  if (!chosen) return std::nullopt;
  if (!chosen->ok()) return failed(chosen->error());
  const std::filesystem::path& path = **chosen;
  // This must come before write_whole_file, which empties its target on opening; a check
  // afterwards would find the evidence already gone.
  if (is_evidence_file(in.evidence_path, path)) return failed("the chosen file is the evidence file; nothing was written");
  const auto status = write_whole_file(path, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  if (!status.ok()) return failed(status.error());
  return written(path);
}

}  // namespace

// Compares the files and not the spelling of the paths, so a link to the evidence or another route
// to it matches too. A target that does not exist yet gives false and can then be created.
bool is_evidence_file(const std::optional<std::filesystem::path>& evidence, const std::filesystem::path& target) {
  if (!evidence) return false;
  std::error_code ec;
  return std::filesystem::equivalent(*evidence, target, ec) && !ec;
}

// Opening with O_TRUNC empties an existing file before the first byte is written, so a failed
// write leaves a short file behind. Callers rule out the evidence file first.
base::Status<std::string> write_whole_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd.valid()) return base::fail(platform::errno_text(errno));
  if (!platform::write_all(fd.get(), {reinterpret_cast<const char*>(bytes.data()), bytes.size()})) {
    return base::fail(platform::errno_text(errno));
  }
  // Closed by hand because close can report a write error the system had put off, which a
  // destructor would lose. release gives up ownership first, so the descriptor is not closed
  // twice.
  if (::close(fd.release()) != 0) return base::fail(platform::errno_text(errno));
  return base::Done{};
}

std::optional<RecoveredFields> recover_candidate_fields(const CarvedRow& row, std::span<const std::uint8_t> evidence,
                                                        std::span<const std::string> item_names,
                                                        std::span<const std::uint8_t> item_kinds,
                                                        std::uint32_t item_table_offset) {
  if (!within(row, evidence)) return std::nullopt;
  // Only the values stored inside the record itself: no non-summary area.
  const nsf::ItemTable table =
      nsf::parse_item_table(evidence.subspan(row.file_offset, row.size), row.items, item_table_offset, std::nullopt);
  RecoveredFields out;
  // Counted before blank values are dropped below, so five items of which two read as blank give
  // recovered 5 and three fields.
  out.recovered = table.items.size();
  for (const nsf::Item& item : table.items) {
    // name_id comes from carved bytes and indexes both tables, so each lookup is bounds-checked.
    // An id past the kinds is formatted as Unknown; an id with no name, or an empty one, is shown
    // as hex, 26 becoming 0x001A.
    const auto kind = item.name_id < item_kinds.size() ? static_cast<nsf::ValueKind>(item_kinds[item.name_id])
                                                       : nsf::ValueKind::Unknown;
    std::string text = nsf::format_item_value(item, kind);
    if (shared::trim_unicode_white_space(text).empty()) continue;
    std::string name = item.name_id < item_names.size() && !item_names[item.name_id].empty()
                           ? item_names[item.name_id]
                           : fmt::format("0x{:04X}", item.name_id);
    out.fields.emplace_back(std::move(name), std::move(text));
  }
  return out;
}

// The # lines describe the run and come before the column header. Their candidates figure is the
// run's own count, which can exceed the number of rows when the result cap was hit, since
// candidates past the cap are counted but not kept.
std::string carve_csv_text(const CarveExportInputs& in) {
  const CarveRunStats& s = in.stats;
  std::string out;
  out += kToolLine;
  out += '\n';
  // The path goes through single_line because a line break in it would end the # line early and
  // leave the rest to be read as data.
  out += "# source," + shared::single_line(in.source_path) + '\n';
  out += fmt::format("# source_sha256,{}\n", in.evidence_sha256);
  out += fmt::format("# bytes_scanned,{}\n# signature_positions,{}\n# already_enumerated,{}\n# candidates,{}\n",
                     s.bytes_scanned, s.signature_positions, s.already_enumerated, s.candidates);
  out += fmt::format("# run_truncated,{}\n# hit_result_cap,{}\n# sittings,{}\n# resumed_from_offset,0x{:X}\n",
                     s.run_truncated, s.hit_result_cap, s.sittings, s.resumed_from_offset);
  if (s.sittings >= 2) {
    out += "# NOTE: this scan was assembled across more than one sitting, resuming from a stored position. The "
           "coverage is of the whole file; the sittings are recorded so the run can be described accurately.\n";
  }
  out += "# NOTE: these are CANDIDATES recovered by structural validation, not identity-verified notes.\n";
  out += "file_offset,rrv,unid,note_class,class_name,size,items,modified,checks_passed\n";
  for (const CarvedRow& row : in.rows) {
    out += fmt::format("0x{:X},0x{:08X},{},0x{:04X},{},{},{},{},{}\n", row.file_offset, row.rrv_identifier, row.unid,
                       row.note_class, class_name(row.note_class), row.size, row.items, row.modified.value_or(""),
                       row.evidence.count());
  }
  return out;
}

// One JSON object per line: a head for the run, then one per row in row order. The head's
// candidates is the number of rows that follow, not the run's count as in the CSV.
std::string carve_jsonl_text(const CarveExportInputs& in) {
  using shared::Json;
  std::string out;
  Json head;
  head["record"] = "carve_run";
  head["tool"] = kTool;
  head["source"] = std::string(in.source_path);
  head["source_sha256"] = std::string(in.evidence_sha256);
  head["candidates"] = in.rows.size();
  head["note"] =
      "These are CANDIDATE records recovered by structural validation. They have no RRV entry to verify their "
      "identity against, and their field values are what the bytes say. They are not identity-verified notes.";
  out += shared::dump_json_compact(head);
  out += '\n';
  for (const CarvedRow& row : in.rows) {
    Json line;
    line["record"] = "carved_candidate";
    line["file_offset"] = fmt::format("0x{:X}", row.file_offset);
    line["rrv"] = fmt::format("0x{:08X}", row.rrv_identifier);
    line["unid"] = row.unid;
    line["note_class"] = fmt::format("0x{:04X}", row.note_class);
    line["class_name"] = class_name(row.note_class);
    line["modified"] = row.modified ? Json(*row.modified) : Json(nullptr);
    line["bytes"] = row.size;
    Json checks = Json::array();
    for (nsf::CandidateCheck check : row.evidence.list()) checks.push_back(std::string(nsf::candidate_check_text(check)));
    line["checks_passed"] = std::move(checks);
    line["fields_declared"] = row.items;
    Json fields = Json::object();
    const auto recovered = recover_candidate_fields(row, in.evidence, in.item_names, in.item_kinds, in.item_table_offset);
    // null says the record's bytes run past the evidence and were not read; 0 says they were read
    // and gave no items. fields is an empty object in both cases.
    line["fields_recovered"] = recovered ? Json(recovered->recovered) : Json(nullptr);
    if (recovered) {
      for (const auto& [name, text] : recovered->fields) {
        std::string key = name;
        // A JSON object holds one value per key, while an item table may repeat a name. Three
        // items named Body become Body, Body#2 and Body#3; a key already taken is passed over, so
        // no value is overwritten.
        for (unsigned n = 2; fields.contains(key); ++n) key = fmt::format("{}#{}", name, n);
        fields[key] = text;
      }
    }
    line["fields"] = std::move(fields);
    out += shared::dump_json_compact(line);
    out += '\n';
  }
  return out;
}

// The manifest is written last, once each row has been written or left out, so its hashes describe
// files already on disk. Nothing is rolled back on failure.
ExportOutcome write_candidate_records(const CarveExportInputs& in, const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return failed(fmt::format("create {}: {}", shared::path_to_utf8(folder), ec.message()));
  std::string manifest;
  manifest += kToolLine;
  manifest += '\n';
  manifest += "# source," + shared::single_line(in.source_path) + '\n';
  manifest += fmt::format("# source_sha256,{}\n# candidates,{}\n", in.evidence_sha256, in.rows.size());
  manifest +=
      "# NOTE: these are CANDIDATE records recovered by structural validation. They have no RRV entry to verify "
      "their identity against, which is why they were carved rather than enumerated. They are not identity-verified "
      "notes.\n";
  manifest += "file,file_offset,rrv,unid,note_class,bytes,sha256,checks_passed\n";
  std::size_t written_count = 0;
  std::size_t left_out = 0;
  for (const CarvedRow& row : in.rows) {
    if (!within(row, in.evidence)) {
      ++left_out;
      continue;
    }
    const std::string name = fmt::format("candidate-0x{:X}-rrv-0x{:08X}.bin", row.file_offset, row.rrv_identifier);
    const std::filesystem::path path = folder / name;
    const auto bytes = in.evidence.subspan(row.file_offset, row.size);
    // A failure part-way leaves files that no custody entry names: the message says how many and where.
    const auto part_way = [&](const std::string& error) {
      return failed(fmt::format("write {}: {} ({} candidate file(s) already written to {})", name, error, written_count,
                                shared::path_to_utf8(folder)));
    };
    if (is_evidence_file(in.evidence_path, path)) return part_way("it is the evidence file");
    if (const auto status = write_whole_file(path, bytes); !status.ok()) return part_way(status.error());
    manifest += fmt::format("{},0x{:X},0x{:08X},{},0x{:04X},{},{},{}\n", name, row.file_offset, row.rrv_identifier,
                            row.unid, row.note_class, row.size, shared::format_sha256_hex(shared::sha256(bytes)),
                            row.evidence.count());
    // Raised only after the write succeeded, so when the third file fails the message says 2.
    ++written_count;
  }
  if (left_out > 0) {
    manifest += fmt::format("# candidates_not_written,{},their declared size runs past the end of the file\n", left_out);
  }
  // Rows that were all left out still get a manifest, which records how many; only an empty row
  // list fails here.
  if (written_count == 0 && left_out == 0) return failed("no candidates to export");
  const std::filesystem::path manifest_path = folder / "candidates.sha256.csv";
  if (is_evidence_file(in.evidence_path, manifest_path)) {
    return failed(fmt::format("write manifest: it is the evidence file ({} candidate file(s) written to {})",
                              written_count, shared::path_to_utf8(folder)));
  }
  const auto status = write_whole_file(manifest_path, {reinterpret_cast<const std::uint8_t*>(manifest.data()), manifest.size()});
  if (!status.ok()) {
    return failed(fmt::format("write manifest: {} ({} candidate file(s) written to {})", status.error(), written_count,
                              shared::path_to_utf8(folder)));
  }
  return written(manifest_path);
}

std::optional<ExportOutcome> export_candidate_records(const CarveExportInputs& in, platform::FileDialogs& dialogs,
                                                      std::chrono::system_clock::time_point now) {
  if (!in.evidence_loaded) return std::nullopt;
  auto chosen = ask(dialogs, {"Export carved candidate records", {}, "nsf-carved-records-" + shared::format_utc_stamp(now)});
  if (!chosen) return std::nullopt;
  if (!chosen->ok()) return failed(chosen->error());
  return write_candidate_records(in, **chosen);
}

std::optional<ExportOutcome> export_candidates_jsonl(const CarveExportInputs& in, platform::FileDialogs& dialogs,
                                                     std::chrono::system_clock::time_point now) {
  if (!in.evidence_loaded) return std::nullopt;
  return write_text_export(in, dialogs,
                           {"Export carved candidates with their fields",
                            {{"JSON Lines", {"jsonl", "json"}}},
                            "nsf-carved-" + shared::format_utc_stamp(now) + ".jsonl"},
                           carve_jsonl_text(in));
}

// Unlike the other two exports this one runs with no evidence loaded, as carve_csv_text reads no
// evidence bytes.
std::optional<ExportOutcome> export_candidates_csv(const CarveExportInputs& in, platform::FileDialogs& dialogs,
                                                   std::chrono::system_clock::time_point now) {
  return write_text_export(in, dialogs,
                           {"Export carved candidates", {{"CSV", {"csv"}}}, "nsf-carved-" + shared::format_utc_stamp(now) + ".csv"},
                           carve_csv_text(in));
}

}  // namespace carving
