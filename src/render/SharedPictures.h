#pragma once

#include "core/Frame.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kalmo {

class Scheduler;
class SerialQueue;

// The pictures the live paths send (network outputs, the recording, the stream), each
// composed once and shared by every consumer that shows it. A consumer asks for a
// picture by what it shows (a key such as "program") and its size. The first ask
// composes it on the main thread and renders it on that picture's own render thread;
// every ask within half a frame period of that composition (the clocks of the live
// paths tick on one beat), and every ask while it renders, gets the same frame. So
// Program shown by two outputs, recorded and streamed at one size is composed and
// rendered once a period, not four times.
//
// What it guarantees: at most one render per picture (key and size) is in flight, so
// no queue of renders grows behind a slow one; distinct pictures render side by side;
// a picture is never older than half a frame period when it is shared, except that asks
// made while it renders are given it when it is done; every ask that is answered is
// answered exactly once. Deliveries run on the render thread: what a consumer does with
// them must be safe there (a picture made already comes back in the answer instead).
// Main thread for everything else.
class SharedPictures {
public:
    struct Picture {
        FramePtr frame;              // null when the render came to nothing
        double composedAt = 0;       // scheduler time of the composition
        std::uint64_t number = 0;    // renders of this key and size so far, this one's number
    };
    // Turns a composition into pixels, on the picture's render thread (it must not read
    // the mixer: the composition takes what it needs).
    using Rasterizer = std::function<FramePtr()>;
    // Composes on the main thread; an empty rasterizer when there is no picture now.
    using Compose = std::function<Rasterizer()>;
    using Deliver = std::function<void(const Picture&)>;

    enum class Answer {
        composed,  // composed now; delivered when rendered
        shared,    // made within the period: handed back in the answer, not delivered
        waiting,   // rendering: delivered when done
        nothing,   // the composition gave no picture: nothing is delivered
    };

    // The beat nearest scheduler time `now` for a consumer with frame period `period`
    // (the clocks tick on one beat).
    using BeatNearest = std::function<double(double now, double period)>;

    // A composition shows its sources as they stood at the beat nearest the moment it
    // runs, by `beatNearest`; without it, as they stand then.
    explicit SharedPictures(Scheduler& scheduler, BeatNearest beatNearest = {});
    // Runs the renders under way (their deliveries included), then ends their threads.
    ~SharedPictures();
    SharedPictures(const SharedPictures&) = delete;
    SharedPictures& operator=(const SharedPictures&) = delete;

    struct Ask {
        Answer answer = Answer::nothing;
        // When the picture this ask gets was composed (scheduler time).
        double composedAt = 0;
        // The picture, when it was made already (shared).
        std::optional<Picture> picture;
    };
    // Asks for `key` at width x height (the size is part of what is shared) by a
    // consumer that shows a picture every `framePeriod` seconds: a picture composed less
    // than half of that before is shared. `compose` runs (on the main thread, at once)
    // only when a new composition is due.
    Ask request(const std::string& key, int width, int height, double framePeriod, const Compose& compose,
                Deliver deliver);

    // Renders started so far (for tests and benchmarks).
    std::uint64_t renderCount() const;
    // Waits until every render started so far is done and delivered.
    void drain();

private:
    struct Entry {
        std::unique_ptr<SerialQueue> queue;
        bool inFlight = false;
        std::optional<Picture> last;
        double inFlightSince = 0;
        std::uint64_t renders = 0;
        std::vector<Deliver> waiting;
        double lastAsked = 0;
    };
    struct Shared {
        std::mutex mutex;
        std::map<std::string, Entry> entries;
        std::uint64_t renders = 0;
    };
    // Forgets pictures nobody has asked for in a while (their threads end).
    void forgetIdle(double now);

    Scheduler& scheduler_;
    BeatNearest beatNearest_;
    std::shared_ptr<Shared> shared_;
};

} // namespace kalmo
