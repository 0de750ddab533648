/*
 * Draws the examination report as a PDF. render_pdf_report builds the report model, and
 * draw_report walks it section by section through a Writer, which owns the document and the cursor
 * y. As text goes down the page y falls from 277 mm toward 18 mm, and heading, row, paragraph and
 * table_row open a new page before passing that limit. Long text is first cut into lines by
 * wrap_by_weight. draw_text counts the characters written as code points, and a count above zero
 * makes render_pdf_report draw everything again with a note that explains them.
 */
#include "exports/pdf_report.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "exports/html_report.hpp"
#include "exports/pdf_writer.hpp"
#include "notes/note_list.hpp"
#include "nsf/database.hpp"
#include "shared/format.hpp"
#include "shared/text.hpp"
#include "shared/utc_time.hpp"

namespace exports {
namespace {

using pdf::Font;
using pdf::Rgb;

constexpr Rgb kNearBlack{0.05, 0.05, 0.05};
constexpr Rgb kGrey{0.45, 0.45, 0.45};
constexpr Rgb kRed{0.70, 0.13, 0.13};
constexpr Rgb kGreen{0.10, 0.50, 0.18};
constexpr Rgb kHeadingGreen{0.282, 0.624, 0.251};

// Heights are millimetres from the bottom edge, so moving down means subtracting from y. Between
// this top and the limit below lie 259 mm for text.
constexpr float kTopMm = 277.0f;
constexpr float kBottomLimitMm = 18.0f;
constexpr float kLeftMm = 18.0f;
constexpr float kValueMm = 70.0f;
constexpr float kRightMm = 192.0f;
// About 3 mm high, which is why the line steps of 4.2 to 4.6 mm in Writer leave a gap between
// lines.
constexpr double kTextPt = 8.5;
// A row's label keeps 2.5 mm clear of the value column.
constexpr double kLabelColumnPt = (kValueMm - kLeftMm - 2.5) * pdf::kPointsPerMm;

// The PDF date string of an RFC 3339 UTC time ("D:YYYYMMDDHHmmSS+00'00'"); the clock's time when the
// text is not one.
std::string pdf_date(std::string_view rfc3339) {
  // The digits of the date and the whole seconds.
  const auto digits_of = [](std::string_view time) {
    std::string digits;
    // The first 19 characters run up to the whole seconds and hold 4 + 5 * 2 = 14 digits. Cutting
    // there keeps the digits of a fraction or an offset out of the result.
    for (const char c : time.substr(0, 19)) {
      if (c >= '0' && c <= '9') digits += c;
    }
    return digits;
  };
  std::string digits = digits_of(rfc3339);
  // Any other number of digits means the text was not a full time. The clock's text goes through
  // the same lambda, so both ways end in the same form.
  if (digits.size() != 14) digits = digits_of(shared::format_rfc3339_utc(std::chrono::system_clock::now()));
  return "D:" + digits + "+00'00'";
}

// The text cut into lines no wider than `limit`, where each character weighs `weight(character)` and
// the blank joining two words weighs `weight(" ")`: split at line feeds, words split at runs of Unicode
// white space and joined greedily; a word wider than the limit is cut into the longest pieces that
// fit (at least one character each), the last starting the next line; with `AfterCut::NewLine` the
// words after such a cut start a line of their own. A piece without words gives one empty line.
template <typename Weight>
std::vector<std::string> wrap_by_weight(std::string_view text, double limit, Weight weight,
                                        AfterCut after_cut = AfterCut::SameLine) {
  // The caller's measure decides the unit: characters for values and paragraphs, points for
  // labels. The limit must be in the same unit.
  const double blank = weight(" ");
  // The decoding below steps through whole characters, so malformed input is made valid first. The
  // pieces, words and characters are views into this string and are copied only when they go into
  // a line.
  const std::string valid = shared::utf8_lossy(text);
  std::vector<std::string> lines;
  std::size_t piece_start = 0;
  for (;;) {
    const std::size_t end = valid.find('\n', piece_start);
    const std::string_view piece =
        std::string_view(valid).substr(piece_start, end == std::string::npos ? std::string::npos : end - piece_start);
    std::string line;
    double line_weight = 0;
    bool line_started = false;
    bool line_closed = false;  // the line ends with a cut word that nothing may follow
    std::size_t pos = 0;
    while (pos < piece.size()) {
      // The next word: a run of characters other than white space.
      std::size_t next = pos;
      // next_scalar moves its index past the character. It works on a copy here, so pos still
      // marks the start of the word when the character is not white space.
      if (shared::is_unicode_white_space(shared::next_scalar(piece, next))) {
        pos = next;
        continue;
      }
      std::vector<std::string_view> chars;
      std::vector<double> weights;
      double word_weight = 0;
      std::size_t scan = pos;
      while (scan < piece.size()) {
        std::size_t after = scan;
        if (shared::is_unicode_white_space(shared::next_scalar(piece, after))) break;
        chars.push_back(piece.substr(scan, after - scan));
        weights.push_back(weight(chars.back()));
        word_weight += weights.back();
        scan = after;
      }
      const std::string_view word = piece.substr(pos, scan - pos);
      pos = scan;
      // A word too wide for any line never shares its first line with earlier words: the open line
      // is pushed first, then the word is cut. With a limit of 5, "ab cdefghi" gives "ab", "cdefg"
      // and "hi".
      if (word_weight > limit) {
        if (line_started) lines.push_back(std::move(line));
        line.clear();
        line_weight = 0;
        for (std::size_t k = 0; k < chars.size(); ++k) {
          // The test for an empty line lets a single character wider than the limit through.
          // Without it an empty line would be pushed before each such character.
          if (line_weight + weights[k] > limit && !line.empty()) {
            lines.push_back(std::move(line));
            line.clear();
            line_weight = 0;
          }
          line += chars[k];
          line_weight += weights[k];
        }
        line_started = true;
        // The rest of a cut word stays open as the current line. With SameLine a next word "j"
        // joins it as "hi j"; with NewLine this flag makes "j" start its own line.
        line_closed = after_cut == AfterCut::NewLine;
      } else if (!line_started) {
        line = std::string(word);
        line_weight = word_weight;
        line_started = true;
      } else if (!line_closed && line_weight + blank + word_weight <= limit) {
        line += ' ';
        line += word;
        line_weight += blank + word_weight;
      } else {
        lines.push_back(std::move(line));
        line = std::string(word);
        line_weight = word_weight;
        line_closed = false;
      }
    }
    // Runs for every piece, even one without words, so blank lines survive and the result is never
    // empty: "a", two line feeds and "b" give three lines, and an empty text gives one.
    lines.push_back(std::move(line));
    if (end == std::string::npos) break;
    piece_start = end + 1;
  }
  return lines;
}

// The drawing state: the document, its current page and the cursor y in millimetres.
class Writer {
 public:
  // Opens the first page at once, since drawing needs a current page.
  explicit Writer(std::string date) : document_({"NSF Examination Report", std::move(date)}) { new_page(); }

