#pragma once

// The show the recording benchmarks record: five cameras at 1080p30 showing pictures
// and a tone, the first on Program and the other four armed for ISO, with the manager
// that records them; and the feeder that gives the cameras a new picture and 1/30 s of
// sound each, 30 times a second, while it lives.

#include "BenchSources.h"
#include "QueueScheduler.h"
#include "audio/AudioEngine.h"
#include "audio/NullAudioBackend.h"
#include "audiorouting/AudioRoutingManager.h"
#include "core/MemorySettings.h"
#include "mixer/MixerState.h"
#include "record/RecordingManager.h"
#include "render/OutputClock.h"
#include "render/PixelBuffers.h"

#include <QString>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

namespace kalmo {

class RecordingRig {
public:
    // Built and torn down on the scheduler's queue, the benchmarks' main thread.
    RecordingRig(QueueScheduler& scheduler, const std::vector<std::vector<FramePtr>>& pictures,
                 const QString& folder, RecordingFormat format)
        : scheduler_(scheduler) {
        scheduler.queue.sync([&] {
            mixer = std::make_unique<MixerState>(std::make_shared<AudioRoutingManager>(engine_, scheduler), nullptr,
                                                 scheduler, settings_);
            mixer->setFrameRate(FrameRate::p30);
            for (int n = 0; n < 5; ++n) {
                auto input = std::make_shared<BenchInput>(QStringLiteral("Camera %1").arg(n + 1));
                input->show(pictures[static_cast<std::size_t>(n)][0]);
                mixer->addInput(std::make_shared<AnyInputSource>(input));
                inputs.push_back(input);
            }
            mixer->setProgramInputID(inputs[0]->id());
            manager = std::make_unique<RecordingManager>(scheduler, settings_);
            manager->attach(mixer.get());
            manager->settings().setRecordingFolderURL(folder);
            manager->settings().setRecordingFormat(format);
            for (int n = 1; n < 5; ++n) manager->toggleISO(inputs[static_cast<std::size_t>(n)]->id());
        });
        // A running console has long filled Program's render pool when Record is pressed:
        // its pictures are written through once, in the background.
        const auto pool = pixelBufferPool(1920, 1080);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (pool->idleCount() < pool->reserved() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ~RecordingRig() {
        scheduler_.queue.sync([&] {
            manager.reset();
            mixer.reset();
        });
    }
    RecordingRig(const RecordingRig&) = delete;
    RecordingRig& operator=(const RecordingRig&) = delete;

    std::unique_ptr<MixerState> mixer;
    std::unique_ptr<RecordingManager> manager;
    std::vector<std::shared_ptr<BenchInput>> inputs;

private:
    QueueScheduler& scheduler_;
    MemorySettings settings_;
    AudioEngine engine_{std::make_unique<NullAudioBackend>()};
};

class Feeder {
public:
    Feeder(std::vector<std::shared_ptr<BenchInput>> inputs, const std::vector<std::vector<FramePtr>>& pictures)
        : inputs_(std::move(inputs)) {
        thread_ = std::thread([this, &pictures] {
            // Half a period off the clock's beat, as a camera may be: a tick a little late
            // or early still finds one new picture.
            const auto step = std::chrono::nanoseconds(33333333);
            auto next = OutputClock::beatAtOrAfter(OutputClock::Clock::now() - step / 2, step) + step / 2;
            std::this_thread::sleep_until(next);
            std::int64_t k = 0;
            while (running_) {
                for (std::size_t n = 0; n < inputs_.size(); ++n) {
                    const auto& p = pictures[n % pictures.size()];
                    inputs_[n]->show(p[static_cast<std::size_t>(k) % p.size()]);
                    auto sound = AudioBuffer::make(48000, 2, 1600);
                    for (int c = 0; c < 2; ++c)
                        for (int i = 0; i < 1600; ++i)
                            sound->channel(c)[i] =
                                0.3f * static_cast<float>(std::sin((k * 1600 + i) * 2 * M_PI * 440 / 48000));
                    inputs_[n]->queues.append(sound);
                }
                ++k;
                next += step;
                std::this_thread::sleep_until(next);
            }
        });
    }
    ~Feeder() {
        running_ = false;
        thread_.join();
    }
    Feeder(const Feeder&) = delete;
    Feeder& operator=(const Feeder&) = delete;

private:
    std::vector<std::shared_ptr<BenchInput>> inputs_;
    std::atomic<bool> running_{true};
    std::thread thread_;
};

} // namespace kalmo
