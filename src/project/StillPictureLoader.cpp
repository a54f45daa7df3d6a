#include "project/StillPictureLoader.h"

#include "core/Scheduler.h"
#include "sources/MediaFileCheck.h"
#include "sources/StillImageInput.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImageReader>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kalmo {

namespace {

// What a picture file's header says, read through the gate every media file passes: its
// start is read into memory (by plain reads, as a still reads its file) and looked at there.
struct Header {
    bool opened = false;
    qint64 fileBytes = 0;
    QSize size;
    int bytesPerPixel = 4;
};

constexpr qint64 headerBytes = qint64(1) << 20;

Header readHeader(const QString& path) {
    const MediaFileCheck::Opened opened = MediaFileCheck::open(path);
    if (opened.fd < 0) return {};
    struct stat st {};
    const bool sized = ::fstat(opened.fd, &st) == 0;
    QByteArray start = StillImageInput::readFile(opened.fd, headerBytes);
    ::close(opened.fd);
    if (!sized || st.st_size > StillImageInput::maxFileBytes) return {};
    QBuffer buffer(&start);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    Header h;
    h.opened = true;
    h.fileBytes = st.st_size;
    h.size = reader.size();
    const QImage::Format format = reader.imageFormat();
    if (format != QImage::Format_Invalid)
        h.bytesPerPixel = std::max(1, int(QImage::toPixelFormat(format).bitsPerPixel() / 8));
    return h;
}

} // namespace

struct StillPictureLoader::Work {
    enum class Plan { decode, unannounced, skip, over };

    // The spellings given, each once in the order given, and the file each names.
    std::vector<QString> paths;
    std::vector<std::size_t> fileOf;
    // One entry per file: its first spelling, what is done with it and its frame.
    std::vector<QString> files;
    std::vector<Plan> plans;
    std::vector<FramePtr> frames;
    // A kept picture's frame, and what decoding it takes beside the frame, in bytes.
    std::vector<qint64> frameBytes;
    std::vector<qint64> decodeBytes;
    qint64 budget = 0;

    std::once_flag sorted;
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> left{0};
    std::atomic<bool> ready{false};

    std::mutex mutex;
    std::condition_variable roomFreed;
    // The frames kept, the most one decode takes beside its frame, and what the decodes
    // under way take now.
    qint64 kept = 0;
    qint64 largestDecode = 0;
    qint64 decoding = 0;
    // The loader is gone: no more files are read and nothing is posted.
    bool abandoned = false;
    std::function<void()> whenReady;

    bool isAbandoned() {
        std::lock_guard lock(mutex);
        return abandoned;
    }

