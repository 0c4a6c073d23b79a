/*
 * Tests message passing between threads: a channel with copyable senders and one receiver, and a
 * oneshot that carries a single reply. Lifetime is part of the interface, since dropping the last
 * sender ends the receiver's wait and dropping the receiver makes sends fail. Tests therefore end
 * a handle on purpose by moving it into a local of a small block, which destroys it at the closing
 * brace. Items already queued are still delivered before a receiver reports disconnection.
 */
#include "support/channel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <format>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

namespace {

using namespace std::chrono_literals;
using tovra::RecvTimeoutError;
using tovra::TryRecvError;

// Long enough never to expire on a loaded machine; a test that reaches it
// has found a missed wake-up.
constexpr auto kNoHang = 10s;

// Order is promised per sender only; items of the four senders may interleave freely. That is why
// each message carries its sender's id and a running number.
TEST(Channel, DeliversEveryItemOfEverySenderInItsSendingOrder) {
    constexpr int kSenders = 4;
    constexpr int kItems = 2000;
    auto [sender, receiver] = tovra::channel<std::pair<int, int>>();
    std::vector<std::jthread> producers;
    for (int id = 0; id < kSenders; ++id)
        producers.emplace_back([id, copy = sender] {
            for (int i = 0; i < kItems; ++i)
                ASSERT_TRUE(copy.send({id, i}).has_value());
        });
    { auto last = std::move(sender); }  // only the producers' copies remain

    // A missing entry starts at 0, which is the first number each sender uses.
    std::map<int, int> next_expected;
    int received = 0;
    // recv waits while a sender exists and fails once the queue is empty and the last one is gone.
    // Had this function kept its own sender, the loop would not end after the 8000 items.
    while (auto item = receiver.recv()) {
        EXPECT_EQ(item->second, next_expected[item->first]++) << "sender " << item->first;
        ++received;
    }
    EXPECT_EQ(received, kSenders * kItems);
    EXPECT_EQ(std::format("{}", receiver.recv().error()), "receiving on a closed channel");
}

TEST(Channel, ABlockedReceiverWakesForASendAndForTheLastSenderLeaving) {
    auto [sender, receiver] = tovra::channel<int>();
    // The optional lets the producer thread destroy the sender at a chosen moment. It is declared
    // before the thread, so the thread is joined before it goes away.
    std::optional<tovra::Sender<int>> held(std::move(sender));
    std::jthread producer([&] {
        // The pauses give the receiver time to block first, so that both the send and the sender's
        // departure have to wake it.
        std::this_thread::sleep_for(20ms);
        ASSERT_TRUE(held->send(42).has_value());
        std::this_thread::sleep_for(20ms);
        held.reset();
    });
    EXPECT_EQ(receiver.recv_for(kNoHang), 42);
    auto after = receiver.recv_for(kNoHang);
    ASSERT_FALSE(after.has_value());
    EXPECT_EQ(after.error().kind, RecvTimeoutError::Kind::disconnected);
}

TEST(Channel, SendFailsOnceTheReceiverIsGone) {
    auto [sender, receiver] = tovra::channel<int>();
    { auto gone = std::move(receiver); }
    // With the receiver gone, the send reports an error at once instead of queueing an item that
    // nobody can take.
    auto sent = sender.send(1);
    ASSERT_FALSE(sent.has_value());
    EXPECT_EQ(std::format("Failed to send start command: {}", sent.error()),
              "Failed to send start command: sending on a disconnected channel");
}

// A request still queued when the worker's receiver goes away must release
// its reply sender, or the requester would wait forever.
TEST(Channel, UnreadMessagesAreReleasedWithTheReceiver) {
    auto [sender, receiver] = tovra::channel<tovra::OneshotSender<int>>();
    auto [reply, reply_receiver] = tovra::oneshot<int>();
    ASSERT_TRUE(sender.send(std::move(reply)).has_value());
    { auto gone = std::move(receiver); }
    // The wait is bounded so that a reply sender left alive shows up as a timeout, a different
    // kind, and not as a hanging test.
    auto answer = reply_receiver.recv_for(kNoHang);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().kind, RecvTimeoutError::Kind::disconnected);
}

// A message may carry a sender of its own channel (a worker handing itself
// a follow-up); dropping it together with the receiver must not deadlock.
TEST(Channel, UnreadMessageHoldingASenderOfTheSameChannelIsReleased) {
    struct Node;
    using Message = std::shared_ptr<Node>;
    struct Node {
        std::optional<tovra::Sender<Message>> back;
    };
    auto [sender, receiver] = tovra::channel<Message>();
    auto node = std::make_shared<Node>();
    // This closes a circle: the queue will hold the node, and the node holds a sender of that
    // queue. Destroying the node then runs a sender's destructor in the middle of the receiver's
    // own teardown.
    node->back = sender;
    // Moved in, so the queue has the sole reference and dropping the message really destroys the
    // node.
    ASSERT_TRUE(sender.send(std::move(node)).has_value());
    { auto gone = std::move(receiver); }
    EXPECT_FALSE(sender.send(nullptr).has_value());
}

