#pragma once
// A running background job as the UI thread holds it: the receiving end of the job's channel and
// the cancel flag the worker reads. Dropping or replacing the handle raises the flag, so a worker
// whose results nobody will read (a new open, a new run, the window closing) stops at its next
// check instead of running on over evidence that is no longer shown.
//
// drain_worker_job is the one way a job's messages are taken in: every waiting message is applied
// in arrival order, and the handle is dropped once the final message arrived or the channel closed.

#include <atomic>
#include <memory>
#include <optional>
#include <utility>

#include "shared/channel.hpp"

namespace shared {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

inline CancelFlag make_cancel_flag() { return std::make_shared<std::atomic<bool>>(false); }

template <class Event>
class WorkerJob {
 public:
  WorkerJob(Receiver<Event> receiver, CancelFlag cancel)
      : receiver_(std::move(receiver)), cancel_(std::move(cancel)) {}
  WorkerJob(const WorkerJob&) = delete;
  WorkerJob& operator=(const WorkerJob&) = delete;
  WorkerJob(WorkerJob&& other) noexcept
      : receiver_(std::move(other.receiver_)), cancel_(std::move(other.cancel_)) {}
  WorkerJob& operator=(WorkerJob&& other) noexcept {
    if (this != &other) {
      cancel();
      receiver_ = std::move(other.receiver_);
      cancel_ = std::move(other.cancel_);
    }
    return *this;
  }
  ~WorkerJob() { cancel(); }

  // Asks the worker to stop at its next check.
  void cancel() const {
    if (cancel_) cancel_->store(true, std::memory_order_relaxed);
  }
  bool cancel_requested() const { return cancel_ && cancel_->load(std::memory_order_relaxed); }
  Receiver<Event>& receiver() { return *receiver_; }

 private:
  std::optional<Receiver<Event>> receiver_;
  CancelFlag cancel_;
};

// Everything a worker needs to report to a job handle: its sending end and the flag it reads.
template <class Event>
struct WorkerEnds {
  Sender<Event> sender;
  CancelFlag cancel;
};

// A new channel and cancel flag: the job handle for the UI thread and the ends for the worker.
template <class Event>
std::pair<WorkerJob<Event>, WorkerEnds<Event>> make_worker_job() {
  auto [sender, receiver] = make_channel<Event>();
  CancelFlag cancel = make_cancel_flag();
  return {WorkerJob<Event>(std::move(receiver), cancel), WorkerEnds<Event>{std::move(sender), cancel}};
}

struct DrainResult {
  bool received = false;  // at least one message arrived
  bool ended = false;     // the handle was dropped: final message or channel closed
  bool running = false;   // the handle is still held after the drain
};

// Receives without waiting until the channel is empty or closed, passing each message to `apply`,
// which returns true for the job's final message. Draining goes on after a final message until the
// channel is empty. A job without a handle is skipped.
template <class Event, class Apply>
DrainResult drain_worker_job(std::optional<WorkerJob<Event>>& job, Apply&& apply) {
  DrainResult result;
  if (!job) return result;
  bool final_seen = false;
  while (std::optional<Event> message = job->receiver().try_receive()) {
    result.received = true;
    if (apply(std::move(*message))) final_seen = true;
  }
  if (final_seen || job->receiver().closed()) {
    job.reset();
    result.ended = true;
  }
  result.running = job.has_value();
  return result;
}

}  // namespace shared
