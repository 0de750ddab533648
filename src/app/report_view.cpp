#include "app/report_view.hpp"

#include <imgui.h>

#include <algorithm>

#include "app/open_evidence.hpp"
#include "base/utf8.hpp"
#include "notes/note_detail.hpp"
#include "shared/text.hpp"

namespace app {

std::vector<exports::FieldNotRead> unread_field_rows(const AbsentItemSummary& absent,
                                                     const std::vector<std::string>& item_names) {
  std::vector<exports::FieldNotRead> rows;
  for (const auto& [name_id, count] : absent.values_past_end_by_name_id) {
    rows.push_back({notes::item_name_text(item_names, name_id), count});
  }
  std::stable_sort(rows.begin(), rows.end(), [](const exports::FieldNotRead& a, const exports::FieldNotRead& b) {
    return a.notes != b.notes ? a.notes > b.notes : a.item_name < b.item_name;
  });
  return rows;
}

namespace {

// The shown register, when the form's reference names a register file.
const search::Register* shown_case_register(const App& app) {
  const std::string_view reference = base::trim_unicode_white_space(app.report_panel.form.case_reference);
  if (!app.report_register.shown || !search::make_case_register_path(reference)) return nullptr;
  return &app.report_register.shown->second;
}

// The register as it is written once this report is saved: read afresh now, with every open and
// all work of this run, and the open evidence marked reported by the report being made.
const search::Register* case_register_for_report(App& app) {
  search::EvidenceWork work = current_evidence_work(app);
  work.reported = true;
  search::refresh_report_register(app.report_register, app.report_panel.form.case_reference, app.session_register,
                                  work);
  return shown_case_register(app);
}

}  // namespace

const search::Register* report_case_register(App& app) {
  search::load_report_register(app.report_register, app.report_panel.form.case_reference, app.session_register,
                               current_evidence_work(app));
  return shown_case_register(app);
}

exports::ReportInputs report_session_inputs(App& app) {
  exports::ReportInputs session;
  if (app.absent_items) {
    const AbsentItemSummary& absent = *app.absent_items;
    session.field_coverage = {true, absent.notes_with_value_past_end, absent.values_past_end,
                              absent.items_declared_not_present, absent.notes_with_fewer_items};
    session.field_not_read = unread_field_rows(absent, *app.item_names);
  }
  session.non_note_summary.present = true;
  for (const RecordRow& record : app.non_note_records.rows) {
    ++session.non_note_summary.records;
    if (record.plausible) {
      session.non_note_summary.usable_bytes += record.stated_length;
    } else {
      ++session.non_note_summary.without_usable_length;
    }
  }
  session.tool_version = std::string(kVersion);
  session.evidence_path_text = app.evidence_path ? shared::path_to_utf8(*app.evidence_path) : std::string();
  session.evidence_bytes = app.evidence();
  session.evidence_file = app.evidence_bytes.get();
  session.notes = *app.note_list;
  session.artifacts = app.session_artifacts;
  session.file_header = app.file_header;
  if (app.enumeration) {
    session.notes_resolved = app.enumeration->notes_resolved;
    session.withheld_total = app.enumeration->unresolved_entries;
    session.rrv_bucket_slot_entries = app.enumeration->bucket_slot_entries;
    session.rrv_file_position_entries = app.enumeration->file_position_entries;
    session.stale_entries = app.withheld_census.stale;
    session.non_note_allocations = app.withheld_census.other;
    session.unreadable_note_records = app.withheld_census.unreadable;
  }
  if (app.attachments.inventory_present) session.attachments = &app.attachments.rows;
  session.case_register = case_register_for_report(app);
  if (const auto& stats = app.carve.stats) {
    session.carve = exports::CarveSummary{stats->bytes_scanned,
                                          stats->candidates,
                                          stats->resumed_from_offset,
                                          stats->sittings,
                                          stats->run_truncated || stats->hit_result_cap,
                                          static_cast<std::uint8_t>(stats->hit_result_cap ? 1 : 0)};
  }
  return session;
}

exports::ReportPanelInput report_panel_input(App& app) {
  return {!app.evidence().empty() && !app.note_list->empty(), app.evidence_path, app.dialogs,
          [&app]() -> base::Status<std::string> { return check_evidence_unchanged(app); },
          [&app] { return report_session_inputs(app); }};
}

void hand_back_report_outcome(App& app, CentralAction& action) {
  if (!app.report_panel.last_outcome) return;
  if (const auto* written = std::get_if<exports::ReportWritten>(&*app.report_panel.last_outcome)) {
    action.report = ExportWritten{written->path};
    action.register_marks_reported = true;
  } else {
    action.report = ExportFailed{std::get<exports::ReportFailed>(*app.report_panel.last_outcome).message};
  }
  // The case register records every report started here, written or failed (only a written one
  // marks the evidence reported). It is handed back even when no register file can be named, so
  // that the write records its failure.
  (void)report_case_register(app);
  if (app.report_register.shown) action.register_to_write = app.report_register.shown->second;
}

void draw_report_view(App& app, const ui::Palette& palette, CentralAction& action) {
  // The register of the typed reference is read while the view is open, again when it changes.
  (void)report_case_register(app);
  const exports::ReportPanelInput input = report_panel_input(app);
  ImGui::BeginChild("##report");
  const bool chosen = exports::draw_report_panel(palette, app.report_panel, input);
  ImGui::EndChild();
  if (chosen) hand_back_report_outcome(app, action);
}

}  // namespace app
