/*
 * Each fake keeps its data in a separate object held by shared pointer, so a test can hand the
 * fake over to the code under test and still change its answers or inspect what happened. The
 * camera and the wait log carry a mutex because a capture loop may use them from another thread
 * while the test looks on. The probe answers and the monitor state have no lock, so a test must
 * not change them while another thread reads them.
 */
#pragma once

// Stand-ins for the system behind the capture inputs: recorded V4L2 answers, a hot-plug
// monitor the test drives, and a camera that delivers the frames the test pushes.

#include "sources/CaptureFrameSource.h"
#include "sources/CaptureHotplugMonitor.h"
#include "sources/SteadyCaptureWaiter.h"
#include "sources/V4L2DeviceProbe.h"

#include <QtGlobal>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace kalmo::test {

// Waits for another thread to bring something about; false when it never does.
template <typename Pred>
bool waitUntil(Pred pred, double seconds = 5.0) {
    // The steady clock keeps the limit right when the system time is changed. The condition is
    // tested before the deadline, so it runs at least once even with a limit of zero, and it must
    // do its own locking.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// One recorded VIDIOC_QUERYCAP answer.
inline v4l2_capability capabilityRecord(const char* card, uint32_t capabilities, uint32_t deviceCaps) {
    v4l2_capability caps{};
    std::memcpy(caps.driver, "uvcvideo", 8);
    // The structure starts zeroed, so a short name ends in NUL. A name of 32 bytes or more fills
    // the field and leaves no terminator, which the name-reading tests depend on.
    std::memcpy(caps.card, card, std::min(std::strlen(card), sizeof caps.card));
    caps.capabilities = capabilities;
    caps.device_caps = deviceCaps;
    return caps;
}

class FakeProbe : public V4L2DeviceProbe {
public:
    struct Answers {
        std::map<QString, std::optional<v4l2_capability>> nodes;  // node -> its answer
        std::vector<V4L2ByIdLink> links;
        std::set<QString> withAudio;
    };
    explicit FakeProbe(std::shared_ptr<Answers> answers) : answers_(std::move(answers)) {}

    std::vector<QString> videoNodes() override {
        std::vector<QString> out;
        // Reverse text order, so the listing's own ordering is what the tests see.
        for (auto it = answers_->nodes.rbegin(); it != answers_->nodes.rend(); ++it)
            out.push_back(it->first);
        return out;
    }
    std::optional<v4l2_capability> queryCapabilities(const QString& node) override {
        auto it = answers_->nodes.find(node);
        // A node that is unknown and one that is listed but does not answer look the same to the
        // caller: both give no value.
        return it == answers_->nodes.end() ? std::nullopt : it->second;
    }
    std::vector<V4L2ByIdLink> byIdLinks() override { return answers_->links; }
    bool hasAudio(const QString& node) override { return answers_->withAudio.count(node) > 0; }

private:
    std::shared_ptr<Answers> answers_;
};

class FakeMonitor : public CaptureHotplugMonitor {
public:
    struct State {
        bool available = true;
        bool started = false;
        std::function<void(const CaptureHotplugEvent&)> onEvent;
    };
    explicit FakeMonitor(std::shared_ptr<State> state) : state_(std::move(state)) {}
    // The state can outlive the monitor, so the callback is cleared here; otherwise a test could
    // still call into an owner that is gone.
    ~FakeMonitor() override { stop(); }
    bool start(std::function<void(const CaptureHotplugEvent&)> onEvent) override {
        // A refused start leaves the state untouched and drops the callback, as if udev could not
        // be followed.
        if (!state_->available) return false;
        state_->started = true;
        state_->onEvent = std::move(onEvent);
        return true;
    }
    void stop() override {
        state_->started = false;
        state_->onEvent = nullptr;
    }

private:
    std::shared_ptr<State> state_;
};

// A camera shared by every source made for it; the test pushes frames and breaks it.
struct FakeCamera {
    // Guards every field below. It is not recursive, so push, read and the setters must not be
    // called while it is held.
    std::mutex mutex;
    std::deque<FramePtr> pending;
    int sourcesMade = 0;
    int opens = 0;
    int closes = 0;
    int failingOpens = 0;         // this many opens fail, then they succeed
    bool readsFail = false;       // every read fails (device gone)
    QString error = QStringLiteral("No such device");
    std::vector<QString> openedPaths;

    void push(FramePtr f) {
        std::lock_guard lock(mutex);
        pending.push_back(std::move(f));
    }
    // Returns a copy taken under the lock, for example read(&FakeCamera::opens), so the test never
    // holds a reference into data another thread changes.
    template <typename T>
    T read(T FakeCamera::*field) {
        std::lock_guard lock(mutex);
        return this->*field;
    }
    void set(int FakeCamera::*field, int v) {
        std::lock_guard lock(mutex);
        this->*field = v;
    }
    void setReadsFail(bool v) {
        std::lock_guard lock(mutex);
        readsFail = v;
    }
};

class FakeSource : public CaptureFrameSource {
public:
    explicit FakeSource(std::shared_ptr<FakeCamera> camera) : camera_(std::move(camera)) {}
    bool open(const CaptureDeviceInfo& device, QString& error) override {
        std::lock_guard lock(camera_->mutex);
        // Attempts are counted whether or not they succeed. With failingOpens at 2, the first two
        // opens fail, the third succeeds, and opens reads 3.
        ++camera_->opens;
        camera_->openedPaths.push_back(device.uniqueID);
        if (camera_->failingOpens > 0) {
            --camera_->failingOpens;
            error = camera_->error;
            return false;
        }
        open_ = true;
        return true;
    }
    ReadStatus read(FramePtr& frame, QString& error) override {
        std::lock_guard lock(camera_->mutex);
        // Checked before the queue, so a broken camera fails even with frames waiting; they stay
        // queued and come out once readsFail is false again.
        if (camera_->readsFail) {
            error = camera_->error;
            return ReadStatus::failed;
        }
        // An empty queue returns at once instead of blocking, which leaves the pacing to the
        // caller.
        if (camera_->pending.empty()) return ReadStatus::again;
        frame = std::move(camera_->pending.front());
        camera_->pending.pop_front();
        return ReadStatus::frame;
    }
    void close() override {
        std::lock_guard lock(camera_->mutex);
        // Only a source that is open counts, so a second close, or one after a failed open, leaves
        // closes unchanged.
        if (open_) ++camera_->closes;
        open_ = false;
    }

private:
    std::shared_ptr<FakeCamera> camera_;
    bool open_ = false;
};

// Records every wait the capture loop asks for and spends at most a millisecond on it.
struct WaitLog {
    std::mutex mutex;
    std::vector<double> waits;
    std::vector<double> snapshot() {
        std::lock_guard lock(mutex);
        return waits;
    }
};

class RecordingWaiter : public CaptureWaiter {
public:
    explicit RecordingWaiter(std::shared_ptr<WaitLog> log) : log_(std::move(log)) {}
    void wait(double seconds) override {
        {
            // The lock ends with this block, before the wait, so snapshot is not held up while the
            // loop sleeps.
            std::lock_guard lock(log_->mutex);
            log_->waits.push_back(seconds);
        }
        // A request for 0.5 s is logged as 0.5 but lasts at most 0.001 s, so long retry delays can
        // be checked quickly.
        real_.wait(std::min(seconds, 0.001));
    }
    void interrupt() override { real_.interrupt(); }

private:
    std::shared_ptr<WaitLog> log_;
    SteadyCaptureWaiter real_;
};

} // namespace kalmo::test