  std::size_t code_points() const { return code_points_; }
  pdf::Document& document() { return document_; }
  float y = kTopMm;

  // Puts the cursor back to the top, so a position worked out before this call no longer holds
  // after it.
  void new_page() {
    document_.add_page();
    y = kTopMm;
  }

  // Draws at the current y without moving it, which lets row put a label and a value side by side;
  // the callers move the cursor. An empty text draws nothing.
  void draw_text(std::string_view text, double size, float x_mm, Font font, Rgb colour) {
    if (text.empty()) return;
    const pdf::WinAnsiText encoded = pdf::encode_win_ansi(text);
    // Only drawn text is counted. The wrapping code encodes the same characters to measure them,
    // and counting there too would inflate the total.
    code_points_ += encoded.code_points;
    document_.draw_text(encoded.bytes, font, size, x_mm * pdf::kPointsPerMm, y * pdf::kPointsPerMm, colour);
  }

  void heading(std::string_view text) {
    // A heading uses 6 + 1.8 + 5 = 12.8 mm, so 14 mm must be free: below y = 32 it starts a new
    // page, and the title and its line stay together.
    if (y - 14 < kBottomLimitMm) new_page();
    y -= 6;
    draw_text(text, 11, kLeftMm, Font::HelveticaBold, kHeadingGreen);
    y -= 1.8f;
    document_.stroke_line(kLeftMm * pdf::kPointsPerMm, y * pdf::kPointsPerMm, kRightMm * pdf::kPointsPerMm,
                          y * pdf::kPointsPerMm, 0.4, kHeadingGreen);
    y -= 5;
  }

