#pragma once

#include "platform/LoopbackBytes.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kalmo {

// One unit carried from a sender to its receivers. The payload is shared read-only
// between every receiver that gets the packet.
struct LoopbackPacket {
    enum class Kind { video, audio };

    Kind kind = Kind::video;
    std::uint32_t fourCC = 0;
    // Video: picture size, row stride in bytes, exact frame rate, key-frame flag of a
    // compressed packet.
    int width = 0;
    int height = 0;
    int lineStride = 0;
    int frameRateN = 0;
    int frameRateD = 0;
    float aspectRatio = 0.0f;
    bool keyFrame = false;
    // Audio: planar 32-bit float, one plane every channelStrideBytes.
    int sampleRate = 0;
    int channelCount = 0;
    int samplesPerChannel = 0;
    int channelStrideBytes = 0;
    std::int64_t timecode = 0;
    std::int64_t timestamp = 0;
    std::shared_ptr<const LoopbackBytes> payload;

    std::size_t payloadSize() const { return payload ? payload->size() : 0; }
    const std::byte* payloadData() const { return payload ? payload->data() : nullptr; }
};

// An in-process network for one protocol: senders publish under a full name, finders
// list the names, receivers connect to a name (before or after its sender exists) and
// pull what the sender publishes from a bounded queue of their own. Receivers report
// tally and a wanted quality back to the sender they are connected to.
// Every member is thread-safe.
class LoopbackNetwork {
public:
    struct Tally {
        bool onProgram = false;
        bool onPreview = false;
        bool operator==(const Tally&) const = default;
    };

    enum class PopResult { packet, timedOut, interrupted, offline };

    class Sender;
    class Receiver;

    LoopbackNetwork();
    ~LoopbackNetwork();
    LoopbackNetwork(const LoopbackNetwork&) = delete;
    LoopbackNetwork& operator=(const LoopbackNetwork&) = delete;

    // A sender published under `fullName`; null while offline, for an empty or too long
    // name, or when the name is already published.
    std::shared_ptr<Sender> openSender(const std::string& fullName);
    // A receiver for `sourceName`; it gets packets while a sender of that name exists.
    // Null while offline or for an empty or too long name.
    std::shared_ptr<Receiver> openReceiver(const std::string& sourceName, bool wantsVideo,
                                           bool wantsAudio);
    // The names published now, oldest first; empty while offline.
    std::vector<std::string> sourceNames() const;

    // Offline: nothing is published or received, waiting receivers return at once.
    void setOnline(bool online);
    bool isOnline() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

class LoopbackNetwork::Sender {
public:
    ~Sender();
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;

    const std::string& name() const { return name_; }
    // Hands the packet to every connected receiver that wants its kind.
    void publish(const LoopbackPacket& packet);
    // The tally of every connected receiver, combined.
    Tally tally() const;
    // The highest quality that a connected receiver asks for (0 when none asks).
    std::uint32_t suggestedQuality() const;
    int connectionCount() const;
    // True once a receiver has connected since the last key frame went out.
    bool keyFrameRequired() const;
    void clearKeyFrameRequest();

private:
    friend class LoopbackNetwork;
    Sender(std::shared_ptr<State> state, std::string name);

    std::shared_ptr<State> state_;
    std::string name_;
    bool keyFrameRequired_ = false;  // guarded by the network's lock
};

class LoopbackNetwork::Receiver {
public:
    ~Receiver();
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;

    const std::string& sourceName() const { return sourceName_; }
    // Waits up to `timeout` for the oldest queued packet.
    PopResult pop(LoopbackPacket& out, std::chrono::milliseconds timeout);
    // Makes a waiting pop, and every later one, return `interrupted` at once.
    void interrupt();
    void setTally(Tally tally);
    void setQuality(std::uint32_t quality);
    bool isConnected() const;

private:
    friend class LoopbackNetwork;
    friend struct LoopbackNetwork::State;
    Receiver(std::shared_ptr<State> state, std::string sourceName, bool wantsVideo,
             bool wantsAudio);
    void push(const LoopbackPacket& packet);
    void wake();

    std::shared_ptr<State> state_;
    std::string sourceName_;
    bool wantsVideo_;
    bool wantsAudio_;
    // Guarded by the network's lock.
    Tally tally_;
    std::uint32_t quality_ = 0;
    // Guarded by mutex_.
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    struct Queued {
        std::uint64_t order;
        LoopbackPacket packet;
    };
    std::deque<Queued> video_;
    std::deque<Queued> audio_;
    std::uint64_t nextOrder_ = 0;
    bool interrupted_ = false;
};

} // namespace kalmo
