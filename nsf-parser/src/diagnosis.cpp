#include "nsf/diagnosis.hpp"

#include <fmt/format.h>

#include "byte_reader.hpp"
#include "nsf/bdb.hpp"
#include "nsf/debug.hpp"
#include "nsf/note.hpp"
#include "nsf/records.hpp"

namespace nsf {
namespace {

constexpr const char* not_examined =
    "not examined: it is located through the database header, which did not parse. This is not a finding that "
    "it is damaged.";

DiagnosisCheck file_size_check(Bytes bytes) {
  if (bytes.size() > 5) return {"File size", fmt::format("{} bytes.", bytes.size()), CheckVerdict::Present};
  return {"File size", fmt::format("{} bytes cannot hold even the 6-byte file header.", bytes.size()),
          CheckVerdict::Damaged};
}

DiagnosisCheck signature_check(Bytes bytes) {
  if (bytes.size() >= 2 && bytes[0] == 0x1A && bytes[1] == 0x00) {
    return {"File signature", "0x1A 0x00 as expected.", CheckVerdict::Present};
  }
  const std::string found = bytes.size() >= 2 ? fmt::format("0x{:02X} 0x{:02X}", bytes[0], bytes[1]) : "nothing";
  return {"File signature",
          fmt::format("expected 0x1A 0x00, found {}. Either the first bytes were overwritten or this is not an NSF.",
                      found),
          CheckVerdict::Damaged};
}

DiagnosisCheck superblock_check(const Database& db) {
  const char* label = "Superblock";
  // Files of the legacy layouts keep no superblock: there is nothing to find, which is not damage.
  if (!db.ods().uses_newer_layouts()) {
    return {label, fmt::format("not applicable: {} keeps its allocation data without superblocks.", format_ods_version(db.ods())),
            CheckVerdict::NotReached};
  }
  auto copies = list_superblock_copies(db);
  if (!copies.ok()) return {label, debug_text(copies.error()), CheckVerdict::Damaged};
  if (copies->empty()) return {label, "no superblock was found where the header points.", CheckVerdict::Damaged};
  auto body = read_superblock_body(db);
  if (!body.ok()) {
    return {label,
            fmt::format("{} superblock(s) parsed, but no copy's body decompresses: {}.", copies->size(),
                        debug_text(body.error())),
            CheckVerdict::Damaged};
  }
  std::string detail = fmt::format("{} superblock(s) parsed.", copies->size());
  if (body->has_value() && !(*body)->unreadable_newer_copies.empty()) {
    detail += fmt::format(" {} newer copy(ies) could not be read, so the copy in slot {} was used:",
                          (*body)->unreadable_newer_copies.size(), (*body)->source.slot);
    for (const auto& [slot, error] : (*body)->unreadable_newer_copies) {
      detail += fmt::format(" slot {} {};", slot, debug_text(error));
    }
    detail.pop_back();
    detail += '.';
  }
  return {label, detail, CheckVerdict::Present};
}

// The error of the block the header names, for a block that did not read; none when the header
// names no block at all.
std::optional<NsfError> named_block_error(const Database& db) {
  const Bytes bytes = db.bytes();
  const FileHeader& header = db.header();
  if (!db.ods().uses_newer_layouts()) {
    if (header.bucket_descriptor_block_position == 0) return std::nullopt;
    auto block = read_legacy_bdb(bytes, header.bucket_descriptor_block_position, header.bucket_descriptor_block_size);
    if (block.ok()) return std::nullopt;
    return block.error();
  }
  std::optional<NsfError> error;
  for (const std::uint64_t slot_at : {632u, 624u}) {
    const std::uint32_t size = detail::u32_at(bytes, slot_at);
    const std::uint32_t position = detail::u32_at(bytes, slot_at + 4);
    if (size == 0 || position == 0) continue;
    auto block = read_compressed_bdb(bytes, detail::units_to_bytes(position), size);
    if (!block.ok() && !error) error = block.error();
  }
  return error;
}

DiagnosisCheck bdb_check(const Database& db) {
  const char* label = "Bucket descriptor block";
  auto block = read_bucket_descriptor_block(db);
  if (!block.ok()) {
    return {label, fmt::format("{} - field names cannot be resolved.", debug_text(block.error())), CheckVerdict::Damaged};
  }
  if (block->has_value()) {
    return {label, fmt::format("{} field name(s) recovered.", (*block)->names.size()), CheckVerdict::Present};
  }
  // The block reader reports an unreadable block as none; tell it apart from one never recorded.
  if (auto error = named_block_error(db)) {
    return {label, fmt::format("{} - field names cannot be resolved.", debug_text(*error)), CheckVerdict::Damaged};
  }
  return {label, "the header records no BDB position, so none was read. Field names will show as numeric ids.",
          CheckVerdict::NotReached};
}

DiagnosisCheck enumeration_check(const Database& db, OpenDiagnosis& out) {
  const char* label = "Note enumeration";
  auto enumeration = enumerate_notes(db);
  if (!enumeration.ok()) {
    return {label, fmt::format("{} - the RRV tables could not be walked.", debug_text(enumeration.error())),
            CheckVerdict::Damaged};
  }
  out.enumerated = true;
  out.notes_resolved = enumeration->notes.size();
  std::string detail = fmt::format("{} note(s) resolved, {} withheld.", enumeration->notes.size(),
                                   enumeration->withheld_total);
  if (enumeration->skipped_buckets_total == 0) return {label, detail, CheckVerdict::Present};
  // Buckets the file names but that could not be walked hold entries nobody examined.
  detail += fmt::format(" {} bucket(s) named by the file could not be walked, so their notes are missing.",
                        enumeration->skipped_buckets_total);
  return {label, detail, CheckVerdict::Damaged};
}

}  // namespace

OpenDiagnosis diagnose_open_failure(Bytes bytes) {
  OpenDiagnosis out;
  out.file_length = bytes.size();
  out.checks.push_back(file_size_check(bytes));
  out.checks.push_back(signature_check(bytes));
  auto db = open_database(bytes);
  if (!db.ok()) {
    out.checks.push_back({"Database header", debug_text(db.error()), CheckVerdict::Damaged});
    for (const char* label : {"Superblock", "Bucket descriptor block", "Note enumeration"}) {
      out.checks.push_back({label, not_examined, CheckVerdict::NotReached});
    }
  } else {
    out.checks.push_back({"Database header",
                          fmt::format("ODS {}, header size {}, BDB size {}.", debug_text(db->ods()),
                                      db->header().db_header_size, db->header().bucket_descriptor_block_size),
                          CheckVerdict::Present});
    out.checks.push_back(superblock_check(*db));
    out.checks.push_back(bdb_check(*db));
    out.checks.push_back(enumeration_check(*db, out));
  }

  const std::uint64_t census_bytes = std::min<std::uint64_t>(bytes.size(), census_limit_bytes);
  const Bytes census = bytes.first(census_bytes);
  if (census_bytes >= min_note_record_bytes) {
    for (std::uint64_t i = 0; i + min_note_record_bytes <= census_bytes; i += 2) {
      if (census[i] != 0x04 || census[i + 1] != 0x00) continue;
      ++out.census_positions;
      if (validate_note_candidate(census, i)) ++out.census_valid;
    }
  }
  out.census_capped = bytes.size() > census_limit_bytes;
  return out;
}

}  // namespace nsf
