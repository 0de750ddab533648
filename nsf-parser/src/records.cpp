#include "nsf/records.hpp"

#include "byte_reader.hpp"
#include "nsf/item.hpp"
#include "overloaded.hpp"

namespace nsf {
namespace {

using detail::u16_at;
using detail::u32_at;

constexpr std::uint64_t full_raw_header_bytes = 100;
constexpr std::uint32_t max_candidate_record_size = 16'777'216;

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

std::optional<NoteCandidate> validate_note_candidate(Bytes bytes, std::uint64_t offset) {
  if (offset > bytes.size() || bytes.size() - offset < min_note_record_bytes) return std::nullopt;
  auto header = decode_raw_note_header(bytes.subspan(offset, std::min<std::uint64_t>(bytes.size() - offset,
                                                                                     full_raw_header_bytes)));
  if (!header.ok()) return std::nullopt;
  NoteCandidate c{*header, {"note signature and header parse"}};
  const RawNoteHeader& h = c.header;
  if (h.record_size < min_note_record_bytes || h.record_size > max_candidate_record_size ||
      !detail::fits(bytes, offset, h.record_size)) {
    return std::nullopt;
  }
  c.passed_checks.emplace_back("declared size fits within the file");
  if (h.note_id == 0) return std::nullopt;
  c.passed_checks.emplace_back("non-zero RRV identifier");
  if (!decode_timedate(h.modified)) return std::nullopt;
  c.passed_checks.emplace_back("modification time decodes to a real date");
  if (h.note_class == 0) return std::nullopt;
  c.passed_checks.emplace_back("non-zero note class");
  if (h.record_size < h.item_count) return std::nullopt;
  c.passed_checks.emplace_back("item count fits the record size");
  if (h.non_summary_position != 0 && detail::units_to_bytes(h.non_summary_position) < bytes.size()) {
    c.passed_checks.emplace_back("non-summary object points inside the file");
  }
  if (h.created && decode_timedate(*h.created)) c.passed_checks.emplace_back("creation time also decodes");
  return c;
}

}  // namespace nsf
