#pragma once

#include "core/Frame.h"
#include "project/ProjectLimits.h"

#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace kalmo {

class Scheduler;

// Makes the pictures of a recall ready on a few worker threads at once: each file is
// read, decoded and turned into the premultiplied BGRA frame its still input shows, so
// the main thread only builds the inputs. A file is known by its canonical path: it is
// read and decoded once however often, and under whatever spelling ("/x/a.png",
// "/x/./a.png", a link to it), it is named, and every spelling shares that one frame. A
// file that is no picture (or too large a one) gives a null frame. Every file passes
// MediaFileCheck before it is read.
//
// The memory the loading takes stays within a budget: the frames kept, and while a
// picture is decoded, the decoded picture itself beside its frame. Files are taken in
// the order given (the first spelling of each counts), by the size their header
// announces: a picture that does not fit is left out (over budget) and the next one is
// tried, so the pictures of a show that needs more than the budget come in as far as it
// goes. Large pictures wait for each other rather than be decoded together beyond it.
//
// A loader that is let go before it is ready neither waits for its workers (a file on
// storage that does not answer may hold one for good) nor hears from them again.
class StillPictureLoader {
public:
    static constexpr int maxThreads = 4;
    // Path of a picture file, as given -> its frame (null when it is no picture, or over
    // budget).
    using Pictures = std::map<QString, FramePtr>;

    explicit StillPictureLoader(const std::vector<QString>& paths,
                                qint64 budgetBytes = projectlimits::maxStillPictureBytes);
    // Stops handing out files; waits for its workers only when they are done.
    ~StillPictureLoader();
    StillPictureLoader(const StillPictureLoader&) = delete;
    StillPictureLoader& operator=(const StillPictureLoader&) = delete;

    // Reads on worker threads and returns at once. When the last file is ready, `ready`
    // is posted to the main thread through `scheduler` (also when there is nothing to
    // read); it is not posted once the loader is gone.
    void start(Scheduler& scheduler, std::function<void()> ready);
    bool isReady() const;
    // The pictures, once ready; empty before.
    Pictures takePictures();
    // Once ready: the files (as given) left out because they did not fit in the budget.
    std::set<QString> overBudget() const;

    // Reads every file on worker threads and the calling thread, and returns when all
    // are ready. Worker threads are named "kalmo.project.p" (the first 15 bytes of
    // "kalmo.project.pictures"). `overBudget` (when given) receives the files left out.
    static Pictures load(const std::vector<QString>& paths,
                         qint64 budgetBytes = projectlimits::maxStillPictureBytes,
                         std::set<QString>* overBudget = nullptr);

private:
    struct Work;
    void spawn(std::size_t count, const std::function<void()>& whenDone);
    void join();

    std::shared_ptr<Work> work_;
    std::vector<std::thread> threads_;
};

} // namespace kalmo
