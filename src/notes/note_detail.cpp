#include "notes/note_detail.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <map>
#include <set>

#include "attachments/findings_view.hpp"
#include "attachments/html_analysis.hpp"
#include "shared/format.hpp"
#include "shared/text.hpp"
#include "ui/draw_trace.hpp"
#include "ui/fonts.hpp"
#include "ui/theme.hpp"
#include "ui/widgets.hpp"

namespace notes {
namespace {

constexpr std::size_t kNamesPerAbsentLine = 10;

std::string_view absent_reason_text(std::uint8_t reason) {
  switch (reason) {
    case 0: return "no value stored";
    case 1: return "value is in the non-summary object";
    default: return "unexplained";
  }
}

nsf::ValueKind stored_kind(std::span<const std::uint8_t> item_kinds, std::uint16_t name_id) {
  return name_id < item_kinds.size() ? static_cast<nsf::ValueKind>(item_kinds[name_id]) : nsf::ValueKind::Unknown;
}

std::vector<FactRow> header_facts(const nsf::NoteHeader& note, std::string_view class_name) {
  std::vector<FactRow> facts = {
      {"NoteID (rrv)", fmt::format("0x{:08X}", note.note_id)},
      {"UNID", nsf::format_unid(note)},
      {"Class", fmt::format("{} (0x{:04X})", class_name, note.note_class)},
      {"Created", shared::format_optional_timedate(note.created), true},
      {"Modified", shared::format_optional_timedate(note.modified), true},
      {"Items", std::to_string(note.item_count)},
      {"On disk", fmt::format("0x{:X}", note.file_offset)},
  };
  if (note.non_summary_size != 0) {
    facts.push_back({"Non-summary", fmt::format("{} bytes (rich text / attachment)", note.non_summary_size)});
  }
  return facts;
}

void space(float points) { ImGui::Dummy(ImVec2(0, points)); }

void heading(std::string_view text, float size, ui::Color color) { ui::add_text(text, size, color, ui::Family::Semibold); }

void draw_sender_authentication(const NoteDetail& detail, const ui::Palette& palette) {
  space(10);
  heading("SENDER AUTHENTICATION", 11, palette.accent);
  if (detail.auth.any_present) {
    ui::add_text(fmt::format("{} Received hop(s), {} Authentication-Results header(s), {} signature(s).",
                             detail.auth.received_hops, detail.auth.auth_results_headers, detail.auth.signature_headers),
                 10, palette.secondary_text);
  }
  space(4);
  attachments::draw_finding_lines(detail.auth_findings, palette);
}

constexpr float kBodyTextSize = 11.5f;

// Italic runs in the italic face (bold italic ones too: one face cannot show both), bold ones in the
// brighter weight. Without the italic face, italic text is upright and bold italic is bold.
ui::Family run_family(const nsf::TextRun& run) {
  if (run.italic && ui::italic_face_installed()) return ui::Family::Italic;
  return run.bold ? ui::Family::Semibold : ui::Family::Proportional;
}

// The note under an emphasis rendering: what it does not show.
std::string_view emphasis_note() {
  if (ui::italic_face_installed()) {
    return "Emphasis above is rendered from the note's own formatting records. Bold shows as a brighter weight because "
           "this build ships no bold face, and bold italic as italic; colour, font and size are not rendered at all.";
  }
  return "Emphasis above is rendered from the note's own formatting records. Bold shows as a brighter weight because "
         "this build ships no bold face; italic shows upright because the italic face (DejaVu Sans Oblique) is not "
         "installed; colour, font and size are not rendered at all.";
}

// One part of a run, in the run's emphasis.
void draw_run_text(const nsf::TextRun& run, std::string_view text, const ui::Palette& palette) {
  ui::add_text(text, kBodyTextSize, palette.text, run_family(run));
  const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  if (run.underline) draw->AddLine(ImVec2(min.x, max.y - 1), ImVec2(max.x, max.y - 1), ui::to_imu32(palette.text));
  if (run.strikeout) {
    const float mid = (min.y + max.y) / 2;
    draw->AddLine(ImVec2(min.x, mid), ImVec2(max.x, mid), ui::to_imu32(palette.text));
  }
}

// One line of runs, left to right with no gap, each part at its laid-out place; a blank line of
// the text keeps its height.
void draw_emphasis_line(const EmphasisLine& line, std::span<const nsf::TextRun> runs, const ui::Palette& palette) {
  ui::draw_text_line(line, ui::Family::Proportional, kBodyTextSize,
                     [&](const PlacedText& part) { draw_run_text(runs[part.run], part.text, palette); });
}

bool has_emphasis(const nsf::NoteBody& body, bool safe_view_on) {
  return !safe_view_on && std::any_of(body.runs.begin(), body.runs.end(), [](const nsf::TextRun& run) {
    return run.bold || run.italic || run.underline || run.strikeout;
  });
}

void draw_body_text(const NoteDetail& detail, bool emphasis, bool safe_view_on, const ui::Palette& palette) {
  ui::Card card(palette);
  const nsf::NoteBody& body = *detail.body;
  if (emphasis) {
    const std::span<const nsf::TextRun> runs(body.runs);
    const auto measure = [](const nsf::TextRun& run, std::string_view text) {
      return ui::text_extent(run_family(run), kBodyTextSize, text).x;
    };
    // The lines are wrapped already: the card's wrapping must not break a part of one again.
    ImGui::PushTextWrapPos(-1.0f);
    for (const EmphasisLine& line : lay_out_emphasis_lines(runs, card.text_width(), measure)) {
      draw_emphasis_line(line, runs, palette);
    }
    ImGui::PopTextWrapPos();
    return;
  }
  // One label, wrapped at the card's inner margin by the same rules as the emphasis lines.
  ui::add_wrapped_text(shared::trim_unicode_white_space(safe_view_on ? std::string_view(detail.marked_body.safe_text)
                                                                     : std::string_view(body.text)),
                       kBodyTextSize, palette.text);
}

void draw_body_heading(const NoteDetail& detail, bool& safe_view_on, const ui::Palette& palette) {
  heading("BODY (RICH TEXT)", 11, palette.accent);
  ui::same_line_if_fits(ui::checkbox_width("Safe view"));  // in a narrow pane the check box wraps
  ImGui::Checkbox("Safe view", &safe_view_on);
  ui::trace_last_item(ui::TracedItem::Kind::Button, "Safe view", {}, palette.text, palette.text_body);
  // The safe view cannot be left while the body holds characters that do not render as themselves.
  if (!detail.marked_body.counts.empty()) safe_view_on = true;
}

void draw_body(const NoteDetail& detail, bool& safe_view_on, const ui::Palette& palette) {
  if (detail.body_text_shown) {
    space(10);
    draw_body_heading(detail, safe_view_on, palette);
    if (!detail.marked_body.counts.empty()) {
      ui::add_wrapped_text(fmt::format("\u26A0 This body contains {} that do not render as themselves. Safe view "
                                       "shows each one's codepoint.",
                                       describe_hidden_counts(detail.marked_body.counts)),
                           palette.text_body, palette.warning);
    }
    space(4);
    const bool emphasis = has_emphasis(*detail.body, safe_view_on);
    draw_body_text(detail, emphasis, safe_view_on, palette);
    if (emphasis) {
      ui::add_wrapped_text(emphasis_note(), 10, palette.secondary_text);
    }
    if (!detail.remote_references.empty()) {
      space(6);
      heading(fmt::format("REMOTE REFERENCES ({})", detail.remote_references.size()), 10.5f, palette.warning);
      ui::add_text("Listed only. Nothing here was fetched.", 10, palette.secondary_text);
      for (const std::string& address : detail.remote_references) {
        ui::add_text(address, 10, palette.secondary_text, ui::Family::Monospace);
      }
    }
  }
}

// Adds each character beyond ASCII of `text` not yet in `seen` to `out`.
void collect_characters(std::string_view text, std::set<char32_t>& seen, std::string& out) {
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    const char32_t c = shared::next_scalar(text, pos);
    if (c >= 0x80 && seen.insert(c).second) out.append(text.substr(start, pos - start));
  }
}

}  // namespace

