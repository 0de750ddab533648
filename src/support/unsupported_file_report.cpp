/*
 * Turns the dialog's state into a report and sends it at most once, and separately saves the start
 * of the reported file to disk. The two paths are independent: sending uses the hex text already
 * held in the state, while saving opens the source file again. Once a send is started, its flag
 * and outcome in the state block any further one.
 */
#include "support/unsupported_file_report.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/file_descriptor.hpp"
#include "shared/text.hpp"
#include "support/support_output.hpp"

namespace support {
namespace {

constexpr std::string_view kSampleRefusal =
    "the chosen file is the file being sampled or the open evidence; choose another file, nothing was written";

// Up to kHeaderSampleBytes from the start of the file; reads go on until the buffer is full or a
// read returns nothing (a broken pipe ends the reading like the end of the file).
base::Result<std::string> read_sample(const std::filesystem::path& source) {
  // Opened for reading only; the descriptor is closed on every return.
  const platform::UniqueFd fd(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return base::fail("open source: " + platform::errno_text(errno));
  std::string sample(kHeaderSampleBytes, '\0');
  std::size_t filled = 0;
  while (filled < sample.size()) {
    // A read may deliver less than asked, so the next one continues at the offset reached so far.
    const ssize_t n = ::read(fd.get(), sample.data() + filled, sample.size() - filled);
    // Interrupted by a signal before any data came: try again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EPIPE) break;
    if (n < 0) return base::fail("read source: " + platform::errno_text(errno));
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  // Cuts off the unused zero bytes. A 300-byte file gives 300 bytes, and an empty file gives an
  // empty sample, not an error.
  sample.resize(filled);
  return sample;
}

}  // namespace

// Values go in as they are, one field to a line, with the operator's note passed through
// report_operator_note. The hex text comes last, under a heading of its own.
std::string build_unsupported_file_request(const UnsupportedFileDialogState& state) {
  std::string text = "[UNSUPPORTED_FILE_FORMAT_NSF]\n";
  text += "filename: " + state.file_name + "\n";
  text += "file_size_bytes: " + std::to_string(state.file_size) + "\n";
  text += "detected_reason: " + state.detected_reason + "\n";
  text += "operator_note: " + report_operator_note(state.operator_note) + "\n";
  text += "header_hex_first_512:\n";
  text += state.header_hex + "\n";
  return text;
}

// Any outcome blocks another send, NotSent included.
bool can_submit_unsupported_file(const UnsupportedFileDialogState& state) {
  return !state.sending && !state.send_outcome.has_value();
}

void submit_unsupported_file(UnsupportedFileDialogState& state, const Wake& wake, const NetworkSettings& network,
                             std::string_view product_id, std::string_view version) {
  // Checked here as well as by the dialog, so a repeated call changes nothing.
  if (!can_submit_unsupported_file(state)) return;
  // The channel, flag and outcome belong to the state and are handed over for the job to use; the
  // email is trimmed and the text built now, from the state as it is at this moment.
  start_report_post(state.report_result_channel, state.sending, state.send_outcome, wake, network,
                    PostPurpose::UnsupportedFileReport, product_id, version,
                    std::string(shared::trim_unicode_white_space(state.email)), build_unsupported_file_request(state));
}

std::string header_sample_file_name(const UnsupportedFileDialogState& state) {
  return state.file_name + "-first-1mb.bin";
}

SampleOutcome save_header_sample(const UnsupportedFileDialogState& state, const std::filesystem::path& destination,
                                 const std::optional<std::filesystem::path>& open_evidence) {
  const std::filesystem::path source(state.source_path);
  // The source is protected in every case, the open evidence when there is one.
  std::vector<std::filesystem::path> untouchable{source};
  if (open_evidence) untouchable.push_back(*open_evidence);
  // Read completely before the destination is touched, so a source that cannot be read leaves
  // nothing written.
  base::Result<std::string> sample = read_sample(source);
  if (!sample) return {SampleOutcome::Kind::Failed, sample.error()};
  base::Status<std::string> written = write_support_output(destination, *sample, untouchable, kSampleRefusal);
  if (!written) return {SampleOutcome::Kind::Failed, written.error()};
  return {SampleOutcome::Kind::Saved, shared::path_to_utf8(destination)};
}

}  // namespace support
