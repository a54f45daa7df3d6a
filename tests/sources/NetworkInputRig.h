/*
 * Opens real senders, points inputs at them and runs the main thread's share of the work by hand,
 * so a case decides when posted work happens. A picture or block goes from a K::Sender to the
 * receiver thread of a K::Input, which posts work on the ManualScheduler; pump() or a direct
 * scheduler call then runs it. Sound ends in the null backend, where render() reads it back.
 * Connect before sending, and run the scheduler before looking at an input's results.
 */
#pragma once

// What the tests of the network inputs share: one description per protocol (its
// senders, inputs and manager), so every case runs on NDI and on OMT alike, and a rig
// with virtual time, a null audio backend and waits that run the posted work.

#include "audio/AudioEngine.h"
#include "audio/NullAudioBackend.h"
#include "core/ManualScheduler.h"
#include "platform/NetworkTestSupport.h"
#include "platform/ndi/Sender.h"
#include "platform/omt/Discovery.h"
#include "platform/omt/Sender.h"
#include "sources/NDIInputManager.h"
#include "sources/NDIStreamInput.h"
#include "sources/OMTInputManager.h"
#include "sources/OMTStreamInput.h"
#include "sources/SourceReconciliation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kalmo::test {

// Names unique within the process, so no two cases share a source.
inline std::string uniqueSourceName(const std::string& base) {
    // One atomic counter serves all callers, whatever the base name. It is incremented before use,
    // so the first call, say with "Tally", gives "Tally 1".
    static std::atomic<int> next{0};
    return base + " " + std::to_string(++next);
}

// The static names here must stay in step with those of Omt: shared code reaches them as K::name,
// so one missing from either struct fails to compile for that protocol.
struct Ndi {
    using Input = NDIStreamInput;
    using Manager = NDIInputManager;
    using Sender = ndi::Sender;
    using Session = NdiSession;
    static constexpr const char* threadName = NDIReceiver::threadName;

    static std::unique_ptr<Sender> openSender(const std::string& name) {
        ndi::SenderSettings settings;
        settings.name = name;
        return Sender::create(settings);
    }
    static std::string fullName(const std::string& name) { return ndi::fullSourceName(name); }
    static bool sendPicture(Sender& sender, const std::vector<std::uint8_t>& bytes, int width, int height,
                            int stride) {
        ndi::VideoFrame f;
        f.xres = width;
        f.yres = height;
        f.fourCC = ndi::fourCCBGRA;
        f.frameRateN = 30000;
        f.frameRateD = 1001;
        f.data = bytes.data();
        // The caller gives the stride because rows may be padded: a BGRA row 64 pixels wide has
        // 256 bytes of picture, and a stride of 288 leaves 32 more before the next row.
        f.lineStrideBytes = stride;
        return sender.sendVideo(f);
    }
    // `samples` holds the planes one after another.
    static bool sendAudio(Sender& sender, const std::vector<float>& samples, int rate, int channels, int count) {
        ndi::AudioFrame a;
        a.sampleRate = rate;
        a.channelCount = channels;
        a.samplesPerChannel = count;
        a.data = samples.data();
        // Distance in bytes from one channel's plane to the next: with 960 samples of 4 bytes
        // each, the second channel starts at byte 3840.
        a.channelStrideBytes = count * static_cast<int>(sizeof(float));
        return sender.sendAudio(a);
    }
    // {on Program, on Preview} as the sender sees it.
    static std::pair<bool, bool> tally(const Sender& sender) {
        const auto t = sender.tally();
        return {t.onProgram, t.onPreview};
    }
    static std::shared_ptr<Input> makeInput(Scheduler& scheduler, AudioEngine* engine, const std::string& full) {
        return std::make_shared<Input>(QString::fromStdString(networkSourceDisplayName(full)),
                                       QString::fromStdString(full), scheduler, engine);
    }
    static std::string keyOf(const Input& input) { return input.ndiSourceName().toStdString(); }
    // A manager whose poll reports `names` (instead of the finder's list).
    static std::unique_ptr<Manager> managerReporting(Scheduler& scheduler, AudioEngine* engine,
                                                     std::function<std::vector<std::string>()> names) {
        // The callback ignores the finder it is given. It captures names by copy, so it still
        // works after this call has returned.
        return std::make_unique<Manager>(scheduler, engine, nullptr,
                                         [names](const ndi::Finder&) { return names(); });
    }
};

struct Omt {
    using Input = OMTStreamInput;
    using Manager = OMTInputManager;
    using Sender = omt::Sender;
    // Empty, so that NetworkRig can declare a K::Session member for either protocol.
    struct Session {};
    static constexpr const char* threadName = OMTReceiver::threadName;

