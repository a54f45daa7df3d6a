/*
 * Measures how far a camera's picture lags a microphone's sound by flashing and beeping together
 * and noting when each comes back. While the pattern is on, two timers share the detection state:
 * fireCycle sends the flash and beep and, when measuring, opens a window, and poll watches for
 * both and closes it through finishCycle. Outside a window poll learns the resting light and sound
 * levels instead. Enough pairs give a median, and too many misses in a row stop the measurement.
 * The pattern must be enabled before startMeasuring, and a result takes effect only through
 * applyMeasuredDelay.
 */
#include "audiorouting/SyncTestManager.h"

#include "audio/AudioEngine.h"
#include "audio/AudioOutputSource.h"
#include "audiorouting/AudioRoutingManager.h"
#include "audiorouting/FrameLuminance.h"
#include "core/Log.h"
#include "mixer/MixerState.h"
#include "model/FrameProvider.h"
#include "sources/AudioDelayControllable.h"
#include "sources/AudioLevel.h"
#include "sources/LiveAudioSource.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kalmo {

const QString SyncTestManager::notMeasuredText = QStringLiteral("Not measured yet");
const QString SyncTestManager::liveText =
    QStringLiteral("Sync test pattern is live \u2014 frame the camera on the external screen, then Measure");
const QString SyncTestManager::measuringText = QStringLiteral("Measuring\u2026");
const QString SyncTestManager::cancelledText = QStringLiteral("Cancelled");
const QString SyncTestManager::patternOffText = QStringLiteral("Turn on the sync test pattern first");
const QString SyncTestManager::noCameraText = QStringLiteral("Pick which camera is filming the screen first");
const QString SyncTestManager::noMicrophoneText =
    QStringLiteral("Pick which microphone/soundcard channel is miking this shot first");

namespace {
const QLoggingCategory& category() { return logCategory("SyncTestManager"); }
// Halves go away from zero, so 12.5 is shown as 13.
long long rounded(double value) { return std::llround(value); }
} // namespace

SyncTestManager::SyncTestManager(AudioEngine& engine, Scheduler& scheduler, QObject* parent)
    : SyncTestManager(engine, scheduler, Timing{}, parent) {}

SyncTestManager::SyncTestManager(AudioEngine& engine, Scheduler& scheduler, Timing timing, QObject* parent)
    : QObject(parent), engine_(engine), scheduler_(scheduler), timing_(timing), statusMessage_(notMeasuredText) {}

SyncTestManager::~SyncTestManager() {
    cycleTimer_.cancel();
    pollTimer_.cancel();
    flashOff_.cancel();
}

void SyncTestManager::setMixer(MixerState* mixer) { mixer_ = mixer; }

void SyncTestManager::setAudioRouter(AudioRoutingManager* router) { audioRouter_ = router; }

// ---- published ----------------------------------------------------------------------

void SyncTestManager::setEnabled(bool enabled) {
    if (enabled == isEnabled_) return;
    isEnabled_ = enabled;
    emit isEnabledChanged(enabled);
    if (enabled)
        startPattern();
    else
        stopPattern();
}

void SyncTestManager::setSelectedVideoInputID(const std::optional<QUuid>& id) {
    if (id == videoInputID_) return;
    videoInputID_ = id;
    emit selectedVideoInputIDChanged(id);
}

void SyncTestManager::setSelectedAudioInputID(const std::optional<QUuid>& id) {
    if (id == audioInputID_) return;
    audioInputID_ = id;
    emit selectedAudioInputIDChanged(id);
}

void SyncTestManager::setMeasuring(bool measuring) {
    if (measuring == isMeasuring_) return;
    isMeasuring_ = measuring;
    emit isMeasuringChanged(measuring);
}

void SyncTestManager::setStatusMessage(const QString& message) {
    // Every message is published, the same one again too (applying twice says so twice).
    statusMessage_ = message;
    emit statusMessageChanged(message);
}

void SyncTestManager::setMeasuredDelay(const std::optional<double>& milliseconds) {
    if (milliseconds == measuredDelay_) return;
    measuredDelay_ = milliseconds;
    emit measuredDelayMillisecondsChanged(milliseconds);
}

void SyncTestManager::setFlashIntensity(double intensity) {
    if (intensity == flashIntensity_) return;
    flashIntensity_ = intensity;
    emit flashIntensityChanged(intensity);
}