std::string missing_face_notice(std::span<const char32_t> missing) {
  constexpr std::size_t kListed = 10;
  std::string listed;
  for (std::size_t i = 0; i < std::min(missing.size(), kListed); ++i) {
    listed += fmt::format("{}U+{:04X}", i > 0 ? ", " : "", static_cast<std::uint32_t>(missing[i]));
  }
  if (missing.size() > kListed) listed += fmt::format(" and {} more", missing.size() - kListed);
  return fmt::format("\u26A0 No installed font draws {} character(s) of this note; each shows as \uFFFD: {}.",
                     missing.size(), listed);
}

std::string item_name_text(std::span<const std::string> item_names, std::uint16_t name_id) {
  if (name_id < item_names.size() && !item_names[name_id].empty()) return item_names[name_id];
  return fmt::format("0x{:04X}", name_id);
}

std::vector<AbsentItemRow> name_absent_items(std::span<const nsf::AbsentItem> absent, std::span<const std::string> item_names) {
  std::vector<AbsentItemRow> rows;
  rows.reserve(absent.size());
  for (const nsf::AbsentItem& item : absent) {
    rows.push_back({item_name_text(item_names, item.name_id), static_cast<std::uint8_t>(item.reason)});
  }
  return rows;
}

bool is_text_value(const nsf::Item& item) {
  constexpr std::uint16_t kTypeWords[] = {0x0001, 0x0003, 0x0004, 0x0007, 0x0300, 0x0301,
                                          0x0400, 0x0401, 0x0500, 0x0501, 0x0600, 0x0601};
  std::span<const std::uint8_t> bytes = item.value;
  if (bytes.size() >= 2 && (item.flags & 0x08) == 0) {
    const auto word = static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
    if (std::find(std::begin(kTypeWords), std::end(kTypeWords), word) != std::end(kTypeWords)) bytes = bytes.subspan(2);
  }
  return !bytes.empty() && std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) {
    return (b >= 0x20 && b <= 0x7E) || b == '\t' || b == '\n' || b == '\r';
  });
}