  // A label and its value side by side. A label wider than its column wraps within the column, so
  // that it never runs into the value; the row takes as many lines as its longer side.
  void row(std::string_view label, std::string_view value, bool mono = false, Rgb colour = kNearBlack) {
    // A mono value holds hashes and paths: the words after a cut one start a line of their own, so
    // that the end of a hash never reads as part of the text after it.
    const std::vector<std::string> values =
        mono ? pdf_wrap_text(value, 62, AfterCut::NewLine) : pdf_wrap_text(value, 74);
    // Labels are measured by their real drawn width in points, because they must stop before the
    // value column about 140 points away. Values are only counted in characters.
    const std::vector<std::string> labels = wrap_by_weight(label, kLabelColumnPt, [](std::string_view character) {
      return pdf::helvetica_width(pdf::encode_win_ansi(character).bytes, kTextPt);
    });
    const std::size_t lines = std::max(values.size(), labels.size());
    // Tries to keep the row on one page. Three lines ask for 3 * 4.6 + 1 = 14.8 mm, slightly more
    // than the 13.4 mm they use.
    if (y - (static_cast<float>(lines) * 4.6f + 1) < kBottomLimitMm) new_page();
    const Font font = mono ? Font::Courier : Font::Helvetica;
    for (std::size_t i = 0; i < lines; ++i) {
      // The first line stands at the row's own y, so only later lines step down. The page check is
      // repeated here because a very long value, from 57 lines on, fits on no single page. Label
      // and value lines with the same index stay level across the break.
      if (i > 0) {
        y -= 4.2f;
        if (y - 4.2f < kBottomLimitMm) new_page();
      }
      // The shorter side simply ends early; its remaining lines stay blank.
      if (i < labels.size()) draw_text(labels[i], kTextPt, kLeftMm, Font::Helvetica, kGrey);
      if (i < values.size()) draw_text(values[i], kTextPt, kValueMm, font, colour);
    }
    y -= 5;
  }

  // Unlike row, it checks the space line by line, so a paragraph may be split between two pages.
  // The gap after it is added once, below the last line.
  void paragraph(std::string_view text, Rgb colour) {
    for (const std::string& line : pdf_wrap_text(text, 96)) {
      if (y - 4.6f < kBottomLimitMm) new_page();
      draw_text(line, kTextPt, kLeftMm, Font::Helvetica, colour);
      y -= 4.4f;
    }
    y -= 1.5f;
  }

  void table_row(std::string_view left, std::string_view right, bool bold) {
    if (y - 4.8f < kBottomLimitMm) new_page();
    const Font font = bold ? Font::HelveticaBold : Font::Helvetica;
    draw_text(left, kTextPt, kLeftMm, font, kNearBlack);
    // Aligns the right column by estimate, at 1.75 mm per encoded byte: "Count" starts at 192 - 5
    // * 1.75 = 183.25 mm. This suits short counts; long or wide text would no longer end exactly
    // at the edge.
    const float right_x = kRightMm - 1.75f * static_cast<float>(pdf::encode_win_ansi(right).bytes.size());
    draw_text(right, kTextPt, right_x, font, kNearBlack);
    y -= 4.6f;
  }

