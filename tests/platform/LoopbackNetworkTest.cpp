/*
 * Checks how LoopbackNetwork carries packets from a named sender to the receivers opened on that
 * name, inside one process. Each test builds its own network, so names and the online state do not
 * carry over between tests. Packets hold a number instead of a payload, and a pop with a 0 ms
 * limit shows what is queued at that moment. Where a pop has to block, a second thread takes part
 * and is joined before its results are checked.
 */
#include "platform/LoopbackNetwork.h"
#include "platform/NetworkLimits.h"

#include <gtest/gtest.h>
#include <thread>

using namespace kalmo;
using namespace std::chrono_literals;

namespace {
// The tag travels in width, so a test can tell which packet came out without any picture data.
LoopbackPacket videoPacket(int tag) {
    LoopbackPacket p;
    p.kind = LoopbackPacket::Kind::video;
    p.width = tag;
    return p;
}
LoopbackPacket audioPacket(int tag) {
    LoopbackPacket p;
    p.kind = LoopbackPacket::Kind::audio;
    p.samplesPerChannel = tag;
    return p;
}
} // namespace

TEST(LoopbackNetwork, ListsSendersInOrderRefusesTakenOrBadNamesAndForgetsDestroyedOnes) {
    LoopbackNetwork net;
    auto a = net.openSender("HOST (A)");
    auto b = net.openSender("HOST (B)");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(net.sourceNames(), (std::vector<std::string>{"HOST (A)", "HOST (B)"}));
    EXPECT_FALSE(net.openSender("HOST (A)")) << "one name, one source";
    EXPECT_FALSE(net.openSender(""));
    EXPECT_FALSE(net.openSender(std::string(NetworkLimits::maxNameBytes + 1, 'x')));
    EXPECT_FALSE(net.openReceiver("", true, true));
    // The name belongs to the sender object: dropping its last pointer frees the name, while b
    // stays listed.
    a.reset();
    EXPECT_EQ(net.sourceNames(), (std::vector<std::string>{"HOST (B)"}));
    EXPECT_TRUE(net.openSender("HOST (A)")) << "a freed name can be published again";
}

TEST(LoopbackNetwork, DeliversInArrivalOrderOnlyWhatEachReceiverWantsAndOnlyFromItsSource) {
    LoopbackNetwork net;
    auto sender = net.openSender("S");
    auto other = net.openSender("T");
    auto both = net.openReceiver("S", true, true);
    auto audioOnly = net.openReceiver("S", false, true);
    sender->publish(videoPacket(1));
    sender->publish(audioPacket(2));
    other->publish(videoPacket(3));
    sender->publish(videoPacket(4));

    LoopbackPacket p;
    ASSERT_EQ(both->pop(p, 0ms), LoopbackNetwork::PopResult::packet);
    EXPECT_EQ(p.width, 1);
    ASSERT_EQ(both->pop(p, 0ms), LoopbackNetwork::PopResult::packet);
    EXPECT_EQ(p.samplesPerChannel, 2);
    ASSERT_EQ(both->pop(p, 0ms), LoopbackNetwork::PopResult::packet);
    EXPECT_EQ(p.width, 4);
    // Packet 3 went out on T, so nothing is left here after 1, 2 and 4.
    EXPECT_EQ(both->pop(p, 0ms), LoopbackNetwork::PopResult::timedOut);

    ASSERT_EQ(audioOnly->pop(p, 0ms), LoopbackNetwork::PopResult::packet);
    EXPECT_EQ(p.kind, LoopbackPacket::Kind::audio);
    EXPECT_EQ(audioOnly->pop(p, 0ms), LoopbackNetwork::PopResult::timedOut);
}

TEST(LoopbackNetwork, ASlowReceiverKeepsOnlyTheNewestFramesOfEachKind) {
    LoopbackNetwork net;
    auto sender = net.openSender("S");
    auto receiver = net.openReceiver("S", true, true);
    const int videoSent = 10;
    // Five more than the queue holds, so the oldest audio has to be dropped.
    const int audioSent = static_cast<int>(NetworkLimits::maxQueuedAudio) + 5;
    for (int i = 0; i < videoSent; ++i) sender->publish(videoPacket(i));
    for (int i = 0; i < audioSent; ++i) sender->publish(audioPacket(i));
    std::vector<int> video, audio;
    LoopbackPacket p;
    // Sorts the drained packets by kind, because each kind has its own limit and the 10 videos
    // must not be pushed out by the audio sent after them.
    while (receiver->pop(p, 0ms) == LoopbackNetwork::PopResult::packet)
        (p.kind == LoopbackPacket::Kind::video ? video : audio)
            .push_back(p.kind == LoopbackPacket::Kind::video ? p.width : p.samplesPerChannel);
    ASSERT_EQ(video.size(), NetworkLimits::maxQueuedVideo);
    // Tags run from 0 to 9, so with a limit of n the oldest survivor is 10 - n and the newest is
    // 9.
    EXPECT_EQ(video.front(), videoSent - static_cast<int>(NetworkLimits::maxQueuedVideo));
    EXPECT_EQ(video.back(), videoSent - 1);
    ASSERT_EQ(audio.size(), NetworkLimits::maxQueuedAudio);
    EXPECT_EQ(audio.back(), audioSent - 1);
}

