#pragma once
// What the support subcommands share: waiting as the window does for the support dialog's census
// and for a report thread's answer, and writing a text file into the output folder.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string_view>
#include <thread>

#include "subcommand.hpp"
#include "support/support_report.hpp"

namespace evidence_run {

// Frames of the dialog's polling until the census has arrived.
inline void wait_for_census(support::SupportDialogState& state) {
  while (!support::poll_census(state) && support::census_pending(state)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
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
