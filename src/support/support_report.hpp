#pragma once
// The support dialog's state and the report it shows and sends: format identifiers, counters and
// error words about how the open database was read, never its content. The report is rendered
// from the state every frame for display and again when sending, by the one function below, so
// what is sent is what was shown.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shared/channel.hpp"
#include "shared/worker_job.hpp"
#include "support/jobs.hpp"
#include "support/transport.hpp"

namespace support {

// An attachment whose object could not be read, located through the note-id-to-offset map.
struct FailedAttachmentSample {
  std::uint64_t file_offset = 0;
  std::uint32_t object_rrv_id = 0;
  std::uint32_t declared_size = 0;
  friend bool operator==(const FailedAttachmentSample&, const FailedAttachmentSample&) = default;
};

// Which attachment objects of the database can be read back and verified, and which cannot.
struct AttachmentCensus {
  std::vector<std::pair<std::string, std::uint64_t>> failures;  // per error text, in byte order of the text
  std::vector<FailedAttachmentSample> failed_samples;          // at most 4, in walk order
  std::uint64_t verified = 0;
  std::uint64_t objects_in_file = 0;
  std::uint64_t objects_not_referenced = 0;
  std::uint64_t undecodable_file_items = 0;
  std::uint64_t body_attachments_without_bytes = 0;
  std::uint64_t non_summary_mismatches = 0;
  friend bool operator==(const AttachmentCensus&, const AttachmentCensus&) = default;
};

// The census worker's one message: the census, or none when the database did not open or the walk
// was cancelled.
using CensusMessage = std::optional<AttachmentCensus>;

// Whether a file the dialog wrote was saved (with its path) or why not.
struct SaveOutcome {
  enum class Kind { None, Saved, Failed };
  Kind kind = Kind::None;
  std::string text;  // the saved path, or the error text
};
using ExtractOutcome = SaveOutcome;
using SampleOutcome = SaveOutcome;

struct UnresolvedBreakdown {
  std::uint64_t stale_slot_reuse = 0;
  std::uint64_t non_note_allocation = 0;
  std::uint64_t unreadable_note_records = 0;
};

struct EnumerationCounts {
  std::uint64_t resolved = 0;
  std::uint64_t unresolved = 0;
  UnresolvedBreakdown breakdown;
};

struct SupportDialogState {
  std::optional<EnumerationCounts> enumeration;  // absent when the enumeration did not run
  ExtractOutcome extract_outcome;
  std::optional<shared::Receiver<PostOutcome>> report_result_channel;
  std::string file_name;  // empty when no path is loaded
  std::string ods = "not parsed";
  std::string database_flags = "-";
  std::string database_class = "-";
  std::string rrv_bucket_size = "-";
  std::string summary_bucket_size = "-";
  std::string byte_backing = "not loaded";
  std::vector<std::pair<std::uint16_t, std::uint64_t>> unreadable_target_signatures;  // ascending signature
  std::string os = "unknown";
  std::string email;
  std::string operator_note;
  std::optional<std::string> note_walk_error;
  std::optional<AttachmentCensus> census;
  // The census while it is counted on its worker; dropping it cancels the walk.
  std::optional<shared::WorkerJob<CensusMessage>> census_job;
  std::uint64_t file_size = 0;
  bool include_file_name = false;
  bool dialog_display = true;
  bool sending = false;
  std::optional<PostOutcome> send_outcome;
};

// The report text, each line ended by a line feed. Never fails.
std::string render_support_report(const SupportDialogState& state);

// "0x" and four upper-case hex digits.
std::string format_hex_word(std::uint16_t value);

// A report's operator note: trimmed at both ends, "(none)" when nothing is left.
std::string report_operator_note(std::string_view note);

// Takes the census worker's message when it has arrived; a closed channel ends the wait with no
// census. Returns true when the census job ended in this call.
bool poll_census(SupportDialogState& state);
bool census_pending(const SupportDialogState& state);

// Sending and saving wait until the census has arrived, so what leaves always holds it.
bool can_send_support_report(const SupportDialogState& state);
bool can_save_extract(const SupportDialogState& state);

// A report thread's answer, taken without waiting: it becomes the send outcome, sending ends and
// the channel is dropped. A channel closed without an answer counts as NotSent.
void poll_report_result(std::optional<shared::Receiver<PostOutcome>>& channel, bool& sending,
                        std::optional<PostOutcome>& send_outcome);

// Starts the thread of both report dialogs, the feature-request job, which posts `report` as the
// request through post_feature_request under the dialog's purpose, sends its outcome once and wakes
// the window. A new channel replaces any held one, sending begins and an earlier outcome is cleared.
void start_report_post(std::optional<shared::Receiver<PostOutcome>>& channel, bool& sending,
                       std::optional<PostOutcome>& send_outcome, const Wake& wake, const NetworkSettings& network,
                       PostPurpose purpose, std::string_view product_id, std::string_view version, std::string email,
                       std::string report);

// SEND REPORT: ignored while sending or while the census is counted. A new channel replaces any
// held one; the report is rendered now and the e-mail goes as typed.
void send_support_report(SupportDialogState& state, const Wake& wake, const NetworkSettings& network,
                         std::string_view product_id, std::string_view version);

}  // namespace support
