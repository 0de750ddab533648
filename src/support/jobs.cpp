#include "support/jobs.hpp"

#include "platform/program_lookup.hpp"
#include "support/diagnostics_log.hpp"

namespace support {

void run_update_check_job(shared::Sender<UpdateCheckOutcome> sender, Wake wake, NetworkSettings network,
                          std::string product_id, std::string version) {
  start_job<UpdateCheckOutcome>(
      std::move(sender), std::move(wake),
      [network = std::move(network), product_id = std::move(product_id), version = std::move(version)] {
        return check_for_update(network, product_id, version);
      },
      UpdateCheckOutcome{UpdateCheckOutcome::Kind::CheckFailed, {}});
}

void run_update_install_job(shared::Sender<InstallResult> sender, Wake wake, NetworkSettings network,
                            std::string product_id, std::string version,
                            std::optional<std::filesystem::path> program) {
  start_job<InstallResult>(
      std::move(sender), std::move(wake),
      [network = std::move(network), product_id = std::move(product_id), version = std::move(version),
       program = std::move(program)] {
        std::filesystem::path target;
        if (program) {
          target = *program;
        } else {
          auto running = platform::running_program_path();
          if (!running.ok()) {
            append_diagnostics_log("current_exe failed: " + running.error());
            return InstallResult{InstallOutcome::Failed, std::nullopt};
          }
          target = *running;
        }
        return install_update(network, product_id, version, target);
      },
      InstallResult{InstallOutcome::Failed, std::nullopt});
}

void run_feature_request_job(shared::Sender<PostOutcome> sender, Wake wake, NetworkSettings network, PostPurpose purpose,
                             std::string product_id, std::string version, std::string email, std::string request) {
  start_job<PostOutcome>(
      std::move(sender), std::move(wake),
      [network = std::move(network), purpose, product_id = std::move(product_id), version = std::move(version),
       email = std::move(email), request = std::move(request)] {
        return post_feature_request(network, purpose, product_id, version, email, request);
      },
      PostOutcome::NotSent);
}

}  // namespace support
