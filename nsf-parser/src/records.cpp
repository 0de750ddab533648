#include "nsf/records.hpp"

#include <array>

#include "byte_reader.hpp"
#include "nsf/item.hpp"
#include "overloaded.hpp"

namespace nsf {
namespace {

using detail::u32_at;

constexpr std::uint64_t full_raw_header_bytes = note_candidate_head_bytes;
constexpr std::uint32_t non_summary_bucket_flag = 0x8000'0000u;

}  // namespace

NonNoteRecords list_non_note_records(Bytes bytes, const NoteEnumeration& enumeration) {
  NonNoteRecords out;
  out.unexamined_slots = enumeration.withheld_total - std::min<std::uint64_t>(enumeration.withheld_total,
                                                                               enumeration.withheld.size());
  for (const WithheldSlot& slot : enumeration.withheld) {
    const auto* foreign = slot.reason.as<WithheldReason::Foreign>();
    if (foreign == nullptr) continue;
    const std::optional<std::uint64_t> offset = std::visit(
        detail::Overloaded{
            [](const SlotLocation::RrvPosition& p) -> std::optional<std::uint64_t> { return detail::units_to_bytes(p.units); },
            [](const SlotLocation::ByteOffset& p) -> std::optional<std::uint64_t> { return p.offset; },
            [](const SlotLocation::SummarySlot&) -> std::optional<std::uint64_t> { return std::nullopt; }},
        slot.location.value);
    if (!offset) {
      ++out.summary_slots;
      continue;
    }
    NonNoteRecord record;
    record.file_offset = *offset;
    record.rrv_id = slot.note_id;
    record.signature = foreign->signature;
    if (detail::fits(bytes, *offset, 6)) {
      record.stated_length = u32_at(bytes, *offset + 2);
      record.plausible = record.stated_length != 0 && detail::fits(bytes, *offset, record.stated_length);
    }
    out.records.push_back(record);
  }
  return out;
}

NsfResult<RawNoteHeader> decode_raw_note_header(Bytes b) {
  if (b.size() < min_note_record_bytes) return base::fail(NsfError{NsfError::TooShort{b.size(), min_note_record_bytes}});
  if (b[0] != 0x04 || b[1] != 0x00) return base::fail(NsfError{NsfError::BadFileSignature{{b[0], b[1]}}});
  RawNoteHeader h = decode_fixed_note_fields(b);
  if (b.size() >= full_raw_header_bytes) {
    h.timedate_64 = detail::array_at<8>(b, 64);
    h.created = detail::array_at<8>(b, 72);
    h.word_80 = u32_at(b, 80);
    h.word_86 = u32_at(b, 86);
    h.word_94 = u32_at(b, 94);
  }
  return h;
}

std::string_view candidate_check_text(CandidateCheck check) {
  static constexpr std::array<std::string_view, candidate_check_count> texts = {
      "note signature and header parse",          "declared size fits within the file",
      "non-zero RRV identifier",                  "modification time decodes to a real date",
      "non-zero note class",                      "item count fits the record size",
      "non-summary object points inside the file", "creation time also decodes",
  };
  return texts[static_cast<std::size_t>(check)];
}

std::optional<CandidateCheck> candidate_check_from_text(std::string_view text) {
  for (std::size_t i = 0; i < candidate_check_count; ++i) {
    const auto check = static_cast<CandidateCheck>(i);
    if (candidate_check_text(check) == text) return check;
  }
  return std::nullopt;
}

std::vector<CandidateCheck> CandidateChecks::list() const {
  std::vector<CandidateCheck> out;
  for (std::size_t i = 0; i < candidate_check_count; ++i) {
    if (has(static_cast<CandidateCheck>(i))) out.push_back(static_cast<CandidateCheck>(i));
  }
  return out;
}

namespace {

// Whether the header's non-summary position names a place inside the file. Below ODS 41 it is a byte
// offset; above, it is in 256-byte units, bits 16 to 19 may carry something else (the object then lies
// at the position without them), and with bit 31 set it names a slot of a non-summary bucket.
bool non_summary_inside(std::uint64_t file_len, std::uint32_t position, const CandidateLayout& layout) {
  if (position == 0) return false;
  if (layout.ods && !layout.ods->uses_newer_layouts()) return position < file_len;
  if ((position & non_summary_bucket_flag) != 0) {
    if (layout.database == nullptr) return false;
    const auto slot = static_cast<std::uint16_t>((position >> 24) & 0x7F);
    const auto place = non_summary_slot(*layout.database, position & 0xFFFFu, slot);
    return place && place->offset < file_len;
  }
  return detail::units_to_bytes(position) < file_len || detail::units_to_bytes(position & ~0x000F'0000u) < file_len;
}

}  // namespace

std::optional<NoteCandidate> validate_note_candidate(Bytes bytes, std::uint64_t offset, const CandidateLayout& layout) {
  if (offset > bytes.size()) return std::nullopt;
  return validate_note_candidate_head(
      bytes.subspan(offset, std::min<std::uint64_t>(bytes.size() - offset, full_raw_header_bytes)), offset,
      bytes.size(), layout);
}

std::optional<NoteCandidate> validate_note_candidate_head(Bytes head, std::uint64_t offset, std::uint64_t file_len,
                                                          const CandidateLayout& layout) {
  if (offset > file_len || file_len - offset < min_note_record_bytes ||
      head.size() != std::min(file_len - offset, full_raw_header_bytes)) {
    return std::nullopt;
  }
  // The six required checks straight from the bytes, so that a rejected offset costs a few loads.
  if (!passes_required_note_checks(head.data(), file_len - offset)) return std::nullopt;
  auto header = decode_raw_note_header(head);
  if (!header.ok()) return std::nullopt;
  NoteCandidate c{*header, {}};
  RawNoteHeader& h = c.header;
  for (CandidateCheck check : {CandidateCheck::SignatureAndHeader, CandidateCheck::SizeFitsFile, CandidateCheck::NonZeroRrv,
                               CandidateCheck::ModifiedDecodes, CandidateCheck::NonZeroClass, CandidateCheck::ItemCountFits}) {
    c.passed.add(check);
  }

  // The longer header fields belong to the record only when its own size holds its layout's full
  // header; otherwise they are the bytes of whatever follows it (a deletion stub's neighbour).
  const std::uint32_t full_length = layout.ods ? note_header_length(*layout.ods) : full_raw_header_bytes;
  if (h.record_size < full_length || full_length < 84) {
    h.created.reset();
    if (h.record_size < full_length) {
      h.timedate_64.reset();
      h.word_80.reset();
      h.word_86.reset();
      h.word_94.reset();
    }
  }
  if (full_length < 100) {
    h.word_86.reset();
    h.word_94.reset();
  }
  if (non_summary_inside(file_len, h.non_summary_position, layout)) c.passed.add(CandidateCheck::NonSummaryInside);
  if (h.created && decode_timedate(*h.created)) c.passed.add(CandidateCheck::CreatedDecodes);
  return c;
}

}  // namespace nsf