// ---- pattern ------------------------------------------------------------------------

void SyncTestManager::resetDetectionState() {
    windowStart_.reset();
    flashTime_.reset();
    beepTime_.reset();
    windowFrame_.reset();
    windowAudioSequence_ = 0;
    deltas_.clear();
    missesInARow_ = 0;
    cycles_ = 0;
    videoBaseline_ = 0;
    audioBaseline_ = 0;
}

void SyncTestManager::startPattern() {
    resetDetectionState();
    setStatusMessage(liveText);
    // Opened before the first cycle, which would otherwise flash without its beep.
    startBeep();
    QPointer<SyncTestManager> self(this);
    cycleTimer_ = scheduler_.every(timing_.cyclePeriod, [self] {
        if (self) self->fireCycle();
    });
    // The first cycle is fired directly, so the pattern does not wait for the timer.
    fireCycle();
    pollTimer_ = scheduler_.every(timing_.pollInterval, [self] {
        if (self) self->poll();
    });
}

void SyncTestManager::stopPattern() {
    cycleTimer_.cancel();
    pollTimer_.cancel();
    flashOff_.cancel();
    // The pending switch-off has just been cancelled, so the flash is put out here; otherwise it
    // would stay lit.
    setFlashIntensity(0);
    setMeasuring(false);
    resetDetectionState();
    beepOutput_.reset();
    beepFailed_ = false;
}

AudioBufferPtr SyncTestManager::makeBeepBuffer() {
    auto beep = AudioBuffer::make(48000.0, 2, beepFrames);
    if (!beep) return nullptr;
    for (int i = 0; i < beepFrames; ++i) {
        // The 48000 must match the rate given to AudioBuffer::make, or the pitch would be off.
        const float s = static_cast<float>(std::sin(i / 48000.0 * 2.0 * std::numbers::pi * beepFrequency));
        // The smallest of the three gives a linear rise, a level middle and a linear fall. Frame 0
        // gets 0 and the last frame 1/beepFadeFrames, since an abrupt edge would be heard as a
        // click.
        const float envelope = std::min({1.0f, static_cast<float>(i) / beepFadeFrames,
                                         static_cast<float>(beepFrames - i) / beepFadeFrames});
        const float sample = s * envelope * beepPeak;
        beep->channel(0)[i] = sample;
        beep->channel(1)[i] = sample;
    }
    return beep;
}

void SyncTestManager::startBeep() {
    // The buffer is made once and reused by later starts. If it cannot be made, no output is
    // opened and the pattern only flashes.
    if (!beep_) beep_ = makeBeepBuffer();
    if (!beep_) return;
    // The beep plays where Program plays: the chosen main device, else the default one.
    // The device is chosen here, once per start of the pattern.
    std::optional<AudioDeviceInfo> device = audioRouter_ ? audioRouter_->selectedOutputDevice() : std::nullopt;
    if (!device) device = engine_.defaultOutputDevice();
    const QString uid = device ? device->uid : QString();
    beepDeviceName_ = device ? device->name : QStringLiteral("(default)");
    beepOutput_ = engine_.addSource(uid);
    checkBeepOutput();
}

void SyncTestManager::checkBeepOutput() {
    // An audio system may only find out a little later that the device cannot play.
    if (beepFailed_ || !beepOutput_ || !engine_.outputFailed(beepOutput_->deviceId())) return;
    // The check runs with every beep, and this flag keeps the log to one entry per start of the
    // pattern; stopPattern clears it.
    beepFailed_ = true;
    qCCritical(category()).noquote()
        << QStringLiteral("SyncTestManager engine failed to start: the output device %1 could not be opened")
               .arg(beepDeviceName_);
}

void SyncTestManager::fireCycle() {
    const double now = scheduler_.now();
    setFlashIntensity(1);
    if (beepOutput_ && beep_) {
        beepOutput_->push(beep_);
        beepOutput_->playOut();
        checkBeepOutput();
    }
    if (isMeasuring_) {
        // A window still open (a cycle shorter than its window) ends as a miss first.
        if (windowStart_) finishCycle(std::nullopt, std::nullopt);
    }
    // Asked again because finishCycle may just have ended the measurement, and then no new window
    // may open.
    if (isMeasuring_) {
        windowStart_ = now;
        flashTime_.reset();
        beepTime_.reset();
        // The calls are made for the frame and buffer they hand back, not for their readings. Both
        // were there before this flash and beep could arrive, so poll must not take them for a
        // detection.
        FramePtr frame;
        cameraLuminance(frame);
        AudioBufferPtr buffer;
        microphoneLevel(buffer);
        windowFrame_ = frame;
        windowAudioSequence_ = buffer ? buffer->sequence() : 0;
    }
    QPointer<SyncTestManager> self(this);
    // A switch-off left from the previous cycle would cut this flash short.
    flashOff_.cancel();
    flashOff_ = scheduler_.after(timing_.flashLength, [self] {
        if (self) self->setFlashIntensity(0);
    });
}