TEST(Channel, CopiesKeepTheChannelOpenUntilTheLastOneIsGone) {
    auto [sender, receiver] = tovra::channel<std::string>();
    auto copy = sender;
    auto assigned = sender;
    // Assigning over a live sender must release the one it held and count the new one. A slip
    // either way would close the channel too early or keep it open after the last sender.
    assigned = copy;
    { auto original = std::move(sender); }
    // A moved-from sender refuses to send even though the channel is still open through its
    // copies.
    EXPECT_FALSE(sender.send("moved-from").has_value());
    ASSERT_TRUE(copy.send("queued").has_value());
    EXPECT_EQ(receiver.try_recv(), "queued");
    EXPECT_EQ(receiver.try_recv(), std::unexpected(TryRecvError{TryRecvError::Kind::empty}));

    { auto gone = std::move(copy); }
    // Two of the three senders are gone, and the remaining one is enough to keep the channel open.
    ASSERT_TRUE(assigned.send("last").has_value());
    { auto gone = std::move(assigned); }
    EXPECT_EQ(receiver.recv(), "last") << "queued items outlive the senders";
    EXPECT_EQ(receiver.try_recv(), std::unexpected(TryRecvError{TryRecvError::Kind::disconnected}));
}

TEST(Channel, TryRecvAndTimedRecvTellEmptyFromDisconnected) {
    auto [sender, receiver] = tovra::channel<int>();
    EXPECT_EQ(receiver.try_recv(), std::unexpected(TryRecvError{TryRecvError::Kind::empty}));
    // A sender still exists, so an empty queue gives a timeout here and "empty" above, not a
    // disconnection.
    EXPECT_EQ(receiver.recv_for(1ms), std::unexpected(RecvTimeoutError{RecvTimeoutError::Kind::timeout}));

    ASSERT_TRUE(sender.send(1).has_value());
    ASSERT_TRUE(sender.send(2).has_value());
    { auto gone = std::move(sender); }
    // The sender has left, but both items come out first; disconnection is reported once the queue
    // is empty.
    EXPECT_EQ(receiver.try_recv(), 1);
    EXPECT_EQ(receiver.recv_for(1ms), 2);
    EXPECT_EQ(receiver.try_recv(), std::unexpected(TryRecvError{TryRecvError::Kind::disconnected}));
    EXPECT_EQ(receiver.recv_for(1ms), std::unexpected(RecvTimeoutError{RecvTimeoutError::Kind::disconnected}));
}

TEST(Channel, ErrorsReadAsTheirMessages) {
    // The same state reads differently by call: a disconnected try_recv speaks of a closed
    // channel, a disconnected timed wait of an empty channel whose sending half is closed.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {std::format("{}", tovra::SendError{}), "sending on a disconnected channel"},
        {std::format("{}", tovra::RecvError{}), "receiving on a closed channel"},
        {std::format("{}", TryRecvError{TryRecvError::Kind::empty}), "receiving on an empty channel"},
        {std::format("{}", TryRecvError{TryRecvError::Kind::disconnected}), "receiving on a closed channel"},
        {std::format("{}", RecvTimeoutError{RecvTimeoutError::Kind::timeout}), "timed out waiting on channel"},
        {std::format("{}", RecvTimeoutError{RecvTimeoutError::Kind::disconnected}),
         "channel is empty and sending half is closed"},
    };
    for (const auto& [formatted, expected] : cases)
        EXPECT_EQ(formatted, expected);
}

TEST(Oneshot, AReplyFromAnotherThreadWakesTheWaitingRequester) {
    auto [reply, receiver] = tovra::oneshot<std::string>();
    // The reply sender moves into the thread, which becomes its sole owner.
    std::jthread answering([reply = std::move(reply)]() mutable {
        std::this_thread::sleep_for(20ms);
        ASSERT_TRUE(reply.send("done").has_value());
    });
    EXPECT_EQ(receiver.recv(), "done");
    // Once the reply has been taken, a second recv fails at once instead of waiting for another.
    EXPECT_EQ(receiver.recv(), std::unexpected(tovra::RecvError{})) << "a reply is taken once";
}

TEST(Oneshot, ASenderDroppedWithoutAnsweringFailsTheWait) {
    // std::monostate carries no data: the arrival of the reply is the whole message.
    auto [reply, receiver] = tovra::oneshot<std::monostate>();
    std::jthread dropping([reply = std::move(reply)]() mutable {
        std::this_thread::sleep_for(20ms);
        // Moving the sender into a local destroys it when the function returns, without a send.
        auto gone = std::move(reply);
    });
    auto answer = receiver.recv();
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(std::format("Worker failed to confirm writer attach: {}", answer.error()),
              "Worker failed to confirm writer attach: receiving on a closed channel");
}

TEST(Oneshot, TimedWaitTellsTimeoutFromClosedAndStillTakesALateReply) {
    auto [reply, receiver] = tovra::oneshot<int>();
    EXPECT_EQ(receiver.recv_for(1ms), std::unexpected(RecvTimeoutError{RecvTimeoutError::Kind::timeout}));
    // The timeout above did not use up the receiver or close the oneshot, so the sender can still
    // deliver and the next wait gets the 3.
    ASSERT_TRUE(reply.send(3).has_value());
    EXPECT_EQ(receiver.recv_for(1ms), 3);

    auto [silent, waiting] = tovra::oneshot<int>();
    { auto gone = std::move(silent); }
    EXPECT_EQ(waiting.recv_for(kNoHang), std::unexpected(RecvTimeoutError{RecvTimeoutError::Kind::disconnected}));
}

TEST(Oneshot, SendFailsWhenTheRequesterLeftOrTheReplyWasAlreadySent) {
    auto [reply, receiver] = tovra::oneshot<int>();
    ASSERT_TRUE(reply.send(1).has_value());
    // The second send is refused and does not replace the first value, as the 1 received below
    // shows.
    EXPECT_EQ(reply.send(2), std::unexpected(tovra::SendError{}));
    EXPECT_EQ(receiver.recv(), 1);

    auto [orphan, gone_receiver] = tovra::oneshot<int>();
    { auto gone = std::move(gone_receiver); }
    EXPECT_EQ(orphan.send(1), std::unexpected(tovra::SendError{}));
}

}  // namespace
