#pragma once
// What the support subcommands share: the support dialog over an opened file once its census is in,
// waiting as the window does for a report thread's answer, and writing a text file into the output folder.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "app/open_evidence.hpp"
#include "app/support_snapshot.hpp"
#include "subcommand.hpp"
#include "support/support_report.hpp"

namespace evidence_run {

// Opens the evidence as the window does and presses SUPPORT: the dialog's state, once its census
// has arrived (frames of the dialog's polling until then).
inline support::SupportDialogState& open_support_dialog(Session& session, const std::string& evidence) {
  app::App& app = session.app();
  app::open_evidence_file(app, evidence);
  app::take_support_snapshot(app);
  support::SupportDialogState& state = *app.support_dialog;
  while (!support::poll_census(state) && support::census_pending(state)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return state;
}

// Frames of the dialog's polling until the report thread has answered.
inline support::PostOutcome wait_for_report(std::optional<shared::Receiver<support::PostOutcome>>& channel,
                                            bool& sending, std::optional<support::PostOutcome>& outcome) {
  while (sending) {
    support::poll_report_result(channel, sending, outcome);
    if (sending) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return outcome.value_or(support::PostOutcome::NotSent);
}

inline void write_output_text(const std::filesystem::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!out) throw Failure("write " + path.string());
}

inline const char* outcome_name(support::PostOutcome outcome) {
  return outcome == support::PostOutcome::Sent ? "Sent" : "NotSent";
}

}  // namespace evidence_run