// ---- detection ----------------------------------------------------------------------

std::optional<double> SyncTestManager::cameraLuminance(FramePtr& frame) {
    if (!mixer_ || !videoInputID_) return std::nullopt;
    const InputRef input = mixer_->input(*videoInputID_);
    if (!input) return std::nullopt;
    const InputKind kind = input->base()->kind();
    if (kind != InputKind::ndi && kind != InputKind::captureDevice) return std::nullopt;
    const auto* provider = dynamic_cast<const FrameProvider*>(input->base().get());
    if (!provider) return std::nullopt;
    frame = provider->currentFrame();
    if (!frame) return std::nullopt;
    // Polls can meet the same frame several times, so its luminance is worked out once and kept.
    if (frame != lumaFrame_) {
        lumaFrame_ = frame;
        lumaValue_ = frameLuminance(*frame);
    }
    return lumaValue_;
}

// Looks only at the newest buffer; its sequence number lets callers tell a fresh one from the one
// already there when the window opened.
std::optional<float> SyncTestManager::microphoneLevel(AudioBufferPtr& buffer) {
    if (!mixer_ || !audioInputID_) return std::nullopt;
    const InputRef input = mixer_->input(*audioInputID_);
    if (!input) return std::nullopt;
    const auto* live = dynamic_cast<const LiveAudioSource*>(input->base().get());
    if (!live) return std::nullopt;
    buffer = live->latestAudioBuffer();
    if (!buffer) return std::nullopt;
    return rmsLevel(*buffer);
}

// The times noted are those of the poll that first saw the change, so they are as coarse as the
// poll interval.
void SyncTestManager::poll() {
    const double now = scheduler_.now();
    FramePtr frame;
    const std::optional<double> luminance = cameraLuminance(frame);
    AudioBufferPtr buffer;
    const std::optional<float> level = microphoneLevel(buffer);

    if (isMeasuring_ && windowStart_) {
        // The first frame bright enough sets the time, and later ones do not move it. The margin
        // is added to the resting luminance, so a lit scene needs a brighter picture than a dark
        // one.
        if (!flashTime_ && luminance && frame != windowFrame_ && *luminance > videoBaseline_ + flashThreshold)
            flashTime_ = now;
        if (!beepTime_ && level && buffer->sequence() != windowAudioSequence_) {
            // The level must pass three times the resting level or beepFloor, whichever is higher.
            // A baseline of 0.02 asks for more than 0.06 if the floor is lower; in a silent room
            // the floor keeps faint noise from counting as a beep.
            const float threshold = 3.0f * audioBaseline_;
            if (threshold <= beepFloor ? *level > beepFloor : *level > threshold) beepTime_ = now;
        }
        if (flashTime_ && beepTime_) {
            // Comes before the time limit, so a pair completed by the poll that reaches the
            // window's end still counts.
            finishCycle(flashTime_, beepTime_);
            return;
        }
        // A window ends as a miss in time, even when its camera or microphone is gone.
        if (now - *windowStart_ >= timing_.detectionWindow - 1e-9) finishCycle(std::nullopt, std::nullopt);
        // The baselines rest while a window is open, or the flash and beep being looked for would
        // raise them.
        return;
    }
    // A running average that starts from 0 after a reset: with weight w, a steady reading L gives
    // w * L after one poll and w * (2 - w) * L after two. The pattern therefore has to run for a
    // while before the baselines match the room.
    if (luminance) videoBaseline_ = baselineWeight * *luminance + (1.0 - baselineWeight) * videoBaseline_;
    if (level) audioBaseline_ = static_cast<float>(baselineWeight) * *level + (1.0f - static_cast<float>(baselineWeight)) * audioBaseline_;
}

// ---- measuring ----------------------------------------------------------------------

