/*
 * Tests for gw::Channel: a send waits until a receiver takes its value, and values from two
 * concurrent senders are each received exactly once.
 */
#include "common/channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

TEST(Channel, SendBlocksUntilTheValueIsTaken) {
    gw::Channel<int> channel;
    std::atomic<bool> sent{false};
    std::thread sender([&] {
        channel.send(7);
        sent = true;
    });
    // If send did not block, 50 ms would let the sender finish and set sent, so sent still being
    // false shows that it is waiting.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(sent.load());  // nobody has received yet
    EXPECT_EQ(channel.receive(), 7);
    sender.join();
    EXPECT_TRUE(sent.load());
}

TEST(Channel, TwoSendersAreServedOneAtATime) {
    gw::Channel<int> channel;
    std::thread a([&] { channel.send(1); });
    std::thread b([&] { channel.send(2); });
    const int first = channel.receive();
    const int second = channel.receive();
    a.join();
    b.join();
    EXPECT_EQ(first + second, 3);
    EXPECT_NE(first, second);
}

}  // namespace