std::vector<AbsentLine> describe_absent_items(std::span<const AbsentItemRow> rows) {
  std::map<std::string_view, std::vector<std::string_view>> groups;  // byte order of the reason text
  for (const AbsentItemRow& row : rows) groups[absent_reason_text(row.reason)].push_back(row.name);
  std::vector<AbsentLine> lines;
  for (const auto& [reason, names] : groups) {
    const std::size_t shown = std::min(names.size(), kNamesPerAbsentLine);
    std::string more = names.size() > shown ? fmt::format(" and {} more", names.size() - shown) : std::string();
    lines.push_back({fmt::format("{} ({}): {}{}", reason, names.size(),
                                 fmt::join(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(shown), ", "), more),
                     reason == "unexplained"});
  }
  return lines;
}

NoteDetail build_note_detail(NoteSource source) {
  const nsf::NoteHeader& note = source.note;
  const std::string_view class_name = shared::note_class_name(note.note_class);
  NoteDetail detail;
  detail.heading = shared::ascii_upper(class_name) + " NOTE";
  detail.facts = header_facts(note, class_name);

  detail.present = source.items.size();
  detail.declared = source.descriptor_count.value_or(note.item_count);
  detail.unexplained = static_cast<std::size_t>(
      std::count_if(source.absent.begin(), source.absent.end(), [](const AbsentItemRow& row) { return row.reason == 2; }));
  if (detail.present < detail.declared) detail.absent_lines = describe_absent_items(source.absent);

  std::vector<HeaderPair> header_pairs;
  for (const nsf::Item& item : source.items) {
    if (is_text_value(item)) ++detail.text_items;
    const std::string name = item_name_text(source.item_names, item.name_id);
    const nsf::ValueKind kind = nsf::detect_value_kind(item, stored_kind(source.item_kinds, item.name_id));
    const bool textual =
        kind == nsf::ValueKind::Text || kind == nsf::ValueKind::TextList || kind == nsf::ValueKind::Rfc822Text;
    const bool times = kind == nsf::ValueKind::Time || kind == nsf::ValueKind::TimeRange;
    detail.fields.push_back({name, nsf::format_item_value(item, kind), textual, times});
    header_pairs.push_back({name, nsf::format_item_value(item, stored_kind(source.item_kinds, item.name_id))});
  }
  detail.auth = summarize_auth_headers(collect_auth_headers(std::move(header_pairs)));
  detail.auth_findings = make_auth_findings(detail.auth);

  detail.body = std::move(source.body);
  if (detail.body) {
    detail.body_text_shown = !shared::trim_unicode_white_space(detail.body->text).empty();
    if (detail.body_text_shown) {
      detail.marked_body = mark_hidden_characters(detail.body->text);
      detail.remote_references = list_remote_references(detail.body->text);
    }
    detail.body_findings = attachments::analyze_html_body(detail.body->text);
    shared::sort_findings(detail.body_findings);
  }
  std::set<char32_t> seen;
  for (const FieldRow& row : detail.fields) {
    collect_characters(row.name, seen, detail.shown_characters);
    collect_characters(row.value, seen, detail.shown_characters);
  }
  if (detail.body) collect_characters(detail.body->text, seen, detail.shown_characters);
  return detail;
}

