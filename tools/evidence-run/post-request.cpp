// evidence-run post-request OUTDIR --email TEXT --request-file FILE: sends a feature request with
// the job the About window's form starts, to the web host of settings.ini.

#include <fstream>

#include "app/app.hpp"
#include "network_run.hpp"
#include "shared/file_io.hpp"
#include "shared/settings.hpp"
#include "shared/text.hpp"
#include "support/jobs.hpp"

namespace evidence_run {
namespace {

int run_post_request(Arguments& args) {
  const std::filesystem::path outdir = make_output_folder(args.positional("OUTDIR"));
  const std::string email = args.option("email").value_or("");
  const std::optional<std::string> request_file = args.option("request-file");
  args.finish();
  // The option is checked only after finish(), so an unexpected argument is reported ahead of a
  // missing request file.
  if (!request_file) throw Failure("missing --request-file FILE");
  // Reads at most 64 MiB (64 shifted left by 20 bits is 67,108,864 bytes).
  const auto text = shared::read_whole_file(*request_file, std::size_t{64} << 20);
  if (!text.ok()) throw Failure("read " + *request_file + ": " + text.error());

  // The form hands the job both texts trimmed.
  const std::string trimmed_email(shared::trim_unicode_white_space(email));
  const std::string trimmed_request(shared::trim_unicode_white_space(*text));
  // Built here from the same product, version and trimmed texts the job receives, to have a copy
  // and its size for the report. The job is given the texts and not this body.
  const std::string body =
      support::build_feature_request_body(app::kProductId, app::kVersion, trimmed_email, trimmed_request);
  // Saved before the job starts, so the body is on disk whatever the outcome.
  std::ofstream(outdir / "body.json", std::ios::binary).write(body.data(), static_cast<std::streamsize>(body.size()));

  // Must be constructed before the job starts: it notes the log's present length, and write()
  // copies only what was added after that.
  const DiagnosticsCapture capture;
  // The sender is moved into the job and none is kept here, so the channel can close once the job
  // is done with it and the wait below can end.
  auto [sender, receiver] = shared::make_channel<support::PostOutcome>();
  support::run_feature_request_job(std::move(sender), {}, support::network_settings(shared::load_settings()),
                                   support::PostPurpose::FeatureRequest, std::string(app::kProductId), std::string(app::kVersion), trimmed_email,
                                   trimmed_request);
  // A channel that closes without an answer counts as NotSent.
  const support::PostOutcome outcome = wait_for_answer(receiver, support::PostOutcome::NotSent);
  // The log_lines column also writes diagnostics.txt, which is why it is filled only after the
  // answer has arrived. NotSent is reported as a result and still returns 0.
  Summary()
      .add("outcome", outcome == support::PostOutcome::Sent ? "Sent" : "NotSent")
      .add("body_bytes", static_cast<std::uint64_t>(body.size()))
      .add("log_lines", capture.write(outdir))
      .print();
  return 0;
}

}  // namespace

static const Registration kPostRequest{"post-request", "OUTDIR --email TEXT --request-file FILE", run_post_request};

}  // namespace evidence_run
