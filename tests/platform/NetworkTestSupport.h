#pragma once

#include "core/AudioBuffer.h"
#include "core/Frame.h"
#include "platform/ndi/Library.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <cstdint>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

namespace kalmo::test {

using namespace std::chrono_literals;

// Keeps the NDI layer initialised for one test.
struct NdiSession {
    NdiSession() { ndi::initialize(); }
    ~NdiSession() { ndi::destroy(); }
};

// What a receiver's callbacks delivered, with the thread they ran on.
class Received {
public:
    std::function<void(FramePtr)> frameCallback() {
        return [this](FramePtr f) {
            std::lock_guard lock(mutex_);
            frames.push_back(std::move(f));
            threadNames.push_back(currentThreadName());
            cv_.notify_all();
        };
    }
    std::function<void(AudioBufferPtr)> audioCallback() {
        return [this](AudioBufferPtr a) {
            std::lock_guard lock(mutex_);
            audio.push_back(std::move(a));
            threadNames.push_back(currentThreadName());
            cv_.notify_all();
        };
    }
    // Waits (at most `limit`) until `done` holds; evaluated under the lock.
    bool waitFor(const std::function<bool(const Received&)>& done, std::chrono::milliseconds limit = 5s) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, limit, [&] { return done(*this); });
    }
    std::size_t frameCount() const {
        std::lock_guard lock(mutex_);
        return frames.size();
    }
    std::size_t audioCount() const {
        std::lock_guard lock(mutex_);
        return audio.size();
    }

    std::vector<FramePtr> frames;
    std::vector<AudioBufferPtr> audio;
    std::vector<std::string> threadNames;

    static std::string currentThreadName() {
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        return name;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
};

// Polls `done` every millisecond for at most `limit`.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Threads of this process whose name is `name`.
inline int threadsNamed(const std::string& name) {
    int count = 0;
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return -1;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string line;
        std::getline(comm, line);
        if (line == name) ++count;
    }
    closedir(dir);
    return count;
}

// Threads of this process named `name` once the ones that were joined have gone: the
// kernel can list a thread for a moment after a join of it has returned. Counts again
// every millisecond, for at most `limit`, while more than `atMost` are listed.
inline int threadsNamedAfterJoin(const std::string& name, int atMost = 0, std::chrono::milliseconds limit = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int count = threadsNamed(name);
    while (count > atMost && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
        count = threadsNamed(name);
    }
    return count;
}

// The test pattern byte of pixel (x, y), channel c.
inline std::uint8_t patternByte(int x, int y, int c, int seed) {
    switch (c) {
    case 0: return static_cast<std::uint8_t>(x * 7 + seed);
    case 1: return static_cast<std::uint8_t>(y * 13 + seed);
    case 2: return static_cast<std::uint8_t>(x + y + seed);
    default: return static_cast<std::uint8_t>(0x80 + seed);
    }
}

// Exactly height x stride bytes of pattern, row padding filled with 0xEE.
inline std::vector<std::uint8_t> patternPicture(int width, int height, int stride, int seed) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(stride) * static_cast<std::size_t>(height), 0xEE);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 4; ++c)
                bytes[static_cast<std::size_t>(y) * static_cast<std::size_t>(stride) + static_cast<std::size_t>(x) * 4 +
                      static_cast<std::size_t>(c)] = patternByte(x, y, c, seed);
    return bytes;
}

// True when every pixel of `frame` carries the pattern (alpha replaced when `opaque`).
inline bool showsPattern(const Frame& frame, int seed, bool opaque = false) {
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x)
            for (int c = 0; c < 4; ++c) {
                const std::uint8_t want = (opaque && c == 3) ? 0xFF : patternByte(x, y, c, seed);
                if (frame.data()[static_cast<std::size_t>(y) * static_cast<std::size_t>(frame.stride()) +
                                 static_cast<std::size_t>(x) * 4 + static_cast<std::size_t>(c)] != want)
                    return false;
            }
    return true;
}

// The sample that the audio pattern puts at channel c, index i.
inline float patternSample(int c, int i) { return static_cast<float>(c * 100000 + i) * 1e-6f; }

// Planar samples, plane c starting c x strideFloats in; gaps hold 99.
inline std::vector<float> patternAudio(int channels, int samples, int strideFloats) {
    std::vector<float> data(static_cast<std::size_t>(channels - 1) * static_cast<std::size_t>(strideFloats) +
                                static_cast<std::size_t>(samples),
                            99.0f);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            data[static_cast<std::size_t>(c) * static_cast<std::size_t>(strideFloats) + static_cast<std::size_t>(i)] =
                patternSample(c, i);
    return data;
}

inline bool carriesAudioPattern(const AudioBuffer& buffer) {
    for (int c = 0; c < buffer.channelCount(); ++c)
        for (int i = 0; i < buffer.frameCount(); ++i)
            if (buffer.channel(c)[i] != patternSample(c, i)) return false;
    return true;
}

} // namespace kalmo::test
