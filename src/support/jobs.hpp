#pragma once
// The background jobs of the About window and the support dialogs. A job runs one operation on a
// detached thread of its own, sends exactly one message over its channel (its failure message
// when the operation throws or the thread cannot be started) and then asks the window for a frame.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "platform/thread_start.hpp"
#include "shared/channel.hpp"
#include "support/diagnostics_log.hpp"
#include "support/transport.hpp"
#include "support/update.hpp"

namespace support {

// Asks the window for a new frame; safe from any thread. May be empty.
using Wake = std::function<void()>;

// Runs `work` on a detached thread and sends its result, or `on_failure` when it throws. When no
// thread can be started the failure is sent at once from the caller, and the system's text is
// written to diagnostics.log.
template <class T>
void start_job(shared::Sender<T> sender, Wake wake, std::function<T()> work, T on_failure) {
  auto body = [sender, wake, work = std::move(work), on_failure]() mutable {
    T result = on_failure;
    try {
      result = work();
    } catch (...) {
      result = on_failure;
    }
    sender.send(std::move(result));  // a window that dropped its receiver no longer wants it
    if (wake) wake();
  };
  if (auto started = platform::start_detached_thread(std::move(body)); !started.ok()) {
    // These jobs report their failures in diagnostics.log; the window shows only the outcome.
    append_diagnostics_log("could not start a background job: " + started.error());
    sender.send(std::move(on_failure));
    if (wake) wake();
  }
}

// The answer waiting on a job's channel, or `on_closed` when the job ended without one; none while
// it runs. The channel is dropped once an answer is taken.
template <class T>
std::optional<T> take_job_answer(std::optional<shared::Receiver<T>>& channel, const T& on_closed) {
  if (!channel) return std::nullopt;
  std::optional<T> message = channel->try_receive();
  if (!message && channel->closed()) message = on_closed;
  if (message) channel.reset();
  return message;
}

void run_update_check_job(shared::Sender<UpdateCheckOutcome> sender, Wake wake, NetworkSettings network,
                          std::string product_id, std::string version);

// `program` is the file to replace; none means the running program.
void run_update_install_job(shared::Sender<InstallResult> sender, Wake wake, NetworkSettings network,
                            std::string product_id, std::string version,
                            std::optional<std::filesystem::path> program = std::nullopt);

// Posts `request` through post_feature_request for the given purpose.
void run_feature_request_job(shared::Sender<PostOutcome> sender, Wake wake, NetworkSettings network, PostPurpose purpose,
                             std::string product_id, std::string version, std::string email, std::string request);

// The install step that `Started` leaves to the window: start the new program, or, when it cannot
// be started, put the previous file back and log it. The caller ends the process on success.
using Relaunch = std::function<base::Status<>(const InstalledProgram&)>;

}  // namespace support
