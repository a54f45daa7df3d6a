/*
 * Matches senders and receivers by name inside one process, through a State that all of them hold
 * by shared pointer. The State lists them by raw pointer, so the destructors take each one off its
 * list. A publish walks the receivers under the network's lock and puts a copy of the packet into
 * the queue of each match; a pop, usually on another thread, takes it out under that receiver's
 * own lock. Where both locks are needed the network's comes first, and pop does not take it at
 * all.
 */
#include "platform/LoopbackNetwork.h"

#include "platform/NetworkLimits.h"

#include <algorithm>
#include <atomic>

namespace kalmo {

struct LoopbackNetwork::State {
    mutable std::mutex mutex;
    // Atomic because pop and isOnline read it without `mutex`; it is written under `mutex`, so a
    // publish sees one value throughout.
    std::atomic<bool> online{true};
    std::vector<Sender*> senders;      // in publishing order
    std::vector<Receiver*> receivers;

    // The caller holds `mutex`, and the pointer is good only while it does: the sender's
    // destructor needs the same lock.
    Sender* senderNamed(const std::string& name) const {
        for (Sender* s : senders)
            if (s->name_ == name) return s;
        return nullptr;
    }
};

namespace {
bool acceptableName(const std::string& name) {
    // The limit counts bytes, not characters: 255 pass, 256 are refused.
    return !name.empty() && name.size() <= NetworkLimits::maxNameBytes;
}
} // namespace

LoopbackNetwork::LoopbackNetwork() : state_(std::make_shared<State>()) {}

// Only the network's own share of the State goes; senders and receivers still open keep it alive
// and can go on exchanging packets.
LoopbackNetwork::~LoopbackNetwork() = default;

std::shared_ptr<LoopbackNetwork::Sender> LoopbackNetwork::openSender(const std::string& fullName) {
    if (!acceptableName(fullName)) return nullptr;
    std::lock_guard lock(state_->mutex);
    // The lookup and the push_back below share one lock, so two threads cannot both publish the
    // same name.
    if (!state_->online.load() || state_->senderNamed(fullName)) return nullptr;
    std::shared_ptr<Sender> sender(new Sender(state_, fullName));
    // Receivers may have been waiting for this name; the new sender then starts with a key frame
    // already asked for.
    for (Receiver* r : state_->receivers)
        if (r->sourceName_ == fullName) sender->keyFrameRequired_ = true;
    state_->senders.push_back(sender.get());
    return sender;
}

std::shared_ptr<LoopbackNetwork::Receiver> LoopbackNetwork::openReceiver(
    const std::string& sourceName, bool wantsVideo, bool wantsAudio) {
    if (!acceptableName(sourceName)) return nullptr;
    std::lock_guard lock(state_->mutex);
    if (!state_->online.load()) return nullptr;
    std::shared_ptr<Receiver> receiver(new Receiver(state_, sourceName, wantsVideo, wantsAudio));
    // A receiver that joins a running stream has none of the earlier pictures, so the sender is
    // asked for a key frame.
    if (Sender* s = state_->senderNamed(sourceName)) s->keyFrameRequired_ = true;
    state_->receivers.push_back(receiver.get());
    return receiver;
}

std::vector<std::string> LoopbackNetwork::sourceNames() const {
    std::lock_guard lock(state_->mutex);
    std::vector<std::string> names;
    if (!state_->online.load()) return names;
    names.reserve(state_->senders.size());
    for (const Sender* s : state_->senders) names.push_back(s->name_);
    return names;
}

void LoopbackNetwork::setOnline(bool online) {
    std::lock_guard lock(state_->mutex);
    state_->online.store(online);
    // Coming back online needs no wake, since pop does not wait while offline. The flag is stored
    // first, so a woken pop reads the new value.
    if (!online)
        for (Receiver* r : state_->receivers) r->wake();
}

bool LoopbackNetwork::isOnline() const { return state_->online.load(); }

// --- Sender ---

LoopbackNetwork::Sender::Sender(std::shared_ptr<State> state, std::string name)
    : state_(std::move(state)), name_(std::move(name)) {}

LoopbackNetwork::Sender::~Sender() {
    // Waits for a publish or lookup under way, so none of them is left with a pointer to a
    // destroyed object.
    std::lock_guard lock(state_->mutex);
    auto& list = state_->senders;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

void LoopbackNetwork::Sender::publish(const LoopbackPacket& packet) {
    std::lock_guard lock(state_->mutex);
    if (!state_->online.load()) return;
    for (Receiver* r : state_->receivers) {
        if (r->sourceName_ != name_) continue;
        // Matching by name alone is not enough: a receiver opened for sound only still counts as a
        // connection but gets no video.
        const bool wanted =
            packet.kind == LoopbackPacket::Kind::video ? r->wantsVideo_ : r->wantsAudio_;
        if (wanted) r->push(packet);
    }
}

LoopbackNetwork::Tally LoopbackNetwork::Sender::tally() const {
    std::lock_guard lock(state_->mutex);
    Tally combined;
    for (const Receiver* r : state_->receivers) {
        if (r->sourceName_ != name_) continue;
        // Each flag is set if at least one receiver sets it: one on program and another on preview
        // give both.
        combined.onProgram = combined.onProgram || r->tally_.onProgram;
        combined.onPreview = combined.onPreview || r->tally_.onPreview;
    }
    return combined;
}

std::uint32_t LoopbackNetwork::Sender::suggestedQuality() const {
    std::lock_guard lock(state_->mutex);
    std::uint32_t quality = 0;
    for (const Receiver* r : state_->receivers)
        if (r->sourceName_ == name_) quality = std::max(quality, r->quality_);
    return quality;
}

int LoopbackNetwork::Sender::connectionCount() const {
    std::lock_guard lock(state_->mutex);
    return static_cast<int>(std::count_if(state_->receivers.begin(), state_->receivers.end(),
                                          [&](const Receiver* r) { return r->sourceName_ == name_; }));
}

bool LoopbackNetwork::Sender::keyFrameRequired() const {
    std::lock_guard lock(state_->mutex);
    return keyFrameRequired_;
}

void LoopbackNetwork::Sender::clearKeyFrameRequest() {
    std::lock_guard lock(state_->mutex);
    keyFrameRequired_ = false;
}

// --- Receiver ---

LoopbackNetwork::Receiver::Receiver(std::shared_ptr<State> state, std::string sourceName,
                                    bool wantsVideo, bool wantsAudio)
    : state_(std::move(state)),
      sourceName_(std::move(sourceName)),
      wantsVideo_(wantsVideo),
      wantsAudio_(wantsAudio) {}

LoopbackNetwork::Receiver::~Receiver() {
    std::lock_guard lock(state_->mutex);
    auto& list = state_->receivers;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

// Called by publish with the network's lock held; the reader is kept out by mutex_ alone. Copying
// the packet copies the pointer to its payload, not the bytes.
void LoopbackNetwork::Receiver::push(const LoopbackPacket& packet) {
    {
        std::lock_guard lock(mutex_);
        const bool video = packet.kind == LoopbackPacket::Kind::video;
        // Each kind has its own queue and limit, so a backlog of sound cannot push pictures out.
        auto& queue = video ? video_ : audio_;
        const std::size_t limit =
            video ? NetworkLimits::maxQueuedVideo : NetworkLimits::maxQueuedAudio;
        while (queue.size() >= limit) queue.pop_front();  // a slow reader loses the oldest
        // Both queues draw on one counter, which lets pop restore the order of arrival across
        // them.
        queue.push_back({nextOrder_++, packet});
    }
    cv_.notify_all();
}

// The empty locked block closes a gap: a pop that has read the old online flag but is not yet
// waiting still holds mutex_, so the notification cannot come before its wait and be lost.
void LoopbackNetwork::Receiver::wake() {
    { std::lock_guard lock(mutex_); }
    cv_.notify_all();
}

LoopbackNetwork::PopResult LoopbackNetwork::Receiver::pop(LoopbackPacket& out,
                                                          std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // Fixed once, so wakeups that bring nothing do not lengthen the wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // These two checks come before the queues, so packets still queued are held back once the
        // receiver is interrupted or the network is offline.
        if (interrupted_) return PopResult::interrupted;
        if (!state_->online.load()) return PopResult::offline;
        if (!video_.empty() || !audio_.empty()) {
            // The lower number arrived first: with video 5 and audio 3 at the fronts, the audio
            // goes out. Gaps left by dropped packets do not matter.
            const bool takeVideo =
                audio_.empty() || (!video_.empty() && video_.front().order < audio_.front().order);
            auto& queue = takeVideo ? video_ : audio_;
            out = std::move(queue.front().packet);
            queue.pop_front();
            return PopResult::packet;
        }
        // A timeout counts only if nothing else happened meanwhile; a packet that came in at the
        // deadline is picked up by another turn of the loop.
        if (cv_.wait_until(lock, deadline) == std::cv_status::timeout &&
            video_.empty() && audio_.empty() && !interrupted_ && state_->online.load())
            return PopResult::timedOut;
    }
}

void LoopbackNetwork::Receiver::interrupt() {
    {
        std::lock_guard lock(mutex_);
        // Set under mutex_ so that a pop about to wait cannot miss it; nothing sets it back.
        interrupted_ = true;
    }
    cv_.notify_all();
}

void LoopbackNetwork::Receiver::setTally(Tally tally) {
    // The network's lock, not mutex_, because the sender reads this value while walking the
    // receivers.
    std::lock_guard lock(state_->mutex);
    tally_ = tally;
}

void LoopbackNetwork::Receiver::setQuality(std::uint32_t quality) {
    std::lock_guard lock(state_->mutex);
    quality_ = quality;
}

bool LoopbackNetwork::Receiver::isConnected() const {
    std::lock_guard lock(state_->mutex);
    return state_->online.load() && state_->senderNamed(sourceName_) != nullptr;
}

} // namespace kalmo