 private:
  pdf::Document document_;
  std::size_t code_points_ = 0;
};

// Only the test trims: typed text that is not blank is returned as it was entered, including its
// outer white space.
std::string form_text(const std::string& typed) {
  if (shared::trim_unicode_white_space(typed).empty()) return "not recorded";
  return typed;
}

// For counts where anything above zero needs the reader's attention.
Rgb zero_green(std::uint64_t count) { return count == 0 ? kGreen : kRed; }

// Fixes the order of the sections. It only reads the inputs and the model, so it can run twice
// with the same content; the flag for the note is the one difference between the runs.
void draw_report(Writer& w, const ReportInputs& inputs, const ReportModel& model, bool code_point_note) {
  // Stands in for a null form pointer. It is static, so the reference below stays valid, and its
  // fields pass through form_text like typed ones.
  static const ReportForm kEmptyForm;
  const ReportForm& form = inputs.form != nullptr ? *inputs.form : kEmptyForm;

  w.draw_text("NSF Examination Report", 16, kLeftMm, Font::HelveticaBold, kNearBlack);
  // The title lines move the cursor by hand, as draw_text leaves it where it is. No page check is
  // needed at the top of the first page.
  w.y -= 6;
  w.draw_text(fmt::format("Tarnwick Zaruverov RID Azorad {} - generated {} UTC", inputs.tool_version, inputs.generated_utc),
              kTextPt, kLeftMm, Font::Helvetica, kGrey);
  w.y -= 4;
  if (code_point_note) w.paragraph(kCodePointNote, kGrey);

  w.heading("CASE");
  w.row("Examiner", form_text(form.examiner));
  w.row("Case reference", form_text(form.case_reference));
  w.row("Evidence reference", form_text(form.evidence_reference));
  w.row("Examiner notes", form_text(form.notes));

  w.heading("SOURCE DATABASE");
  w.row("File", inputs.evidence_path_text, true);
  w.row("Size", fmt::format("{} bytes", inputs.evidence_bytes.size()));
  w.row("SHA-256", model.source_sha256, true);
  // Without a readable header both rows are left out, while size and hash are still reported.
  if (inputs.file_header) {
    w.row("ODS version", nsf::format_ods_version(inputs.file_header->ods));
    w.row("Template", template_row_value(*inputs.file_header));
  }
  w.paragraph(report_text::kSourceHashNote, kGrey);

  w.heading("ENUMERATION");
  w.row("Notes resolved", std::to_string(model.notes_resolved));
  w.row("Documents", notes::format_document_count(model.documents, model.document_deletion_stubs));
  w.row("Design notes", std::to_string(model.design_notes));
  if (model.other_classes != 0) w.row("Other classes", std::to_string(model.other_classes));
  w.row("RRV entries", fmt::format("{} bucket-slot, {} file-position", model.rrv_bucket_slot_entries,
                                   model.rrv_file_position_entries));
  if (model.modification_range) {
    w.row("Modification range", fmt::format("{} to {}", model.modification_range->first, model.modification_range->second));
  }

  w.heading("WITHHELD ENTRIES");
  // Zero withheld entries get a statement of their own, so that the reader sees the check was
  // made.
  if (model.withheld_total == 0) {
    w.paragraph(report_text::kNothingWithheld, kGreen);
  } else {
    w.row("Total withheld", std::to_string(model.withheld_total));
    w.row("Stale entries (slot reused)", std::to_string(model.stale_entries));
    w.row("Non-note allocations", std::to_string(model.non_note_allocations));
    // The one withheld count that is coloured: red from 1 upward, with the paragraph below it
    // changing to match.
    w.row("Unreadable note records", std::to_string(model.unreadable_note_records), false,
          zero_green(model.unreadable_note_records));
    if (model.unreadable_note_records != 0) {
      // The sentence is a stored format text, so it is parsed at run time; a placeholder in it
      // that does not match the argument throws instead of failing the build.
      w.paragraph(fmt::format(fmt::runtime(report_text::kUnreadableRecords), model.unreadable_note_records), kRed);
    } else {
      w.paragraph(report_text::kNoUnreadWithheld, kGrey);
    }
  }

  w.heading("NOTE CLASS DISTRIBUTION");
  w.table_row("Class", "Count", true);
  for (const ClassCount& entry : model.class_counts) {
    w.table_row(fmt::format("{} (0x{:04X})", shared::note_class_name(entry.note_class), entry.note_class),
                std::to_string(entry.count), false);
  }

  // An absent summary drops the whole section, whereas a present one with 0 records says so in
  // words.
  if (model.non_note_summary.present) {
    const NonNoteSummary& summary = model.non_note_summary;
    w.heading("NON-NOTE RECORDS");
    if (summary.records == 0) {
      w.paragraph(report_text::kNoNonNoteRecords, kNearBlack);
    } else {
      w.row("Records", std::to_string(summary.records), false, kRed);
      w.row("Total bytes", format_size_units(summary.usable_bytes));
      w.paragraph(
          "The RRV table points at these and they are not notes. This build does not know their internal structure, "
          "so their contents are not represented anywhere in this report. They hold data rather than being free "
          "space, and can be exported byte-for-byte from the RECORDS panel with a manifest of their hashes.",
          kGrey);
      if (summary.without_usable_length != 0) {
        w.row("Without a usable length",
              fmt::format("{} - not even their bytes can be offered", summary.without_usable_length), false, kRed);
      }
    }
  }

  if (model.case_register) {
    w.heading("CASE SOURCES");
    w.paragraph(search::summarize_case_register(*model.case_register), kNearBlack);
    for (const search::Source* source : search::list_sources_by_first_seen(*model.case_register)) {
      // The note count is optional: a missing one reads "not enumerated" and is not shown as 0.
      // The colour comes from a different field, the coverage, which must be set along with it.
      const std::string notes = source->notes ? fmt::format("{} notes", *source->notes) : std::string("not enumerated");
      w.row(search::make_source_display_name(*source),
            fmt::format("{} - {} - {}", source->sha256, notes, search::describe_coverage(source->coverage)), true,
            source->coverage.enumerated ? kNearBlack : kRed);
    }
  }

  w.heading("TOOL");
  w.row("Version", fmt::format("tarnwick-rid-azorad {}", model.tool_version));
  w.row("Executable", model.executable_path.value_or("(path could not be determined)"), true);
  // A missing hash is stated in words, so the row is always there and its absence is never left to
  // be noticed.
  if (model.executable_sha256) {
    w.row("Binary SHA-256", *model.executable_sha256, true);
  } else {
    w.row("Binary SHA-256", "not measured - the executable could not be read", false, kGrey);
  }
  const SignatureStatusText status = signature_status_text(model.signature_status);
  w.row("Code signature", status.word, false, model.signature_status == 1 ? kRed : kNearBlack);
  w.paragraph(status.explanation, kGrey);

  w.heading("CHAIN OF CUSTODY");
  w.row("Log directory", model.custody_directory);
  std::uint64_t unsealed = 0;
  for (const custody::CustodySegmentSummary& segment : model.custody_segments) {
    // Counted during the listing, because the remark on unsealed segments follows once after all
    // rows.
    if (!segment.sealed) ++unsealed;
    w.row(segment.file_name, fmt::format("{} actions - {} - {}", segment.actions, segment.verdict, segment.sha256), true,
          is_failing_custody_verdict(segment.verdict) ? kRed : kNearBlack);
  }
  if (model.custody_segments.empty()) w.paragraph(report_text::kNoCustodySegment, kRed);
  if (unsealed != 0) w.paragraph(fmt::format(fmt::runtime(report_text::kUnsealedSegments), unsealed), kGrey);

  w.heading("EXPORTED ARTIFACTS");
  if (model.artifacts.empty()) {
    w.paragraph(report_text::kNoArtifacts, kGrey);
  } else {
    for (const ArtifactRow& row : model.artifacts) {
      // An artifact that is gone keeps its row but shows neither size nor hash.
      if (row.missing) {
        w.row(row.name, "file no longer present", false, kRed);
      } else {
        w.row(row.name, fmt::format("{} - {} bytes - {}", row.kind, row.bytes, row.sha256), true);
      }
    }
    w.paragraph(report_text::kArtifactHashNote, kGrey);
  }

  w.heading("ATTACHMENTS");
  // No list at all means that the inventory never ran; an empty list means it ran without
  // observations. Only the second case may show counts, since zeros would otherwise read as a
  // result.
  if (!model.observations) {
    w.paragraph(report_text::kInventoryNotRun, kGrey);
  } else {
    w.row("Attachments found", std::to_string(model.attachments_found));
    w.row("Total content", fmt::format("{} bytes", model.total_content_bytes));
    w.row("Name recovered, no content", std::to_string(model.name_only_attachments), false,
          zero_green(model.name_only_attachments));
    w.row("Content contradicts extension", std::to_string(model.contradicting_attachments), false,
          zero_green(model.contradicting_attachments));
    for (const AttachmentObservation& observation : *model.observations) {
      w.row(fmt::format("0x{:08X}", observation.rrv), fmt::format("{} - {}", observation.file, observation.observation));
    }
    // States the limit in red, so that a cut list is not taken for a complete one.
    if (model.observations_capped) {
      w.paragraph(fmt::format(fmt::runtime(report_text::kObservationsCapped), kMaxObservations), kRed);
    }
  }

  w.heading("METHODOLOGY AND LIMITATIONS");
  for (const std::string_view text : {report_text::kMethodEnumeration, report_text::kMethodEncryption,
                                      report_text::kMethodCounts, report_text::kMethodHeaders}) {
    w.paragraph(text, kNearBlack);
  }
}

}  // namespace

// A width of 0 is raised to 1. The width counts encoded bytes, not drawn size, so two Helvetica
// lines of equal count can differ in length on the page.
std::vector<std::string> pdf_wrap_text(std::string_view text, std::size_t width, AfterCut after_cut) {
  // A character weighs what it draws: one, or the length of its code point text, which is never cut.
  return wrap_by_weight(
      text, static_cast<double>(std::max<std::size_t>(width, 1)),
      [](std::string_view character) { return static_cast<double>(pdf::encode_win_ansi(character).bytes.size()); },
      after_cut);
}

// Whether the note is needed is known only after everything is drawn, yet it belongs near the top
// and shifts all that follows. So the report is drawn first without it, and a second time from the
// start if needed.
base::Result<std::string> render_pdf_report(const ReportInputs& inputs) {
  const ReportModel model = build_report_model(inputs);
  // Worked out once for both passes, so they carry the same date even when it comes from the
  // clock.
  const std::string date = pdf_date(inputs.generated_utc);
  Writer first(date);
  draw_report(first, inputs, model, false);
  // The usual way out: no character needed a code point, and the first document is the result.
  if (first.code_points() == 0) return first.document().serialize();
  // Some characters are written as code points: the report says how to read them, once, after its title.
  Writer noted(date);
  // Uses the same model and a fresh Writer, so no page or count of the first pass carries over.
  draw_report(noted, inputs, model, true);
  return noted.document().serialize();
}

}  // namespace exports
