#include "render/SharedPictures.h"

#include "core/CompositionMoment.h"
#include "core/Scheduler.h"
#include "core/SerialQueue.h"

namespace kalmo {

namespace {
// A picture nobody asked for in this long lets its render thread go.
constexpr double idleSeconds = 5.0;
// How long after its composition a picture is shared, in the asker's frame periods.
constexpr double sharedForPeriods = 0.5;
} // namespace

SharedPictures::SharedPictures(Scheduler& scheduler, BeatNearest beatNearest)
    : scheduler_(scheduler), beatNearest_(std::move(beatNearest)), shared_(std::make_shared<Shared>()) {}

SharedPictures::~SharedPictures() {
    std::map<std::string, Entry> entries;
    {
        std::lock_guard lock(shared_->mutex);
        entries.swap(shared_->entries);
    }
    // Each queue runs its render (and delivery) and joins, outside the lock.
    entries.clear();
}

SharedPictures::Ask SharedPictures::request(const std::string& key, int width, int height, double framePeriod,
                                            const Compose& compose, Deliver deliver) {
    const double now = scheduler_.now();
    const std::string name = key + "@" + std::to_string(width) + "x" + std::to_string(height);
    std::optional<Picture> ready;
    {
        std::lock_guard lock(shared_->mutex);
        Entry& entry = shared_->entries[name];
        entry.lastAsked = now;
        if (entry.inFlight) {
            entry.waiting.push_back(std::move(deliver));
            return {Answer::waiting, entry.inFlightSince, std::nullopt};
        }
        // The clocks tick on one beat, so every ask of a beat comes within a few
        // milliseconds of its first. Shared for half a period: a composition the main
        // thread took up late still serves its own beat, not the next one as well (that
        // beat would show it again, and the pictures after it would skip a period).
        if (entry.last && now - entry.last->composedAt < sharedForPeriods * framePeriod) ready = entry.last;
    }
    if (ready) return {Answer::shared, ready->composedAt, ready};
    Rasterizer rasterize;
    {
        // The main thread may take a tick up late: the picture still shows its beat.
        const CompositionMoment moment(beatNearest_ ? beatNearest_(now, framePeriod) : now);
        rasterize = compose();
    }
    if (!rasterize) return {Answer::nothing, now, std::nullopt};
    SerialQueue* queue = nullptr;
    std::uint64_t number = 0;
    {
        std::lock_guard lock(shared_->mutex);
        Entry& entry = shared_->entries[name];
        entry.inFlight = true;
        entry.inFlightSince = now;
        entry.waiting.push_back(std::move(deliver));
        number = ++entry.renders;
        ++shared_->renders;
        if (!entry.queue) entry.queue = std::make_unique<SerialQueue>("kalmo.picture", true);
        queue = entry.queue.get();
    }
    queue->async([shared = shared_, name, rasterize = std::move(rasterize), now, number] {
        Picture picture{rasterize(), now, number};
        std::vector<Deliver> waiting;
        {
            std::lock_guard lock(shared->mutex);
            const auto it = shared->entries.find(name);
            if (it != shared->entries.end()) {
                Entry& entry = it->second;
                entry.inFlight = false;
                if (picture.frame) entry.last = picture;
                waiting.swap(entry.waiting);
            }
        }
        for (const Deliver& d : waiting) d(picture);
    });
    forgetIdle(now);
    return {Answer::composed, now, std::nullopt};
}

void SharedPictures::forgetIdle(double now) {
    std::vector<std::unique_ptr<SerialQueue>> idle;
    {
        std::lock_guard lock(shared_->mutex);
        for (auto it = shared_->entries.begin(); it != shared_->entries.end();) {
            if (!it->second.inFlight && now - it->second.lastAsked > idleSeconds) {
                idle.push_back(std::move(it->second.queue));
                it = shared_->entries.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Their threads are idle: joining them is quick.
}

std::uint64_t SharedPictures::renderCount() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->renders;
}

void SharedPictures::drain() {
    std::vector<SerialQueue*> queues;
    {
        std::lock_guard lock(shared_->mutex);
        for (auto& [name, entry] : shared_->entries)
            if (entry.queue) queues.push_back(entry.queue.get());
    }
    for (SerialQueue* q : queues) q->drain();
}

} // namespace kalmo