namespace {
std::string header_time_text(std::string_view stored, const shared::DisplayZone& zone) {
  std::string shown = zone.convert(stored);
  if (shown != stored) shown += fmt::format("  (stored {})", stored);
  return shown;
}
}  // namespace

void draw_fact_row(const FactRow& row, const shared::DisplayZone& zone, const ui::Palette& palette) {
  ui::add_label_value_row(palette, row.label, row.time ? header_time_text(row.value, zone) : row.value, false, 110);
}

// Every row is laid out, each as high as its wrapped value: a list clipper would give every row the
// height of the first and place what follows the list by that guess, over the rows that wrap. Rows
// out of view cost only the measuring of their text.
void draw_field_rows(const NoteDetail& detail, const shared::DisplayZone& zone, const ui::Palette& palette) {
  if (!ImGui::BeginTable("##fields", 2, ImGuiTableFlags_RowBg)) return;
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(7, 2));
  // The names' column is as wide as its widest name from the note's first frame on: left to fit
  // itself, the table would measure the names only in the frame that draws them, and cut them there.
  float name_width = 0;
  for (const FieldRow& row : detail.fields) name_width = std::max(name_width, ui::text_width(row.name, 11));
  ImGui::TableSetupColumn("name", ImGuiTableColumnFlags_WidthFixed, name_width);
  ImGui::TableSetupColumn("value", ImGuiTableColumnFlags_WidthStretch);
  for (const FieldRow& row : detail.fields) {
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ui::add_text(row.name, 11, palette.secondary_text);
    ImGui::TableNextColumn();
    if (row.value.empty()) {
      ui::add_text("(empty)", 11, palette.secondary_text, ui::Family::Italic);
    } else if (row.textual) {
      ui::add_wrapped_text(row.value, 11.5f, palette.text);
    } else {
      ui::add_wrapped_text(row.times ? zone.convert_all(row.value) : row.value, 11, palette.secondary_text,
                           ui::Family::Monospace);
    }
  }
  ImGui::PopStyleVar();
  ImGui::EndTable();
}

