#pragma once

// Sources of the recording and streaming benchmarks: a network input with a picture and
// sound, and camera-like pictures.

#include "core/Frame.h"
#include "model/FrameProvider.h"
#include "model/InputSource.h"
#include "sources/ArrivedFrameSource.h"
#include "sources/AudioBufferQueues.h"
#include "record/MovieWriter.h"
#include "sources/RecordableAudioSource.h"

#include <QFile>
#include <chrono>

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

namespace kalmo {

// A network source: a picture and sound. As the console's network inputs do, it keeps
// the pictures that arrive, with the moment each arrived, for a recording that takes
// them one by one (steady-clock seconds, the clock of the benchmarks' scheduler).
class BenchInput final : public InputSource, public FrameProvider, public RecordableAudioSource,
                         public ArrivedFrameSource {
public:
    explicit BenchInput(const QString& name) : InputSource(QUuid::createUuid(), name, true) {}
    InputKind kind() const override { return InputKind::ndi; }
    bool hasAudio() const override { return true; }
    FramePtr currentFrame() const override {
        std::lock_guard lock(mutex_);
        return frame_;
    }
    void show(FramePtr f) {
        std::lock_guard lock(mutex_);
        if (keepers_ > 0 && f) {
            if (arrived_.size() >= maxKeptFrames) arrived_.erase(arrived_.begin());
            arrived_.push_back(
                {f, std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count()});
        }
        frame_ = std::move(f);
    }
    void keepArrivedFrames(bool keep) override {
        std::lock_guard lock(mutex_);
        keepers_ = std::max(0, keepers_ + (keep ? 1 : -1));
        if (keepers_ == 0) arrived_.clear();
    }
    std::vector<Arrived> takeArrivedFrames() override {
        std::lock_guard lock(mutex_);
        return std::exchange(arrived_, {});
    }
    // Its pictures come from the benchmark's own pools.
    void keepPicturesReady(std::size_t) override {}
    AudioBufferPtr latestAudioBuffer() const override { return queues.latest(); }
    std::vector<AudioBufferPtr> drainAudioBuffers(AudioConsumer c) override { return queues.drain(c); }
    AudioBufferQueues queues;

private:
    mutable std::mutex mutex_;
    FramePtr frame_;
    int keepers_ = 0;
    std::vector<Arrived> arrived_;
};

// Camera-like pictures: a gradient with a moving bright box and a little grain.
inline std::vector<FramePtr> makeFrames(int count, int w, int h, unsigned seed) {
    std::vector<FramePtr> frames;
    for (int n = 0; n < count; ++n) {
        auto f = Frame::create(PixelFormat::BGRA, w, h);
        unsigned state = seed * 7919u + static_cast<unsigned>(n) * 104729u;
        const int boxX = (n * 37) % (w - 200), boxY = (n * 23) % (h - 200);
        for (int y = 0; y < h; ++y) {
            uint8_t* row = f->data() + static_cast<std::ptrdiff_t>(y) * f->stride();
            for (int x = 0; x < w; ++x) {
                state = state * 1103515245u + 12345u;
                const int grain = static_cast<int>((state >> 16) & 7) - 4;
                const bool box = x >= boxX && x < boxX + 200 && y >= boxY && y < boxY + 200;
                const int r = box ? 240 : x * 255 / w, g = box ? 230 : y * 255 / h, b = box ? 40 : 128 + (seed * 40) % 100;
                row[4 * x + 0] = static_cast<uint8_t>(std::clamp(b + grain, 0, 255));
                row[4 * x + 1] = static_cast<uint8_t>(std::clamp(g + grain, 0, 255));
                row[4 * x + 2] = static_cast<uint8_t>(std::clamp(r + grain, 0, 255));
                row[4 * x + 3] = 255;
            }
        }
        frames.push_back(std::move(f));
    }
    return frames;
}

// Pictures per second an opened writer takes `count` of `frames` (over and over), as
// fast as it goes, finishing included.
inline double writeAsFastAsItGoes(MovieWriter& writer, const std::vector<FramePtr>& frames, int count) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) writer.writeVideo(*frames[static_cast<std::size_t>(i) % frames.size()], i);
    writer.finish();
    return count / std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The frames one after another as raw BGRA, for the ffmpeg tool to read.
inline void writeRawFrames(const QString& path, const std::vector<FramePtr>& frames) {
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly)) return;
    for (const auto& f : frames)
        for (int y = 0; y < f->height(); ++y)
            out.write(reinterpret_cast<const char*>(f->data() + static_cast<std::ptrdiff_t>(y) * f->stride()),
                      f->width() * 4);
}

} // namespace kalmo