TEST(LoopbackNetwork, ReceiverWaitsForASenderThatAppearsLaterAndWakesOnItsFirstPacket) {
    LoopbackNetwork net;
    auto receiver = net.openReceiver("Later", true, true);
    EXPECT_FALSE(receiver->isConnected());
    std::shared_ptr<LoopbackNetwork::Sender> sender;
    // The packet may be published before or after the main thread enters pop; both orders must
    // deliver it, from the queue or by waking the wait.
    std::thread publisher([&] {
        sender = net.openSender("Later");
        sender->publish(videoPacket(7));
    });
    LoopbackPacket p;
    EXPECT_EQ(receiver->pop(p, 5000ms), LoopbackNetwork::PopResult::packet);
    EXPECT_EQ(p.width, 7);
    publisher.join();
    EXPECT_TRUE(receiver->isConnected());
}

TEST(LoopbackNetwork, TallyAndQualityOfEveryConnectedReceiverReachTheSender) {
    LoopbackNetwork net;
    auto sender = net.openSender("S");
    auto first = net.openReceiver("S", true, true);
    auto second = net.openReceiver("S", true, true);
    auto elsewhere = net.openReceiver("T", true, true);
    EXPECT_EQ(sender->connectionCount(), 2);
    EXPECT_EQ(sender->tally(), (LoopbackNetwork::Tally{false, false}));
    first->setTally({true, false});
    second->setTally({false, true});
    elsewhere->setTally({true, true});
    EXPECT_EQ(sender->tally(), (LoopbackNetwork::Tally{true, true}));
    first->setQuality(50);
    second->setQuality(100);
    // The sender sees the higher of 50 and 100, not their average.
    EXPECT_EQ(sender->suggestedQuality(), 100u);
    second.reset();
    // This also shows that the receiver on T is not counted: its {true, true} would have kept
    // preview on.
    EXPECT_EQ(sender->tally(), (LoopbackNetwork::Tally{true, false})) << "a receiver that leaves takes its tally";
    EXPECT_EQ(sender->suggestedQuality(), 50u);
    EXPECT_EQ(sender->connectionCount(), 1);
}

TEST(LoopbackNetwork, AKeyFrameIsRequiredOnceAReceiverConnects) {
    LoopbackNetwork net;
    auto sender = net.openSender("S");
    EXPECT_FALSE(sender->keyFrameRequired());
    auto receiver = net.openReceiver("S", true, true);
    EXPECT_TRUE(sender->keyFrameRequired());
    sender->clearKeyFrameRequest();
    EXPECT_FALSE(sender->keyFrameRequired());
    // The request was cleared on the old sender, yet the receiver stays open and has no key frame
    // from the next one.
    sender.reset();
    auto again = net.openSender("S");
    EXPECT_TRUE(again->keyFrameRequired()) << "a waiting receiver needs a key frame from a new sender";
}

TEST(LoopbackNetwork, InterruptAndGoingOfflineEndAWaitingPopAtOnce) {
    LoopbackNetwork net;
    auto interrupted = net.openReceiver("S", true, true);
    auto offline = net.openReceiver("S", true, true);
    // Each thread writes one of these, and they are read only after both joins.
    LoopbackNetwork::PopResult first{}, second{};
    std::thread a([&] {
        LoopbackPacket p;
        first = interrupted->pop(p, 60000ms);
    });
    std::thread b([&] {
        LoopbackPacket p;
        second = offline->pop(p, 60000ms);
    });
    // Either call may come before its thread has reached pop. The results are the same, as both
    // states last; the interrupted receiver must report interrupted even if the network is already
    // offline.
    interrupted->interrupt();
    net.setOnline(false);
    a.join();
    b.join();
    EXPECT_EQ(first, LoopbackNetwork::PopResult::interrupted);
    EXPECT_EQ(second, LoopbackNetwork::PopResult::offline);
    EXPECT_TRUE(net.sourceNames().empty());
    EXPECT_FALSE(net.openSender("S")) << "nothing is published while offline";
    net.setOnline(true);
    auto sender = net.openSender("S");
    ASSERT_TRUE(sender);
    sender->publish(videoPacket(1));
    LoopbackPacket p;
    EXPECT_EQ(offline->pop(p, 0ms), LoopbackNetwork::PopResult::packet) << "a receiver survives a restart";
    EXPECT_EQ(interrupted->pop(p, 0ms), LoopbackNetwork::PopResult::interrupted) << "an interrupt stays";
}