    static std::unique_ptr<Sender> openSender(const std::string& name) {
        return Sender::create(name, omt::Quality::defaultQuality);
    }
    static std::string fullName(const std::string& name) { return omt::fullAddress(name); }
    static bool sendPicture(Sender& sender, const std::vector<std::uint8_t>& bytes, int width, int height,
                            int stride) {
        omt::MediaFrame f;
        f.type = omt::FrameType::video;
        f.codec = omt::codecBGRA;
        f.width = width;
        f.height = height;
        f.stride = stride;
        f.frameRateN = 24000;
        f.frameRateD = 1001;
        f.data = bytes.data();
        f.dataLength = static_cast<int>(bytes.size());
        return sender.send(f);
    }
    static bool sendAudio(Sender& sender, const std::vector<float>& samples, int rate, int channels, int count) {
        omt::MediaFrame f;
        f.type = omt::FrameType::audio;
        f.codec = omt::codecFPA1;
        f.sampleRate = rate;
        f.channels = channels;
        f.samplesPerChannel = count;
        f.data = samples.data();
        // Bytes of all the planes together: two channels of 960 samples are 1920 floats, or 7680
        // bytes.
        f.dataLength = static_cast<int>(samples.size() * sizeof(float));
        return sender.send(f);
    }
    static std::pair<bool, bool> tally(const Sender& sender) {
        const auto t = sender.tally();
        return {t.program != 0, t.preview != 0};
    }
    static std::shared_ptr<Input> makeInput(Scheduler& scheduler, AudioEngine* engine, const std::string& full) {
        return std::make_shared<Input>(QString::fromStdString(networkSourceDisplayName(full)),
                                       QString::fromStdString(full), scheduler, engine);
    }
    static std::string keyOf(const Input& input) { return input.omtAddress().toStdString(); }
    static std::unique_ptr<Manager> managerReporting(Scheduler& scheduler, AudioEngine* engine,
                                                     std::function<std::vector<std::string>()> names) {
        return std::make_unique<Manager>(scheduler, engine, nullptr, std::move(names));
    }
};

using NetworkKinds = ::testing::Types<Ndi, Omt>;

class NetworkKindNames {
public:
    template <typename T>
    static std::string GetName(int) {
        // Every type but Ndi is named Omt, so a third protocol in NetworkKinds would need its own
        // case here.
        return std::is_same_v<T, Ndi> ? "Ndi" : "Omt";
    }
};

// Virtual time for timers and posted work, real receiver threads, and audio that plays
// on a null backend with two output devices ("out-1", the default, and "out-2").
template <class K>
class NetworkRig : public ::testing::Test {
protected:
    NetworkRig() {
        auto backend = std::make_unique<NullAudioBackend>();
        // The raw pointer is taken before the move below hands the backend to the engine. It owns
        // nothing and must not be used once the engine is gone.
        null = backend.get();
        null->setDevices({{"out-1", "Speakers", "out-1"}, {"out-2", "Headphones", "out-2"}}, {}, "out-1");
        engine = std::make_unique<AudioEngine>(std::move(backend));
    }

    // Runs the posted work until `done` holds; false when it did not within `limit`.
    bool pump(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        // The limit runs on the real clock, because the receiver threads work in real time.
        // Virtual time does not advance here, so work that is due later stays waiting however long
        // this loops.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            scheduler.runPending();
            if (done()) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    std::shared_ptr<typename K::Input> makeInput(const std::string& full) {
        return K::makeInput(scheduler, engine.get(), full);
    }

    // A sender and an input that receives it, connected.
    struct Link {
        // Declared before the input and therefore destroyed after it: the input still has its
        // sender while it shuts down.
        std::unique_ptr<typename K::Sender> sender;
        std::shared_ptr<typename K::Input> input;
    };
    Link connectedLink(const std::string& base) {
        Link link;
        const std::string name = uniqueSourceName(base);
        link.sender = K::openSender(name);
        // EXPECT and not ASSERT, since a failing ASSERT returns without a value and this function
        // has to return a Link.
        EXPECT_TRUE(link.sender);
        link.input = makeInput(K::fullName(name));
        link.input->startReceiver();
        EXPECT_TRUE(link.input->isReceiving());
        EXPECT_TRUE(eventually([&] { return link.sender->connectionCount() == 1; }));
        return link;
    }

    // `frames` frames of one channel of `device`; the other channel with `right`.
    std::vector<float> render(const QString& device, int frames, bool right = false) {
        const auto all = null->renderOutput(device, frames);
        std::vector<float> out;
        // Output samples are interleaved in stereo pairs, left first: frame 3 has its left sample
        // at index 6 and its right one at 7.
        for (int i = 0; i < frames; ++i) out.push_back(all[static_cast<std::size_t>(2 * i + (right ? 1 : 0))]);
        return out;
    }

    // Members are destroyed from the last one up, so the engine goes before the scheduler, and the
    // session ends after both.
    typename K::Session session;
    ManualScheduler scheduler;
    NullAudioBackend* null = nullptr;
    std::unique_ptr<AudioEngine> engine;
};

} // namespace kalmo::test
