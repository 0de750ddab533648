#pragma once
// The unsupported-file report: what a file that failed identification is reported with, the exact
// request text that is shown and sent (the first 512 bytes of the file as hex, never more), and
// the 1 MiB header sample the examiner may save and attach to an e-mail.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shared/channel.hpp"
#include "support/jobs.hpp"
#include "support/support_report.hpp"
#include "support/transport.hpp"

namespace support {

inline constexpr std::size_t kHeaderSampleBytes = 1'048'576;

struct UnsupportedFileDialogState {
  std::optional<shared::Receiver<PostOutcome>> report_result_channel;
  std::string source_path;
  std::string file_name;   // "(unnamed)" when the final component is not valid text
  std::string header_hex;  // the first bytes (at most 512), two upper-case hex digits each
  std::string detected_reason;
  std::string email;
  std::string operator_note;  // the dialog's "Context"
  SampleOutcome sample_outcome;
  std::uint64_t file_size = 0;
  bool sending = false;
  std::optional<PostOutcome> send_outcome;
};

// The request text, each line ended by a line feed; the dialog shows it and SUBMIT sends it.
std::string build_unsupported_file_request(const UnsupportedFileDialogState& state);

// SUBMIT works once per dialog: while nothing is being sent and no result has arrived.
bool can_submit_unsupported_file(const UnsupportedFileDialogState& state);
void submit_unsupported_file(UnsupportedFileDialogState& state, const Wake& wake, const NetworkSettings& network,
                             std::string_view product_id, std::string_view version);

// "{name}-first-1mb.bin".
std::string header_sample_file_name(const UnsupportedFileDialogState& state);

// Reads up to 1 MiB from the start of the source and writes it to `destination`, which must be
// neither the source nor the open evidence (none while no database is loaded). The outcome is the
// saved path or the first failure: "open source: {}", "read source: {}", "create destination: {}",
// "write destination: {}" or the refusal.
SampleOutcome save_header_sample(const UnsupportedFileDialogState& state, const std::filesystem::path& destination,
                                 const std::optional<std::filesystem::path>& open_evidence);

}  // namespace support
