#include <gtest/gtest.h>

#include <thread>

#include "shared/channel.hpp"

namespace {

TEST(Channel, DeliversInOrderAndClosesWhenSendersAreGone) {
  auto [tx, rx] = shared::make_channel<int>();
  {
    std::thread worker([sender = tx] {
      for (int i = 0; i < 1000; ++i) sender.send(i);
    });
    worker.join();
  }
  EXPECT_FALSE(rx.closed());  // `tx` still lives
  { auto dropped = std::move(tx); }
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(rx.try_receive(), i);
  EXPECT_FALSE(rx.try_receive().has_value());
  EXPECT_TRUE(rx.closed());
}

TEST(Channel, SendingToADroppedReceiverFails) {
  auto pair = shared::make_channel<std::string>();
  auto tx = pair.first;
  { auto rx = std::move(pair.second); }
  EXPECT_FALSE(tx.send("late"));
}

}  // namespace