bool draw_body_attachment_row(const nsf::BodyAttachment& attachment, std::size_t index, const ui::Palette& palette) {
  // A long name is cut in its middle so that its facts and its save button stay in the pane.
  const std::string facts =
      fmt::format("  ({} bytes, {})", attachment.bytes.size(), attachment.is_file ? "file" : "image");
  float room = ImGui::GetContentRegionAvail().x - ui::text_width(facts, 11);
  if (!attachment.bytes.empty()) {
    ui::ScopedFont font(ui::Family::Proportional, 11);  // the button's font
    room -= ui::button_width("Save\u2026") + ImGui::GetStyle().ItemSpacing.x;
  }
  const std::string shown = ui::fit_in_middle(attachment.name, std::max(room, 0.0f), 11) + facts;
  if (!attachment.bytes.empty()) ImGui::AlignTextToFramePadding();  // level with the button's caption
  ui::add_text(shown, 11, palette.text);
  ui::whole_text_on_hover(shown, attachment.name + facts);
  if (attachment.bytes.empty()) return false;
  ImGui::SameLine();
  ImGui::PushID(static_cast<int>(index));
  ImGui::PushStyleColor(ImGuiCol_Text, ui::to_imvec4(palette.accent));
  ImGui::PushStyleColor(ImGuiCol_Button, ui::to_imvec4(palette.surface));
  ImGui::PushStyleColor(ImGuiCol_Border, ui::to_imvec4(palette.accent));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1);
  bool clicked = false;
  {
    ui::ScopedFont font(ui::Family::Proportional, 11);
    clicked = ImGui::Button("Save\u2026", ImVec2(0, ui::kMinimumWidgetHeight));
    ui::trace_last_item(ui::TracedItem::Kind::Button, "Save\u2026", attachment.name, palette.accent, 11);
  }
  ImGui::PopStyleVar();
  ImGui::PopStyleColor(3);
  ImGui::PopID();
  return clicked;
}

std::optional<std::size_t> draw_note_detail(const NoteDetail& detail, bool& safe_view_on, const shared::DisplayZone& zone,
                                            const ui::Palette& palette) {
  {
    ui::Card card(palette);
    heading(detail.heading, 11, palette.accent);
    space(6);
    for (const FactRow& row : detail.facts) draw_fact_row(row, zone, palette);
  }
  if (const std::vector<char32_t> missing = ui::characters_without_face(detail.shown_characters); !missing.empty()) {
    space(6);
    ui::add_wrapped_text(missing_face_notice(missing), palette.text_body, palette.warning);
  }

  space(10);
  heading(fmt::format("FIELDS  ({} of {} items recovered, {} text)", detail.present, detail.declared, detail.text_items), 11,
          detail.unexplained > 0 ? palette.warning : palette.accent);
  if (detail.present < detail.declared) {
    for (const AbsentLine& line : detail.absent_lines) {
      ui::add_wrapped_text(line.text, palette.text_body, line.unexplained ? palette.warning : palette.secondary_text);
    }
    if (detail.unexplained > 0) {
      ui::add_wrapped_text(fmt::format("\u26A0 {} field(s) this note declares should have been stored in the record and "
                                       "were not reached. That is missing coverage - the list below is not the whole of it.",
                                       detail.unexplained),
                           palette.text_body, palette.warning);
    } else {
      ui::add_wrapped_text("The items above are absent from this record by design: a placeholder stores no value, and a "
                           "non-summary item keeps its value in the non-summary object. Nothing here indicates missing "
                           "coverage.",
                           10.5f, palette.secondary_text);
    }
  }
  space(4);
  ui::add_wrapped_text("Text, lists, numbers, dates, ranges and note references are decoded; rich text appears under BODY. "
                       "A value this build cannot type shows as a raw byte summary, and RAW ITEMS has every byte.",
                       10, palette.secondary_text);
  space(6);
  draw_field_rows(detail, zone, palette);

  draw_sender_authentication(detail, palette);
  if (!detail.body) return std::nullopt;
  draw_body(detail, safe_view_on, palette);

  if (!detail.body_findings.empty()) {
    space(10);
    heading("BODY STATIC ANALYSIS", 11, palette.warning);
    space(4);
    attachments::draw_finding_lines(detail.body_findings, palette);
  }

  std::optional<std::size_t> save;
  const std::vector<nsf::BodyAttachment>& attachments = detail.body->attachments;
  if (!attachments.empty()) {
    space(10);
    heading(fmt::format("ATTACHMENTS ({})", attachments.size()), 11, palette.accent);
    space(4);
    for (std::size_t i = 0; i < attachments.size(); ++i) {
      if (draw_body_attachment_row(attachments[i], i, palette)) save = i;
    }
  }
  return save;
}

}  // namespace notes
