#pragma once

#include "core/Frame.h"
#include "project/ProjectLimits.h"

#include <QString>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace kalmo {

class Scheduler;

// Makes the pictures of a recall ready on a few worker threads at once: each file is
// read, decoded and turned into the premultiplied BGRA frame its still input shows, so
// the main thread only builds the inputs. A file is known by its canonical path: it is
// read and decoded once however often, and under whatever spelling ("/x/a.png",
// "/x/./a.png", a link to it), it is named, and every spelling shares that one frame. A
// file that is no picture (or too large a one) gives a null frame.
//
// The frames of one loader stay within a memory budget. A picture that would take them
// beyond it stops the loading: the loader is then over budget, names that file, and
// gives no pictures at all.
class StillPictureLoader {
public:
    static constexpr int maxThreads = 4;
    // Path of a picture file, as given -> its frame (null when it is no picture).
    using Pictures = std::map<QString, FramePtr>;

    explicit StillPictureLoader(const std::vector<QString>& paths,
                                qint64 budgetBytes = projectlimits::maxStillPictureBytes);
    // Stops handing out files and waits for the ones being read.
    ~StillPictureLoader();
    StillPictureLoader(const StillPictureLoader&) = delete;
    StillPictureLoader& operator=(const StillPictureLoader&) = delete;

    // Reads on worker threads and returns at once. When the last file is ready, `ready`
    // is posted to the main thread through `scheduler` (also when there is nothing to
    // read); it is not posted once the loader is gone.
    void start(Scheduler& scheduler, std::function<void()> ready);
    bool isReady() const;
    // The pictures, once ready; empty before, and when over budget.
    Pictures takePictures();
    // Once ready: the file (as given) that did not fit in the budget; absent when all fit.
    std::optional<QString> overBudget() const;

    // Reads every file on worker threads and the calling thread, and returns when all
    // are ready. Worker threads are named "kalmo.project.p" (the first 15 bytes of
    // "kalmo.project.pictures"). `overBudget` (when given) receives the file that did
    // not fit; the pictures are then empty.
    static Pictures load(const std::vector<QString>& paths,
                         qint64 budgetBytes = projectlimits::maxStillPictureBytes,
                         std::optional<QString>* overBudget = nullptr);

private:
    struct Work;
    void spawn(std::size_t count, const std::function<void()>& whenDone);
    void join();

    std::shared_ptr<Work> work_;
    std::vector<std::thread> threads_;
};

} // namespace kalmo
