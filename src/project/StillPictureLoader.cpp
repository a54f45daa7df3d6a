#include "project/StillPictureLoader.h"

#include "core/Scheduler.h"
#include "sources/StillImageInput.h"

#include <QFileInfo>
#include <QImageReader>
#include <algorithm>
#include <mutex>
#include <pthread.h>

namespace kalmo {

struct StillPictureLoader::Work {
    // The spellings given, each once, and the file each names.
    std::vector<QString> paths;
    std::vector<std::size_t> fileOf;
    // One entry per file: its first spelling, and its frame.
    std::vector<QString> files;
    std::vector<FramePtr> frames;
    // What each file's picture takes by its header, in bytes.
    std::vector<qint64> expected;
    qint64 budget = 0;

    std::once_flag sorted;
    std::atomic<qint64> used{0};
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> left{0};
    // No more files are read: the loader is gone, or the budget is spent.
    std::atomic<bool> stopped{false};
    std::atomic<bool> abandoned{false};
    std::atomic<bool> ready{false};
    mutable std::mutex overMutex;
    std::optional<QString> over;

    // Finds which spellings name the same file, and what each file's picture will take
    // by its header; when that is already beyond the budget, nothing is decoded. It
    // touches the disk, so it runs on the first worker rather than where the loader is made.
    void sortOutFiles() {
        std::map<QString, std::size_t> byCanonical;
        fileOf.resize(paths.size());
        for (std::size_t i = 0; i < paths.size(); ++i) {
            QString canonical = QFileInfo(paths[i]).canonicalFilePath();
            // A file that is not there keeps its own spelling (and gives no picture).
            if (canonical.isEmpty()) canonical = paths[i];
            const auto [it, added] = byCanonical.try_emplace(canonical, files.size());
            if (added) files.push_back(paths[i]);
            fileOf[i] = it->second;
        }
        frames.resize(files.size());
        expected.resize(files.size());
        left = files.size();
        for (std::size_t i = 0; i < files.size() && !stopped.load(); ++i) {
            // A picture too large to show is not decoded at all (its still is missing), so
            // it takes nothing.
            const QSize announced = QImageReader(files[i]).size();
            const bool decoded =
                announced.isValid() && StillImageInput::sizeAllowed(announced.width(), announced.height());
            expected[i] = decoded ? qint64(announced.width()) * announced.height() * 4 : 0;
            take(expected[i], files[i]);
        }
    }

    // Takes `bytes` of the budget; false (and the loading stopped) when they do not fit.
    bool take(qint64 bytes, const QString& file) {
        if (used.fetch_add(bytes) + bytes <= budget) return true;
        std::lock_guard lock(overMutex);
        if (!over) over = file;
        stopped = true;
        return false;
    }

    void readOne(std::size_t i) {
        FramePtr frame = StillImageInput::makeFrame(StillImageInput::loadImage(files[i]));
        // A picture whose header did not tell its size (or told less) is counted now.
        const qint64 actual = frame ? qint64(frame->width()) * frame->height() * 4 : 0;
        if (actual > expected[i] && !take(actual - expected[i], files[i])) return;
        frames[i] = std::move(frame);
    }

    // Reads files until none is left to hand out; true when this call finished the last.
    bool readAll() {
        std::call_once(sorted, [this] { sortOutFiles(); });
        bool last = false;
        for (std::size_t i = next++; i < files.size(); i = next++) {
            if (!stopped.load()) readOne(i);
            if (--left == 0) last = true;
        }
        if (last) ready.store(true);
        return last;
    }
};

StillPictureLoader::StillPictureLoader(const std::vector<QString>& paths, qint64 budgetBytes)
    : work_(std::make_shared<Work>()) {
    work_->paths = paths;
    std::sort(work_->paths.begin(), work_->paths.end());
    work_->paths.erase(std::unique(work_->paths.begin(), work_->paths.end()), work_->paths.end());
    work_->budget = budgetBytes;
    if (work_->paths.empty()) work_->ready = true;
}

StillPictureLoader::~StillPictureLoader() {
    work_->abandoned = true;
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
            if (work && !work->abandoned.load() && ready) ready();
        });
    };
    if (work_->paths.empty()) {
        post();
        return;
    }
    spawn(std::min<std::size_t>(maxThreads, work_->paths.size()), post);
}

bool StillPictureLoader::isReady() const { return work_->ready.load(); }

std::optional<QString> StillPictureLoader::overBudget() const {
    if (!isReady()) return std::nullopt;
    std::lock_guard lock(work_->overMutex);
    return work_->over;
}

StillPictureLoader::Pictures StillPictureLoader::takePictures() {
    Pictures out;
    if (!isReady()) return out;
    // Every file is read; the threads are at most returning.
    join();
    if (overBudget()) {
        work_->frames.clear();
        return out;
    }
    for (std::size_t i = 0; i < work_->paths.size(); ++i) out.emplace(work_->paths[i], work_->frames[work_->fileOf[i]]);
    work_->frames.clear();
    return out;
}

StillPictureLoader::Pictures StillPictureLoader::load(const std::vector<QString>& paths, qint64 budgetBytes,
                                                      std::optional<QString>* overBudget) {
    StillPictureLoader loader(paths, budgetBytes);
    const std::size_t count = loader.work_->paths.size();
    loader.spawn(std::min<std::size_t>(maxThreads, count) - (count == 0 ? 0 : 1), {});
    // The calling thread reads too, instead of only waiting.
    loader.work_->readAll();
    loader.join();
    if (overBudget) *overBudget = loader.overBudget();
    return loader.takePictures();
}

} // namespace kalmo