    // Finds which spellings name the same file and, in the order given, which pictures
    // the budget keeps by what their headers announce. It touches the disk, so it runs
    // on the first worker rather than where the loader is made.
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
        plans.assign(files.size(), Plan::skip);
        frameBytes.assign(files.size(), 0);
        decodeBytes.assign(files.size(), 0);
        left = files.size();
        for (std::size_t i = 0; i < files.size(); ++i) {
            if (isAbandoned()) break;
            const Header h = readHeader(files[i]);
            // Not a file that may be read, or a picture too large to show: no picture,
            // and it takes nothing.
            if (!h.opened) continue;
            if (!h.size.isValid()) {
                plans[i] = Plan::unannounced;
                continue;
            }
            if (!StillImageInput::sizeAllowed(h.size.width(), h.size.height())) continue;
            const qint64 pixels = qint64(h.size.width()) * h.size.height();
            frameBytes[i] = pixels * 4;
            // The file's bytes, the decoded picture, and where it is not already 32 bits a
            // pixel, its conversion before it is copied into the frame.
            decodeBytes[i] = h.fileBytes + pixels * h.bytesPerPixel + (h.bytesPerPixel != 4 ? frameBytes[i] : 0);
            std::lock_guard lock(mutex);
            if (kept + frameBytes[i] + std::max(largestDecode, decodeBytes[i]) <= budget) {
                kept += frameBytes[i];
                largestDecode = std::max(largestDecode, decodeBytes[i]);
                plans[i] = Plan::decode;
            } else {
                plans[i] = Plan::over;
            }
        }
    }

    // Waits for room to decode file `i` beside the frames kept; false when the loader
    // is gone meanwhile. One decode alone always has room.
    bool startDecode(std::size_t i) {
        std::unique_lock lock(mutex);
        roomFreed.wait(lock, [&] {
            return abandoned || decoding == 0 || kept + decoding + decodeBytes[i] <= budget;
        });
        if (abandoned) return false;
        decoding += decodeBytes[i];
        return true;
    }

    void endDecode(std::size_t i) {
        {
            std::lock_guard lock(mutex);
            decoding -= decodeBytes[i];
        }
        roomFreed.notify_all();
    }

    void readOne(std::size_t i) {
        if (plans[i] != Plan::decode && plans[i] != Plan::unannounced) return;
        if (plans[i] == Plan::decode && !startDecode(i)) return;
        FramePtr frame = StillImageInput::makeFrame(StillImageInput::loadImage(files[i]));
        if (plans[i] == Plan::decode) endDecode(i);
        const qint64 actual = frame ? qint64(frame->width()) * frame->height() * 4 : 0;
        std::lock_guard lock(mutex);
        if (plans[i] == Plan::decode) {
            // A header that announced less than the file holds does not take more.
            if (actual > frameBytes[i]) {
                plans[i] = Plan::over;
                return;
            }
        } else if (actual > 0) {
            // A picture whose header told no size is counted once it is decoded.
            if (kept + actual + largestDecode > budget) {
                plans[i] = Plan::over;
                return;
            }
            kept += actual;
        }
        frames[i] = std::move(frame);
    }

    // Reads files until none is left to hand out; true when this call finished the last.
    bool readAll() {
        std::call_once(sorted, [this] { sortOutFiles(); });
        bool last = false;
        for (std::size_t i = next++; i < files.size(); i = next++) {
            if (!isAbandoned()) readOne(i);
            if (--left == 0) last = true;
        }
        if (files.empty()) last = true;
        if (last) ready.store(true);
        return last;
    }

    void announceReady() {
        std::lock_guard lock(mutex);
        if (!abandoned && whenReady) whenReady();
    }
};

StillPictureLoader::StillPictureLoader(const std::vector<QString>& paths, qint64 budgetBytes)
    : work_(std::make_shared<Work>()) {
    std::set<QString> seen;
    for (const QString& p : paths)
        if (seen.insert(p).second) work_->paths.push_back(p);
    work_->budget = budgetBytes;
    if (work_->paths.empty()) work_->ready = true;
}

StillPictureLoader::~StillPictureLoader() {
    {
        std::lock_guard lock(work_->mutex);
        work_->abandoned = true;
    }
    work_->roomFreed.notify_all();
    // A worker may be held by storage that does not answer: it finishes, or not, on its
    // own, keeping what it works on.
    if (isReady()) {
        join();
        return;
    }
    for (std::thread& t : threads_)
        if (t.joinable()) t.detach();
    threads_.clear();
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
    {
        std::lock_guard lock(work_->mutex);
        // Posted under the work's lock while the loader is there, so the scheduler is.
        work_->whenReady = [&scheduler, weak, ready = std::move(ready)] {
            scheduler.post([weak, ready] {
                const auto work = weak.lock();
                if (work && !work->isAbandoned() && ready) ready();
            });
        };
    }
    if (work_->paths.empty()) {
        work_->announceReady();
        return;
    }
    spawn(std::min<std::size_t>(maxThreads, work_->paths.size()), [work = work_.get()] { work->announceReady(); });
}

bool StillPictureLoader::isReady() const { return work_->ready.load(); }

std::set<QString> StillPictureLoader::overBudget() const {
    std::set<QString> out;
    if (!isReady()) return out;
    std::lock_guard lock(work_->mutex);
    for (std::size_t i = 0; i < work_->paths.size() && i < work_->fileOf.size(); ++i)
        if (work_->plans[work_->fileOf[i]] == Work::Plan::over) out.insert(work_->paths[i]);
    return out;
}

StillPictureLoader::Pictures StillPictureLoader::takePictures() {
    Pictures out;
    if (!isReady()) return out;
    // Every file is read; the threads are at most returning.
    join();
    for (std::size_t i = 0; i < work_->paths.size() && i < work_->fileOf.size(); ++i)
        out.emplace(work_->paths[i], work_->frames[work_->fileOf[i]]);
    work_->frames.clear();
    return out;
}

StillPictureLoader::Pictures StillPictureLoader::load(const std::vector<QString>& paths, qint64 budgetBytes,
                                                      std::set<QString>* overBudget) {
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
