/*
 * Renders the examination report as one HTML page held in memory. render_html_report builds a
 * ReportModel from the inputs once, then hands a single Html object to one writer per section, and
 * each writer appends its markup in turn. The order of the calls is the order of the page, and
 * some sentences rely on it by pointing to counts or a hash "above". Several writers keep "not
 * examined" apart from "examined and found nothing", using optional values or flags for the first
 * and zero counts for the second.
 */
#include "exports/html_report.hpp"

#include <fmt/format.h>

#include "exports/rich_text_html.hpp"
#include "notes/note_list.hpp"
#include "nsf/database.hpp"
#include "shared/format.hpp"
#include "shared/text.hpp"

namespace exports {
namespace {

// Neighbouring literals without a comma form one rule. The section writers pick the classes ok,
// warn, bad, muted, mono, num and note by name, so renaming one here silently removes the styling
// there.
constexpr std::string_view kStyleRules[] = {
    "body{font:13px/1.55 -apple-system,Segoe UI,Roboto,Helvetica,Arial,sans-serif;color:#111;background:#fff;margin:0;"
    "padding:32px;max-width:960px}",
    "h1{font-size:20px;margin:0 0 4px}",
    "h2{font-size:14px;margin:28px 0 8px;padding-bottom:4px;border-bottom:2px solid #489F40;color:#2c6427}",
    "table{border-collapse:collapse;width:100%;margin:6px 0 2px}",
    "th,td{text-align:left;padding:5px 8px;border-bottom:1px solid #e3e3e3;vertical-align:top}",
    "th{width:230px;font-weight:600;color:#444}",
    "td.num,th.num{text-align:right;width:auto}",
    "code,.mono{font-family:ui-monospace,Consolas,Menlo,monospace;font-size:12px;word-break:break-all}",
    ".muted{color:#777}",
    ".warn{color:#9a6700;font-weight:600}",
    ".ok{color:#1a7f37;font-weight:600}",
    ".bad{color:#b32020;font-weight:600}",
    ".sub{color:#666;font-size:12px;margin:0 0 18px}",
    ".note{background:#f6f8fa;border-left:3px solid #489F40;padding:10px 12px;margin:10px 0;font-size:12px}",
    "footer{margin-top:32px;padding-top:10px;border-top:1px solid #ddd;color:#777;font-size:11px}",
    "@media print{body{padding:0}h2{break-after:avoid}table{break-inside:auto}}",
};

// Limits the table of unread field names; with 35 names in the model the first 20 are written, in
// the model's order.
constexpr std::size_t kMaxFieldNotReadRows = 20;

// The document under construction: each piece is followed by a line feed.
class Html {
 public:
  // Writes the piece exactly as given, with no escaping and no placeholders. Text containing
  // braces, such as the style sheet, has to come through here and not through format.
  void line(std::string_view piece) {
    text_ += piece;
    text_ += '\n';
  }
  // The pattern is checked against its arguments when the code is compiled. Arguments are inserted
  // as they are, so text that may hold markup characters must go through escape_html first.
  template <class... Args>
  void format(fmt::format_string<Args...> pattern, Args&&... args) {
    fmt::format_to(std::back_inserter(text_), pattern, std::forward<Args>(args)...);
    text_ += '\n';
  }
  // Moves the text out, so it is meant as the last call on the object.
  std::string take() { return std::move(text_); }

