#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "shared/worker_job.hpp"

namespace {

using Job = shared::WorkerJob<int>;

TEST(WorkerJob, DroppingOrReplacingTheHandleRaisesTheCancelFlag) {
  auto [first, first_ends] = shared::make_worker_job<int>();
  auto [second, second_ends] = shared::make_worker_job<int>();
  std::optional<Job> held(std::move(first));
  EXPECT_FALSE(first_ends.cancel->load());

  held = std::move(second);  // a new run replaces the old one
  EXPECT_TRUE(first_ends.cancel->load());
  EXPECT_FALSE(first_ends.sender.send(1)) << "the replaced job's channel is closed";
  EXPECT_FALSE(second_ends.cancel->load());

  held.reset();  // an open or the window closing
  EXPECT_TRUE(second_ends.cancel->load());
  EXPECT_FALSE(second_ends.sender.send(2));
}

TEST(WorkerJob, MovingTheHandleKeepsTheJobRunning) {
  auto [job, ends] = shared::make_worker_job<int>();
  std::optional<Job> held(std::move(job));
  std::optional<Job> moved(std::move(*held));
  held.reset();
  EXPECT_FALSE(ends.cancel->load());
  EXPECT_TRUE(ends.sender.send(7));
  EXPECT_EQ(moved->receiver().try_receive(), 7);
}

struct DrainCase {
  const char* name;
  std::vector<int> sent;  // 0 is the final message
  bool close_sender;
  std::vector<int> applied;
  bool received;
  bool ended;
};

TEST(WorkerJob, DrainTakesEveryWaitingMessageAndEndsOnFinalOrClose) {
  const DrainCase cases[] = {
      {"nothing waiting", {}, false, {}, false, false},
      {"progress only", {1, 2}, false, {1, 2}, true, false},
      {"final then more: drained to the end", {1, 0, 3}, false, {1, 0, 3}, true, true},
      {"closed without a final message", {4}, true, {4}, true, true},
      {"closed and silent", {}, true, {}, false, true},
  };
  for (const DrainCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto [job, ends] = shared::make_worker_job<int>();
    std::optional<Job> held(std::move(job));
    for (int message : c.sent) ends.sender.send(message);
    std::optional<shared::Sender<int>> sender(std::move(ends.sender));
    if (c.close_sender) sender.reset();
    std::vector<int> applied;
    const shared::DrainResult result = shared::drain_worker_job(held, [&applied](int message) {
      applied.push_back(message);
      return message == 0;
    });
    EXPECT_EQ(applied, c.applied);
    EXPECT_EQ(result.received, c.received);
    EXPECT_EQ(result.ended, c.ended);
    EXPECT_EQ(result.running, !c.ended);
    EXPECT_EQ(held.has_value(), !c.ended);
    EXPECT_EQ(ends.cancel->load(), c.ended) << "an ended job's handle is dropped";
  }
  std::optional<Job> none;
  const shared::DrainResult skipped = shared::drain_worker_job(none, [](int) { return true; });
  EXPECT_FALSE(skipped.received || skipped.ended || skipped.running);
}

}  // namespace
