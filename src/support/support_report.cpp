/*
 * Turns the dialog state into the plain-text support report and runs the sending of it. Rendering
 * only reads the state, so the same state gives the same text for display and for sending. Two
 * pieces of background work report back through the state: the census job, whose presence blocks
 * sending and saving, and the post job, tracked by a channel, a busy flag and an outcome. Both are
 * polled without waiting, and the poll functions are what end the busy conditions.
 */
#include "support/support_report.hpp"

#include <fmt/format.h>

#include "shared/text.hpp"

namespace support {
namespace {

// The rendering adds its text through this function alone, which is what keeps each line, the last
// one included, ended by a line feed.
void add_line(std::string& out, std::string_view line) {
  out.append(line);
  out.push_back('\n');
}

// Gives for example "0x00FF x3, 0x1A2B x1" for the pairs (255, 3) and (6699, 1). The order is that
// of the input, and an empty list gives an empty string, so the caller leaves the whole line out
// in that case.
std::string join_signatures(const std::vector<std::pair<std::uint16_t, std::uint64_t>>& signatures) {
  std::string joined;
  for (const auto& [signature, count] : signatures) {
    if (!joined.empty()) joined += ", ";
    joined += fmt::format("{} x{}", format_hex_word(signature), count);
  }
  return joined;
}

// Same shape as join_signatures, but an empty list gives "none", because its line is printed even
// when nothing failed.
std::string join_failures(const std::vector<std::pair<std::string, std::uint64_t>>& failures) {
  if (failures.empty()) return "none";
  std::string joined;
  for (const auto& [text, count] : failures) {
    if (!joined.empty()) joined += ", ";
    joined += fmt::format("{} x{}", text, count);
  }
  return joined;
}

}  // namespace

std::string format_hex_word(std::uint16_t value) { return fmt::format("0x{:04X}", value); }

// Trimming yields a view into `note`, so the result is copied into a string of its own. White
// space inside the note, line breaks included, is kept.
std::string report_operator_note(std::string_view note) {
  const std::string_view trimmed = shared::trim_unicode_white_space(note);
  return trimmed.empty() ? std::string("(none)") : std::string(trimmed);
}

std::string render_support_report(const SupportDialogState& state) {
  std::string out;
  add_line(out, "RID Azorad support report");
  add_line(out, "");
  // The line is present either way, so a reader can tell a withheld name from a missing one. Both
  // branches must be std::string for the conditional to compile as intended.
  add_line(out, state.include_file_name ? "File name: " + state.file_name
                                        : std::string("File name: (withheld by the operator)"));
  add_line(out, fmt::format("File size: {} bytes", state.file_size));
  add_line(out, "ODS: " + state.ods);
  add_line(out, "Database flags: " + state.database_flags);
  add_line(out, "Database class: " + state.database_class);
  add_line(out, "RRV bucket size: " + state.rrv_bucket_size);
  add_line(out, "Summary bucket size: " + state.summary_bucket_size);
  add_line(out, "Byte backing: " + state.byte_backing);
  // Absent counts mean that the enumeration did not run, which is reported in words rather than as
  // zeros that would look like an empty database.
  if (state.enumeration) {
    const EnumerationCounts& counts = *state.enumeration;
    add_line(out, fmt::format("Enumeration: {} resolved, {} unresolved", counts.resolved, counts.unresolved));
    add_line(out, fmt::format("Unresolved breakdown: {} stale slot reuse, {} non-note allocation, {} unreadable note records",
                              counts.breakdown.stale_slot_reuse, counts.breakdown.non_note_allocation,
                              counts.breakdown.unreadable_note_records));
  } else {
    add_line(out, "Enumeration: did not run");
  }
  if (!state.unreadable_target_signatures.empty()) {
    add_line(out, "Unreadable target signatures: " + join_signatures(state.unreadable_target_signatures));
  }
  add_line(out, "Note walk error: " + state.note_walk_error.value_or("none"));
  // Without a census, as when the database did not open or the walk was cancelled, both attachment
  // lines are left out.
  if (state.census) {
    const AttachmentCensus& census = *state.census;
    add_line(out, fmt::format("Attachments: {} recovered and verified; not recovered: {}", census.verified,
                              join_failures(census.failures)));
    add_line(out, fmt::format("Attachment objects: {} in the file, {} not referenced by any $FILE; {} $FILE items not "
                              "readable as a file; {} named in rich text with no bytes; {} notes whose non-summary "
                              "sizes did not add up",
                              census.objects_in_file, census.objects_not_referenced, census.undecodable_file_items,
                              census.body_attachments_without_bytes, census.non_summary_mismatches));
  }
  add_line(out, "OS: " + state.os);
  add_line(out, "");
  add_line(out, "Operator note:");
  // Comes last because the note may span several lines, and nothing after it could be mistaken for
  // part of it.
  add_line(out, report_operator_note(state.operator_note));
  return out;
}

bool poll_census(SupportDialogState& state) {
  const shared::DrainResult drained = shared::drain_worker_job(state.census_job, [&state](CensusMessage message) {
    // The message is itself an optional, so one without a census also clears a census held from
    // before.
    state.census = std::move(message);
    return true;
  });
  return drained.ended;
}

// The held job is the only sign that counting goes on; there is no separate flag to keep in step.
bool census_pending(const SupportDialogState& state) { return state.census_job.has_value(); }

bool can_send_support_report(const SupportDialogState& state) { return !state.sending && !census_pending(state); }

bool can_save_extract(const SupportDialogState& state) { return !census_pending(state); }

void poll_report_result(std::optional<shared::Receiver<PostOutcome>>& channel, bool& sending,
                        std::optional<PostOutcome>& send_outcome) {
  // A channel that closed without a message yields NotSent here, so `sending` cannot stay set
  // after the job has gone. Without an answer the function returns before touching the flag or the
  // outcome.
  const std::optional<PostOutcome> message = take_job_answer(channel, PostOutcome::NotSent);
  if (!message) return;
  send_outcome = *message;
  sending = false;
}

void start_report_post(std::optional<shared::Receiver<PostOutcome>>& channel, bool& sending,
                       std::optional<PostOutcome>& send_outcome, const Wake& wake, const NetworkSettings& network,
                       PostPurpose purpose, std::string_view product_id, std::string_view version, std::string email,
                       std::string report) {
  auto [sender, receiver] = shared::make_channel<PostOutcome>();
  // Replacing the channel drops the old receiver, so a late answer to an earlier post cannot be
  // taken for this one. The state is complete before the job starts, since a job whose thread
  // cannot be started sends its failure at once from the caller.
  channel = std::move(receiver);
  sending = true;
  send_outcome.reset();
  // The job outlives this call, so the views are copied into strings it can own.
  run_feature_request_job(std::move(sender), wake, network, purpose, std::string(product_id), std::string(version),
                          std::move(email), std::move(report));
}

void send_support_report(SupportDialogState& state, const Wake& wake, const NetworkSettings& network,
                         std::string_view product_id, std::string_view version) {
  // Checked here as well as at the button, so a call by another route cannot start a second post
  // or send a report without waiting for the census.
  if (!can_send_support_report(state)) return;
  // The address goes to the job as a separate value; the rendered report does not contain it.
  start_report_post(state.report_result_channel, state.sending, state.send_outcome, wake, network,
                    PostPurpose::SupportReport, product_id, version, state.email, render_support_report(state));
}

}  // namespace support