void SyncTestManager::startMeasuring() {
    if (!isEnabled_) {
        setStatusMessage(patternOffText);
        return;
    }
    if (!videoInputID_) {
        setStatusMessage(noCameraText);
        return;
    }
    if (!audioInputID_) {
        setStatusMessage(noMicrophoneText);
        return;
    }
    // The baselines are kept, since poll learned them while the pattern ran. The first window
    // opens with the next cycle, not at once. Calling this during a measurement starts it over.
    deltas_.clear();
    missesInARow_ = 0;
    cycles_ = 0;
    windowStart_.reset();  // nothing seen before this measurement counts in it
    // Clears the earlier result, so Apply has nothing to set until this measurement succeeds.
    setMeasuredDelay(std::nullopt);
    setMeasuring(true);
    setStatusMessage(measuringText);
}

void SyncTestManager::cancelMeasuring() {
    if (!isMeasuring_) return;
    windowStart_.reset();
    setMeasuring(false);
    setStatusMessage(cancelledText);
}

void SyncTestManager::applyMeasuredDelay() {
    // Each case that cannot be applied returns quietly and leaves the status line as it was.
    if (!measuredDelay_ || !audioInputID_ || !mixer_) return;
    const InputRef input = mixer_->input(*audioInputID_);
    if (!input) return;
    auto* delayed = dynamic_cast<AudioDelayControllable*>(input->base().get());
    if (!delayed) return;
    // Exactly as measured (the status line rounds only what it shows), within the range an
    // input's delay can take.
    const double applied = std::clamp(*measuredDelay_, 0.0, maxDelayMilliseconds);
    delayed->setDelayMilliseconds(applied);
    setStatusMessage(QStringLiteral("Applied \u2014 delay set to %1ms").arg(rounded(applied)));
}

void SyncTestManager::finishCycle(std::optional<double> flashTime, std::optional<double> beepTime) {
    // Closes the window first, so poll goes back to learning the baselines until the next cycle
    // opens another.
    windowStart_.reset();
    ++cycles_;
    const bool miss = !flashTime || !beepTime;
    if (miss) {
        ++missesInARow_;
    } else {
        // Seconds from beep to flash, positive when the picture is late: a flash seen at 10.30 and
        // a beep heard at 10.18 give 0.12. A cycle with only one of the two counts as a miss and
        // adds nothing here.
        deltas_.push_back(*flashTime - *beepTime);
        missesInARow_ = 0;
    }
    if (static_cast<int>(deltas_.size()) >= deltasForResult) {
        finishMeasurement();
    } else if (miss && missesInARow_ >= missesToStop) {
        // This stop gives no result, even when earlier cycles left some deltas.
        setMeasuring(false);
        setStatusMessage(QStringLiteral("Couldn't detect %1 flashes/beeps in a row \u2014 check the camera is framed "
                                        "on the screen and its mic can hear the room")
                             .arg(missesToStop));
    } else if (cycles_ >= maxCycles) {
        // Hits and misses were mixed so that neither limit above was reached; the median is taken
        // from the pairs there are.
        finishMeasurement();
    }
}

void SyncTestManager::finishMeasurement() {
    setMeasuring(false);
    if (deltas_.empty()) return;
    std::vector<double> sorted = deltas_;
    std::sort(sorted.begin(), sorted.end());
    // The median keeps one false detection from pulling the result: 80, 85 and 240 ms give 85,
    // where the mean would be 135. With an even count the upper of the two middle values is taken,
    // so four values use index 2.
    const double ms = sorted[sorted.size() / 2] * 1000.0;
    const int count = static_cast<int>(sorted.size());
    if (ms >= 0) {
        setMeasuredDelay(ms);
        setStatusMessage(QStringLiteral("Video arrives %1ms after audio, from %2 cycle(s) \u2014 Apply to delay audio "
                                        "into sync")
                             .arg(rounded(ms))
                             .arg(count));
    } else {
        // Delaying the audio can only make it later, so a negative median leaves nothing to apply.
        // A flash at 5.10 and a beep at 5.14 give -40, reported as audio 40 ms after video.
        setMeasuredDelay(std::nullopt);
        setStatusMessage(QStringLiteral("Audio already arrives %1ms after video, from %2 cycle(s) \u2014 can't fix "
                                        "this with additional audio delay")
                             .arg(rounded(-ms))
                             .arg(count));
    }
}

} // namespace kalmo