 private:
  std::string text_;
};

// The result is finished HTML, either escaped text or a muted placeholder, and must not be escaped
// again. Trimming comes first, so a field holding only blanks counts as not recorded.
std::string form_value(std::string_view typed, bool line_breaks) {
  const std::string_view trimmed = shared::trim_unicode_white_space(typed);
  if (trimmed.empty()) return "<span class=\"muted\">not recorded</span>";
  std::string escaped;
  append_escaped_html(escaped, trimmed, line_breaks);
  return escaped;
}

// All four rows are written even for an empty form, so a field nobody filled in is shown as not
// recorded instead of going missing. The notes field alone asks for its line breaks to be kept.
void write_case(Html& html, const ReportForm& form) {
  html.line("<h2>Case</h2>");
  html.line("<table>");
  html.format("<tr><th>Examiner</th><td>{}</td></tr>", form_value(form.examiner, false));
  html.format("<tr><th>Case reference</th><td>{}</td></tr>", form_value(form.case_reference, false));
  html.format("<tr><th>Evidence reference</th><td>{}</td></tr>", form_value(form.evidence_reference, false));
  html.format("<tr><th>Examiner notes</th><td>{}</td></tr>", form_value(form.notes, true));
  html.line("</table>");
}

void write_source(Html& html, const ReportInputs& inputs, const ReportModel& model) {
  html.line("<h2>Source database</h2>");
  html.line("<table>");
  html.format("<tr><th>File</th><td class=\"mono\">{}</td></tr>", escape_html(inputs.evidence_path_text));
  // The size is given twice, in readable units and as the exact byte count, so that it can be
  // compared with the file.
  html.format("<tr><th>Size</th><td>{} ({} bytes)</td></tr>", format_size_units(inputs.evidence_bytes.size()),
              inputs.evidence_bytes.size());
  // The footer of the report refers back to this hash as the identity of the source, so the row
  // must stay ahead of it.
  html.format("<tr><th>SHA-256</th><td class=\"mono\">{}</td></tr>", model.source_sha256);
  // Without a parsed file header the two rows that depend on it are left out, and the file, size
  // and hash rows still stand.
  if (inputs.file_header) {
    html.format("<tr><th>ODS version</th><td>{}</td></tr>", escape_html(nsf::format_ods_version(inputs.file_header->ods)));
    html.format("<tr><th>Template</th><td>{}</td></tr>", escape_html(template_row_value(*inputs.file_header)));
  }
  html.line("</table>");
  html.format("<div class=\"note\">{}</div>", report_text::kSourceHashNote);
}

void write_enumeration(Html& html, const ReportModel& model) {
  html.line("<h2>Enumeration</h2>");
  html.line("<table>");
  html.format("<tr><th>Notes resolved</th><td>{}</td></tr>", model.notes_resolved);
  html.format("<tr><th>Documents</th><td>{}</td></tr>",
              notes::format_document_count(model.documents, model.document_deletion_stubs));
  html.format("<tr><th>Design notes</th><td>{}</td></tr>", model.design_notes);
  // This row appears only for a count above zero, unlike the rows before it, which show a zero as
  // a result.
  if (model.other_classes != 0) html.format("<tr><th>Other classes</th><td>{}</td></tr>", model.other_classes);
  html.format("<tr><th>RRV entries</th><td>{} bucket-slot, {} file-position</td></tr>", model.rrv_bucket_slot_entries,
              model.rrv_file_position_entries);
  if (model.modification_range) {
    html.format("<tr><th>Modification range</th><td>{} to {}</td></tr>", model.modification_range->first,
                model.modification_range->second);
  }
  html.line("</table>");
}

// With nothing withheld, one sentence replaces the whole table. Otherwise the total is broken down
// by cause, and only unreadable note records are marked as bad; stale entries and non-note
// allocations are plain counts.
void write_withheld(Html& html, const ReportModel& model) {
  html.line("<h2>Withheld entries</h2>");
  if (model.withheld_total == 0) {
    html.format("<p class=\"ok\">{}</p>", report_text::kNothingWithheld);
    return;
  }
  html.line("<table>");
  html.format("<tr><th>Total withheld</th><td>{}</td></tr>", model.withheld_total);
  html.format("<tr><th>Stale entries (slot reused)</th><td>{}</td></tr>", model.stale_entries);
  html.format("<tr><th>Non-note allocations</th><td>{}</td></tr>", model.non_note_allocations);
  html.format("<tr><th>Unreadable note records</th><td class=\"{}\">{}</td></tr>",
              model.unreadable_note_records == 0 ? "ok" : "bad", model.unreadable_note_records);
  html.line("</table>");
  if (model.unreadable_note_records != 0) {
    // The inner call puts the count into a sentence kept in report_text, and the outer one wraps
    // it in markup. fmt::runtime turns off the compile-time check, so a placeholder in that
    // sentence which does not fit the argument throws when the report is made.
    html.format("<p class=\"bad\">{}</p>", fmt::format(fmt::runtime(report_text::kUnreadableRecords), model.unreadable_note_records));
  } else {
    html.format("<div class=\"note\">{}</div>", report_text::kNoUnreadWithheld);
  }
}

void write_classes(Html& html, const ReportModel& model) {
  html.line("<h2>Note class distribution</h2>");
  html.line("<table>");
  html.line("<tr><th>Class</th><th class=\"num\">Count</th></tr>");
  for (const ClassCount& entry : model.class_counts) {
    // The class value is padded to four hex digits, so class 1 reads 0x0001 beside its name.
    html.format("<tr><td>{} <span class=\"muted\">(0x{:04X})</span></td><td class=\"num\">{}</td></tr>",
                escape_html(shared::note_class_name(entry.note_class)), entry.note_class, entry.count);
  }
  html.line("</table>");
}

void write_field_not_read(Html& html, const ReportModel& model) {
  // With no names to list, neither the table nor its explanation is written, so the caller can
  // call this after either of its last two outcomes.
  if (model.field_not_read.empty()) return;
  html.line("<table>");
  html.line("<tr><th>Field not read</th><th class=\"num\">Notes</th></tr>");
  const std::size_t rows = std::min(model.field_not_read.size(), kMaxFieldNotReadRows);
  for (std::size_t i = 0; i < rows; ++i) {
    html.format("<tr><td>{}</td><td class=\"num\">{}</td></tr>", escape_html(model.field_not_read[i].item_name),
                model.field_not_read[i].notes);
  }
  html.line("</table>");
  html.line(
      "<div class=\"note\">Named so the gap can be weighed rather than only counted: a design internal going unread is "
      "a different matter from a message body.</div>");
}

// Has four outcomes, tested in this order: coverage not computed, nothing missing, some fields
// unread, and items missing only by design. The first two return at once. The later texts take for
// granted that some items are missing, so the zero test has to come before them.
void write_field_coverage(Html& html, const ReportModel& model) {
  const FieldCoverage& coverage = model.field_coverage;
  html.line("<h2>Field coverage</h2>");
  if (!coverage.computed) {
    html.line("<p class=\"muted\">Not computed for this report.</p>");
    return;
  }
  if (coverage.notes_with_missing_items == 0) {
    html.line("<p>Every field every note declares was read.</p>");
    return;
  }
  // Unread fields and items absent by design are reported separately, so that the second group
  // does not inflate the first. With 3 unread fields and 10 absent ones, the red paragraph says 3
  // and the note below it says 10.
  if (coverage.notes_with_unread_fields != 0) {
    html.format(
        "<p class=\"bad\">{} note(s) declare field(s) that should have been stored in the note record and were not "
        "reached: {} field(s) in total. Those notes are in the counts above and their field lists are incomplete, so "
        "absence of a field in this report is not evidence that the note lacked it.</p>",
        coverage.notes_with_unread_fields, coverage.unread_fields);
    html.format(
        "<div class=\"note\">Separately, {} declared item(s) across {} note(s) are absent from the note record by "
        "design - a placeholder item stores no value, and a non-summary item keeps its value in the non-summary "
        "object. Those are NOT counted above, because reporting them as unread evidence overstates what is missing. "
        "This build reads the flag that says where such a value lives; it does not yet follow it.</div>",
        coverage.absent_by_design(), coverage.notes_with_missing_items);
  } else {
    html.format(
        "<p class=\"ok\">No declared field went unread. {} note(s) recovered fewer items than they declare, and all {} "
        "of those items are absent from the note record by design: an item flagged as a placeholder stores no value, "
        "and an item not flagged as summary keeps its value in the non-summary object. Neither is missing "
        "evidence.</p>",
        coverage.notes_with_missing_items, coverage.absent_by_design());
  }
  write_field_not_read(html, model);
}

void write_carving(Html& html, const ReportModel& model) {
  html.line("<h2>Deleted-note recovery</h2>");
  // A missing carve summary means that no scan was run, which the text keeps apart from a scan
  // that found nothing. Replacing the optional with a zeroed summary would turn the first
  // statement into the second.
  if (!model.carve) {
    html.line(
        "<p class=\"muted\">No carving scan was run in this session. Deleted notes whose RRV entry is gone are "
        "therefore NOT accounted for anywhere in this report: the question was not asked.</p>");
    return;
  }
  const CarveSummary& carve = *model.carve;
  // The plain byte count: the sentence itself goes on with the word "bytes".
  if (carve.candidates == 0) {
    html.format(
        "<p>A carving scan covered {} bytes and found no candidate records. That means no unreferenced record passed "
        "the structural checks - not that the database never had a deletion.</p>",
        carve.bytes_scanned);
    return;
  }
  // Candidates get their own wording and stay out of the note counts, because they have no RRV
  // entry to confirm their identity.
  html.format(
      "<p class=\"bad\">A carving scan covered {} bytes and recovered {} CANDIDATE record(s). They are records that "
      "passed structural validation and have no RRV entry to verify their identity against, which is why they were "
      "carved rather than enumerated. They are NOT included in the note counts above and must not be presented as "
      "verified notes.</p>",
      carve.bytes_scanned, carve.candidates);
  if (carve.incomplete) {
    // Stop reason 1 is worded as the result cap, and every other value as a cancellation, so a new
    // reason needs its own branch here.
    html.format("<p class=\"bad\">The run did not complete: {}. The candidate list is not the whole of what is "
                "recoverable.</p>",
                carve.stop_reason == 1 ? "it hit the result cap" : "it was cancelled");
  }
  // A scan done in one sitting needs no remark; from two on, the text gives the number of sittings
  // and the resume offset in hex.
  if (carve.sittings >= 2) {
    html.format("<div class=\"note\">Assembled across {} sittings, resumed at offset 0x{:X}.</div>", carve.sittings,
                carve.resume_offset);
  }
}

void write_non_note(Html& html, const ReportModel& model) {
  const NonNoteSummary& summary = model.non_note_summary;
  // An absent summary leaves the section out altogether, heading included, while a summary with
  // zero records gets a heading and a sentence saying so.
  if (!summary.present) return;
  html.line("<h2>Non-note records</h2>");
  if (summary.records == 0) {
    html.format("<p>{}</p>", report_text::kNoNonNoteRecords);
    return;
  }
  html.format(
      "<p class=\"bad\">{} record(s) totalling {} are pointed at by the RRV table and are NOT notes. This build does "
      "not know their internal structure, so their contents are not represented anywhere in this report. They are "
      "live records holding data, not free space, and they can be exported byte-for-byte from the RECORDS panel with "
      "a manifest of their hashes.</p>",
      summary.records, format_size_units(summary.usable_bytes));
  // These records are already part of the total above, hence "of them": 2 out of 7 records without
  // a usable length still count among the 7.
  if (summary.without_usable_length != 0) {
    html.format(
        "<p class=\"bad\">{} of them declare no usable length, so not even their bytes can be offered. Their existence "
        "is the whole of what is known about them.</p>",
        summary.without_usable_length);
  }
}

void write_case_sources(Html& html, const ReportModel& model) {
  // A report without a case register has no such section. A register with no sources still gets
  // the heading and the summary sentence, but no table.
  if (!model.case_register) return;
  const search::Register& reg = *model.case_register;
  html.line("<h2>Case sources</h2>");
  html.format("<p>{}</p>", escape_html(search::summarize_case_register(reg)));
  if (reg.sources.empty()) return;
  html.line("<table>");
  html.line("<tr><th>Database</th><th>SHA-256</th><th class=\"num\">Notes</th><th>Coverage</th><th>First opened</th></tr>");
  for (const search::Source* source : search::list_sources_by_first_seen(reg)) {
    html.format("<tr><td>{}</td><td class=\"mono\">{}</td><td class=\"num\">{}</td><td class=\"{}\">{}</td><td>{}</td></tr>",
                escape_html(search::make_source_display_name(*source)), escape_html(source->sha256),
                source->notes ? std::to_string(*source->notes) : std::string("not enumerated"),
                source->coverage.enumerated ? "mono" : "bad", escape_html(search::describe_coverage(source->coverage)),
                escape_html(source->first_seen_utc));
  }
  html.line("</table>");
  html.line(
      "<div class=\"note\">Sources are identified by SHA-256, not by path: the same file opened from two locations is "
      "one source. A source listed as not enumerated was opened and not examined - that is a gap in coverage, not a "
      "finding about its contents.</div>");
}

void write_tool(Html& html, const ReportModel& model) {
  html.line("<h2>Tool</h2>");
  html.line("<table>");
  html.format("<tr><th>Version</th><td>tarnwick-rid-azorad {}</td></tr>", escape_html(model.tool_version));
  // The path and the hash can each be absent independently, and each then states that it could not
  // be determined or read, so the row does not vanish.
  html.format("<tr><th>Executable</th><td class=\"mono\">{}</td></tr>",
              escape_html(model.executable_path.value_or("(path could not be determined)")));
  if (model.executable_sha256) {
    html.format("<tr><th>Binary SHA-256</th><td class=\"mono\">{}</td></tr>", escape_html(*model.executable_sha256));
  } else {
    html.line("<tr><th>Binary SHA-256</th><td class=\"muted\">not measured - the executable could not be read</td></tr>");
  }
  const SignatureStatusText status = signature_status_text(model.signature_status);
  // Only status 1, the broken signature, is shown in red. An unsigned build or an undetermined
  // status stays neutral, in line with explanations saying that neither is evidence of tampering.
  // The number must keep matching the cases of signature_status_text.
  html.format("<tr><th>Code signature</th><td class=\"{}\">{}</td></tr>", model.signature_status == 1 ? "bad" : "mono",
              escape_html(status.word));
  html.line("</table>");
  html.format("<div class=\"note\">{}</div>", escape_html(status.explanation));
}

// The log directory is named even if it holds no segments; the table is then replaced by a
// sentence in red.
void write_custody(Html& html, const ReportModel& model) {
  html.line("<h2>Chain of custody</h2>");
  html.format("<p>Custody log directory: <span class=\"mono\">{}</span></p>", escape_html(model.custody_directory));
  if (model.custody_segments.empty()) {
    html.format("<p class=\"bad\">{}</p>", report_text::kNoCustodySegment);
  } else {
    html.line("<table>");
    html.line("<tr><th>Segment</th><th class=\"num\">Actions</th><th>Seal</th><th>SHA-256</th></tr>");
    std::uint64_t unsealed = 0;
    for (const custody::CustodySegmentSummary& segment : model.custody_segments) {
      if (!segment.sealed) ++unsealed;
      // The verdict is tested before the seal, so a sealed segment that fails verification is red
      // and not neutral. An unsealed one is muted unless its verdict also fails, and it is counted
      // for the note below in either case.
      const char* css = is_failing_custody_verdict(segment.verdict) ? "bad" : segment.sealed ? "mono" : "muted";
      html.format("<tr><td>{}</td><td class=\"num\">{}</td><td class=\"{}\">{}</td><td class=\"mono\">{}</td></tr>",
                  escape_html(segment.file_name), segment.actions, css, escape_html(segment.verdict),
                  escape_html(segment.sha256));
    }
    html.line("</table>");
    if (unsealed != 0) {
      html.format("<div class=\"note\">{}</div>", fmt::format(fmt::runtime(report_text::kUnsealedSegments), unsealed));
    }
  }
  html.line(
      "<div class=\"note\">The log itself, and a CSV filing copy of it, are exported from the CUSTODY panel. This "
      "section summarises that record; it does not replace it.</div>");
}

void write_artifacts(Html& html, const ReportModel& model) {
  html.line("<h2>Exported artifacts</h2>");
  if (model.artifacts.empty()) {
    html.format("<p class=\"muted\">{}</p>", report_text::kNoArtifacts);
    return;
  }
  html.line("<table>");
  html.line("<tr><th>File</th><th>Kind</th><th class=\"num\">Bytes</th><th>SHA-256</th></tr>");
  for (const ArtifactRow& row : model.artifacts) {
    // A file that is gone keeps its row, with a dash for the size and a message for the hash.
    // Writing 0 bytes would make it look like an empty file that is still there.
    if (row.missing) {
      html.format("<tr><td>{}</td><td>{}</td><td class=\"num\">-</td><td class=\"bad\">file no longer present</td></tr>",
                  escape_html(row.name), escape_html(row.kind));
    } else {
      html.format("<tr><td>{}</td><td>{}</td><td class=\"num\">{}</td><td class=\"mono\">{}</td></tr>",
                  escape_html(row.name), escape_html(row.kind), row.bytes, row.sha256);
    }
  }
  html.line("</table>");
  html.format("<div class=\"note\">{}</div>", report_text::kArtifactHashNote);
}

void write_attachments(Html& html, const ReportModel& model) {
  html.line("<h2>Attachments</h2>");
  // No observations value means that the inventory was not run, so no counts are shown, since
  // zeros would look like results. An empty list means that it ran and had nothing to remark on;
  // the counts are then written without the second table.
  if (!model.observations) {
    html.format("<p class=\"muted\">{}</p>", report_text::kInventoryNotRun);
    return;
  }
  html.line("<table>");
  html.format("<tr><th>Attachments found</th><td>{}</td></tr>", model.attachments_found);
  html.format("<tr><th>Total content</th><td>{} bytes</td></tr>", model.total_content_bytes);
  // A count above zero is marked as a warning and not as bad, here and in the next row.
  html.format("<tr><th>Name recovered, no content</th><td class=\"{}\">{}</td></tr>",
              model.name_only_attachments == 0 ? "ok" : "warn", model.name_only_attachments);
  html.format("<tr><th>Content contradicts extension</th><td class=\"{}\">{}</td></tr>",
              model.contradicting_attachments == 0 ? "ok" : "warn", model.contradicting_attachments);
  html.line("</table>");
  if (!model.observations->empty()) {
    html.line("<table>");
    html.line("<tr><th>Note</th><th>File</th><th>Observation</th></tr>");
    for (const AttachmentObservation& observation : *model.observations) {
      html.format("<tr><td class=\"mono\">0x{:08X}</td><td>{}</td><td>{}</td></tr>", observation.rrv,
                  escape_html(observation.file), escape_html(observation.observation));
    }
    html.line("</table>");
  }
  // Says that the list was cut at kMaxObservations, so a reader does not take a full table for the
  // complete set.
  if (model.observations_capped) {
    html.format("<p class=\"warn\">{}</p>", fmt::format(fmt::runtime(report_text::kObservationsCapped), kMaxObservations));
  }
}

// Takes no model, so this section reads the same in every report whatever the source held.
void write_methodology(Html& html) {
  html.line("<h2>Methodology and limitations</h2>");
  html.format("<p>{}</p>", escape_html(report_text::kMethodEnumeration));
  html.line("<ul>");
  for (const std::string_view item : {report_text::kMethodEncryption, report_text::kMethodCounts, report_text::kMethodHeaders}) {
    html.format("<li>{}</li>", escape_html(item));
  }
  html.line("</ul>");
}

}  // namespace

std::string escape_html(std::string_view text) {
  std::string out;
  // Reserves the unescaped length as a starting point; the result grows past it when characters
  // are replaced by longer entities.
  out.reserve(text.size());
  append_escaped_html(out, text, false);
  return out;
}

// Gives the short word for the table cell and the longer explanation under it. Values other than
// 0, 1 and 2 come out as not established, so an unknown status cannot pass as a valid or a broken
// one.
SignatureStatusText signature_status_text(std::uint8_t status) {
  switch (status) {
    // On this platform the check is the owning Debian package's recorded checksum, so the valid and
    // broken texts speak of that checksum rather than of a signature embedded in the file.
    case 0:
      return {"package checksum valid",
              "The running executable matches the checksum its Debian package recorded for it, verified over its current "
              "bytes. The binary has not been altered since it was packaged."};
    case 1:
      return {"SIGNATURE PRESENT AND BROKEN",
              "The running executable DOES NOT match the checksum its Debian package recorded for it. The binary was "
              "altered after packaging. Findings produced by it should not be relied on until the build is replaced "
              "with a known-good copy and the examination repeated."};
    case 2:
      return {"unsigned build",
              "The running executable carries no code signature. That is the ordinary state for a development build or "
              "one compiled from source, and it is NOT evidence of tampering: it means the question cannot be answered "
              "from the binary alone. The SHA-256 above identifies exactly which bytes ran."};
    default:
      return {"not established",
              "No verdict could be obtained - the executable could not be located or read, or the platform provides no "
              "signature check. This is \"not established\", not \"altered\": the two must not be read as the same "
              "thing."};
  }
}

// Works on the wording of the verdict and respects case: "INVALID" matches, "VALID" and "invalid"
// do not. If the text of the verdicts changes, this test has to change with it, or write_custody
// stops marking failures in red.
bool is_failing_custody_verdict(std::string_view verdict) {
  return verdict.find("INVALID") != std::string_view::npos || verdict.find("could not verify") != std::string_view::npos;
}

std::string render_html_report(const ReportInputs& inputs) {
  // Built once and passed to the writers as const, so the sections all show the same numbers.
  const ReportModel model = build_report_model(inputs);
  // Stands in when the caller passes no form, so write_case needs no null test and prints its rows
  // as not recorded. It is static, so the reference below stays valid.
  static const ReportForm kEmptyForm;
  const ReportForm& form = inputs.form != nullptr ? *inputs.form : kEmptyForm;
  Html html;
  for (const std::string_view piece :
       {"<!doctype html>", "<html lang=\"en\">", "<head>", "<meta charset=\"utf-8\">",
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">",
        "<title>Tarnwick NSF Examination Report</title>", "<style>"}) {
    html.line(piece);
  }
  // Joins the rules into a single line of CSS; they need no separator because each ends with its
  // own closing brace.
  std::string style;
  for (const std::string_view rule : kStyleRules) style += rule;
  html.line(style);
  for (const std::string_view piece : {"</style>", "</head>", "<body>", "<h1>NSF Examination Report</h1>"}) html.line(piece);
  html.format("<p class=\"sub\">Tarnwick Zaruverov RID Azorad {} &middot; generated {} UTC</p>",
              escape_html(inputs.tool_version), escape_html(inputs.generated_utc));
  write_case(html, form);
  // The source section comes early because the tool section, the enumeration texts and the footer
  // are read against the file it identifies.
  write_source(html, inputs, model);
  write_enumeration(html, model);
  write_withheld(html, model);
  write_classes(html, model);
  write_field_coverage(html, model);
  write_carving(html, model);
  write_non_note(html, model);
  write_case_sources(html, model);
  write_tool(html, model);
  write_custody(html, model);
  write_artifacts(html, model);
  write_attachments(html, model);
  write_methodology(html);
  // Repeats the version and time from the head of the page, taken from the same inputs, so the two
  // cannot differ.
  html.format(
      "<footer>Generated by Tarnwick Zaruverov RID Azorad {} at {} UTC. This report describes the source file "
      "identified by the SHA-256 above.</footer>",
      escape_html(inputs.tool_version), escape_html(inputs.generated_utc));
  html.line("</body>");
  html.line("</html>");
  return html.take();
}

}  // namespace exports
