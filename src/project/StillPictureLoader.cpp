#include "project/StillPictureLoader.h"

#include "core/Scheduler.h"
#include "sources/StillImageInput.h"

#include <algorithm>
#include <pthread.h>

namespace kalmo {

struct StillPictureLoader::Work {
    std::vector<QString> paths;
    std::vector<FramePtr> frames;
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> left{0};
    std::atomic<bool> stopped{false};
    std::atomic<bool> ready{false};

    // Reads files until none is left to hand out; true when this call finished the last.
    bool readAll() {
        bool last = false;
        for (std::size_t i = next++; i < paths.size(); i = next++) {
            if (!stopped.load()) frames[i] = StillImageInput::makeFrame(StillImageInput::loadImage(paths[i]));
            if (--left == 0) last = true;
        }
        if (last) ready.store(true);
        return last;
    }
};

StillPictureLoader::StillPictureLoader(const std::vector<QString>& paths) : work_(std::make_shared<Work>()) {
    work_->paths = paths;
    std::sort(work_->paths.begin(), work_->paths.end());
    work_->paths.erase(std::unique(work_->paths.begin(), work_->paths.end()), work_->paths.end());
    work_->frames.resize(work_->paths.size());
    work_->left = work_->paths.size();
    if (work_->paths.empty()) work_->ready = true;
}

StillPictureLoader::~StillPictureLoader() {
    work_->stopped = true;
    join();
}

void StillPictureLoader::spawn(std::size_t count, const std::function<void()>& whenDone) {
    threads_.reserve(count);
    for (std::size_t t = 0; t < count; ++t)
        threads_.emplace_back([work = work_, whenDone] {
            pthread_setname_np(pthread_self(), "kalmo.project.p");
            if (work->readAll() && whenDone) whenDone();
        });
}

void StillPictureLoader::join() {
    for (std::thread& t : threads_)
        if (t.joinable()) t.join();
    threads_.clear();
}

void StillPictureLoader::start(Scheduler& scheduler, std::function<void()> ready) {
    const std::weak_ptr<Work> weak = work_;
    auto post = [&scheduler, weak, ready = std::move(ready)] {
        scheduler.post([weak, ready] {
            const auto work = weak.lock();
            if (work && !work->stopped.load() && ready) ready();
        });
    };
    if (work_->paths.empty()) {
        post();
        return;
    }
    spawn(std::min<std::size_t>(maxThreads, work_->paths.size()), post);
}

bool StillPictureLoader::isReady() const { return work_->ready.load(); }

StillPictureLoader::Pictures StillPictureLoader::takePictures() {
    Pictures out;
    if (!isReady()) return out;
    // Every file is read; the threads are at most returning.
    join();
    for (std::size_t i = 0; i < work_->paths.size(); ++i) out.emplace(work_->paths[i], std::move(work_->frames[i]));
    return out;
}

StillPictureLoader::Pictures StillPictureLoader::load(const std::vector<QString>& paths) {
    StillPictureLoader loader(paths);
    const std::size_t count = loader.work_->paths.size();
    loader.spawn(std::min<std::size_t>(maxThreads, count) - (count == 0 ? 0 : 1), {});
    // The calling thread reads too, instead of only waiting.
    loader.work_->readAll();
    loader.join();
    return loader.takePictures();
}

} // namespace kalmo
