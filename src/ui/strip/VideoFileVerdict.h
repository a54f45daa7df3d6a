#pragma once

#include <QObject>
#include <functional>
#include <memory>

namespace kalmo {

class MediaFileInput;
class Scheduler;

// Waits for a video file's player to find a picture or sound in its file, or to fail,
// before the file's input goes into the show: Add video and Replace Source both refuse
// a file that holds neither (a text file named like a video) instead of showing a silent
// tile. Main thread.
class VideoFileVerdict {
public:
    // Calls `decide(input)` once the player has looked into the file (at once when it
    // has): the input's failureReason() is empty when it plays. The input waits as a
    // child of `context` and is dropped, undecided, with it. `scheduler` (may be null)
    // lets the waiting input go in a later turn, never while its player is telling.
    static void whenKnown(std::shared_ptr<MediaFileInput> input, QObject* context, Scheduler* scheduler,
                          std::function<void(const std::shared_ptr<MediaFileInput>&)> decide);
};

} // namespace kalmo
