#include "render/NDIOutputBroadcaster.h"

#include "core/Log.h"
#include "core/Scheduler.h"
#include "core/SerialQueue.h"
#include "mixer/MixerState.h"
#include "platform/ndi/Library.h"
#include "render/NDISender.h"
#include "render/OMTSender.h"
#include "render/OutputClock.h"
#include "render/SendLoop.h"
#include "render/SharedPictures.h"

#include <chrono>

namespace kalmo {

namespace {
const QLoggingCategory& timing() { return logCategory("NDITiming"); }
constexpr double defaultFramesPerSecond = 25.0;
// A tick is late when it comes this many periods after the previous one.
constexpr double lateFactor = 1.5;
// A render job (queue wait included) longer than this is logged.
constexpr double slowRenderMilliseconds = 20.0;

bool wanted(const OutputFlagMap& flags, int n) {
    const auto it = flags.find(n);
    return it != flags.end() && it->second;
}
} // namespace

const QString NDIOutputBroadcaster::ndiStartFailedText =
    QStringLiteral("Could not publish this output over NDI — retrying");
const QString NDIOutputBroadcaster::omtStartFailedText =
    QStringLiteral("Could not publish this output over OMT — retrying");

NDIOutputBroadcaster::NDIOutputBroadcaster(Scheduler& scheduler, std::shared_ptr<OutputFrameRenderer> renderer,
                                           QObject* parent, std::shared_ptr<SharedPictures> pictures)
    : QObject(parent),
      scheduler_(scheduler),
      renderer_(std::move(renderer)),
      pictures_(pictures ? std::move(pictures) : std::make_shared<SharedPictures>(scheduler)),
      sendQueue_(std::make_unique<SerialQueue>("kalmo.ndiOutputSend", true)),
      life_(std::make_shared<Life>()),
      clock_(std::make_unique<OutputClock>([life = std::weak_ptr<Life>(life_), &scheduler] {
          auto l = life.lock();
          // One tick waits on the main thread at most: a busy main thread gets the
          // newest tick, not a backlog.
          if (!l || l->tickPending.exchange(true)) return;
          scheduler.post([l] {
              l->tickPending = false;
              if (l->self) l->self->tick();
          });
      })) {
    life_->self = this;
}

NDIOutputBroadcaster::~NDIOutputBroadcaster() {
    life_->self = nullptr;
    clock_->stop();
    for (auto& [n, out] : outputs_) {
        if (out.ndiLoop) out.ndiLoop->stop();
        if (out.omtLoop) out.omtLoop->stop();
    }
    pictures_->drain();  // the renders under way deliver (to no one)
    sendQueue_.reset();
    outputs_.clear();
    if (libraryStarted_) ndi::destroy();
}

std::string NDIOutputBroadcaster::outputName(int output) { return "Kalmo Output " + std::to_string(output); }

void NDIOutputBroadcaster::configure(MixerState* mixer) {
    mixer_ = mixer;
    disconnect(frameRateConnection_);
    if (mixer)
        frameRateConnection_ =
            connect(mixer, &MixerState::frameRateChanged, this, [this](FrameRate) { restartClock(); });
}

bool NDIOutputBroadcaster::isClockRunning() const { return clock_->isRunning(); }

double NDIOutputBroadcaster::clockPeriod() const {
    return 1.0 / (mixer_ ? framesPerSecond(mixer_->frameRate()) : defaultFramesPerSecond);
}

void NDIOutputBroadcaster::startClock() {
    if (clock_->isRunning()) return;
    if (!libraryStarted_) libraryStarted_ = ndi::initialize();
    lastTickTime_.reset();
    lateTicksInSpell_ = 0;
    clock_->start(clockPeriod());
}

void NDIOutputBroadcaster::restartClock() {
    if (!clock_->isRunning()) return;
    clock_->stop();
    startClock();
}

void NDIOutputBroadcaster::stopClock() {
    clock_->stop();
    for (auto& [n, out] : outputs_) {
        if (out.ndiLoop) out.ndiLoop->stop();
        if (out.omtLoop) out.omtLoop->stop();
    }
    for (auto& [n, out] : outputs_) {
        retire(std::move(out.ndiLoop));
        retire(std::move(out.omtLoop));
    }
    outputs_.clear();
    bool changed = false;
    for (int n = 1; n <= outputCount; ++n) setText(hxFallbackReasons_, n, std::nullopt, changed);
    if (changed) emit hxFallbackReasonsChanged(hxFallbackReasons_);
}

std::shared_ptr<NDISender> NDIOutputBroadcaster::ndiSender(int output) const {
    const auto it = outputs_.find(output);
    return it == outputs_.end() ? nullptr : it->second.ndi;
}

std::shared_ptr<OMTSender> NDIOutputBroadcaster::omtSender(int output) const {
    const auto it = outputs_.find(output);
    return it == outputs_.end() ? nullptr : it->second.omt;
}

std::uint64_t NDIOutputBroadcaster::sentFrameCount(int output) const {
    const auto it = outputs_.find(output);
    if (it == outputs_.end()) return 0;
    return (it->second.ndiLoop ? it->second.ndiLoop->sentCount() : 0) +
           (it->second.omtLoop ? it->second.omtLoop->sentCount() : 0);
}

FrameLosses NDIOutputBroadcaster::outputLosses(int output) const {
    FrameLosses losses;
    const auto it = outputs_.find(output);
    if (it == outputs_.end()) return losses;
    // Both loops send on one beat; the NDI one speaks for the output when it has one.
    const auto& loop = it->second.ndiLoop ? it->second.ndiLoop : it->second.omtLoop;
    if (loop) losses.renderLate = static_cast<std::int64_t>(loop->resentCount());
    return losses;
}

std::size_t NDIOutputBroadcaster::heldAudioCount(int output) const {
    const auto it = outputs_.find(output);
    if (it == outputs_.end()) return 0;
    return (it->second.ndiLoop ? it->second.ndiLoop->heldAudioCount() : 0) +
           (it->second.omtLoop ? it->second.omtLoop->heldAudioCount() : 0);
}

void NDIOutputBroadcaster::drainQueues() {
    pictures_->drain();
    sendQueue_->drain();
}

void NDIOutputBroadcaster::retire(std::shared_ptr<SendLoop> loop) {
    if (!loop) return;
    loop->stop();
    // The thread is joined on the send queue, not on the main thread.
    sendQueue_->async([loop = std::move(loop)] {});
}

void NDIOutputBroadcaster::setText(OutputTextMap& map, int n, const std::optional<QString>& text, bool& changed) {
    const auto it = map.find(n);
    if (!text) {
        if (it != map.end()) {
            map.erase(it);
            changed = true;
        }
    } else if (it == map.end() || it->second != *text) {
        map[n] = *text;
        changed = true;
    }
}

void NDIOutputBroadcaster::keepSenders(int n, Output& out, bool ndiWanted, bool omtWanted) {
    bool failuresChanged = false;
    bool reasonsChanged = false;
    const std::string name = outputName(n);
    const QString logName = QString::fromStdString(name);
    if (ndiWanted && !out.ndi) {
        if (auto sender = NDISender::create(name)) {
            out.ndi = sender;
            out.ndiLoop = std::make_shared<SendLoop>(SendLoop::Kind::ndi, sender, std::to_string(n));
        } else if (!senderFailures_.count(n) || !senderFailures_[n].contains(QStringLiteral("NDI"))) {
            qCWarning(timing()).noquote() << QStringLiteral("%1: the NDI sender could not be started").arg(logName);
        }
    } else if (!ndiWanted && out.ndi) {
        out.ndi.reset();
        retire(std::move(out.ndiLoop));
        setText(hxFallbackReasons_, n, std::nullopt, reasonsChanged);
    }
    if (omtWanted && !out.omt) {
        if (auto sender = OMTSender::create(name, omt::Quality::high)) {
            out.omt = sender;
            out.omtLoop = std::make_shared<SendLoop>(SendLoop::Kind::omt, sender, std::to_string(n));
        } else if (!senderFailures_.count(n) || !senderFailures_[n].contains(QStringLiteral("OMT"))) {
            qCWarning(timing()).noquote() << QStringLiteral("%1: the OMT sender could not be started").arg(logName);
        }
    } else if (!omtWanted && out.omt) {
        out.omt.reset();
        retire(std::move(out.omtLoop));
    }
    // What failed this tick, for the outputs settings; a failure is logged when it starts.
    QStringList failures;
    if (ndiWanted && !out.ndi) failures << ndiStartFailedText;
    if (omtWanted && !out.omt) failures << omtStartFailedText;
    setText(senderFailures_, n, failures.isEmpty() ? std::nullopt : std::optional(failures.join('\n')),
            failuresChanged);
    if (out.ndi) {
        out.ndi->setUseHX(mixer_->ndiUseHX());
        setText(hxFallbackReasons_, n, out.ndi->hxFallbackReason(), reasonsChanged);
    }
    if (failuresChanged) emit senderFailuresChanged(senderFailures_);
    if (reasonsChanged) emit hxFallbackReasonsChanged(hxFallbackReasons_);
}

void NDIOutputBroadcaster::tick() {
    const QPointer<MixerState> mixer = mixer_;
    if (!mixer) return;
    const double now = scheduler_.now();
    if (lastTickTime_) {
        const double gap = (now - *lastTickTime_) * 1000.0;
        const double expected = clockPeriod() * 1000.0;
        // A busy machine makes late ticks in spells: the first one of a spell is
        // written, and when the spell ends one line says how many there were.
        if (gap > expected * lateFactor) {
            if (lateTicksInSpell_++ == 0)
                qCInfo(timing()).noquote()
                    << QString::asprintf("tick: LATE gap=%.1fms (expected ~%.1fms)", gap, expected);
        } else if (lateTicksInSpell_ > 0) {
            qCInfo(timing()).noquote() << QStringLiteral("tick: on time again after %1 late tick%2")
                                              .arg(lateTicksInSpell_)
                                              .arg(lateTicksInSpell_ == 1 ? "" : "s");
            lateTicksInSpell_ = 0;
        }
    }
    lastTickTime_ = now;

    // Drained on every tick, outputs on or not, so the queue holds only this tick's sound.
    const AudioBufferPtr audio = audio_.makeProgramAudio(*mixer, now);
    // The loops time the sound from when it was heard: a media file's sound carries that
    // moment; other sound came, on average, half a period before the tick that drains it,
    // and then waited in its source's FIFO.
    const double heardAgo = !audio                  ? 0.0
                            : audio->timestamp > 0 ? now - audio->timestamp
                                                   : soundDelayBehindBeat(clockPeriod()) + audio_.heldSeconds();

    bool lossesChanged = false;
    for (int n = 1; n <= outputCount; ++n) {
        Output& out = outputs_[n];
        keepSenders(n, out, wanted(mixer->outputNDIEnabled(), n), wanted(mixer->outputOMTEnabled(), n));
        if (!out.ndi && !out.omt) {
            lossesChanged = lossesChanged || out.lost != 0;
            outputs_.erase(n);
            continue;
        }
        if (isRenderingOutput_.count(n))
            qCInfo(timing()).noquote() << QStringLiteral("output %1: SKIPPED — previous render still in flight").arg(n);
        else
            startRender(n, out, *mixer);
        // The send loops hold the sound back by as long as their pictures take to leave.
        if (audio) {
            if (out.ndiLoop) out.ndiLoop->submitAudio(audio, heardAgo);
            if (out.omtLoop) out.omtLoop->submitAudio(audio, heardAgo);
        }
        if (const std::int64_t lost = outputLosses(n).total(); lost != out.lost) {
            out.lost = lost;
            lossesChanged = true;
        }
    }
    if (lossesChanged) emit outputLossesChanged();
}

void NDIOutputBroadcaster::startRender(int n, Output& out, MixerState& mixer) {
    if (!renderer_) return;  // no compositor attached: audio only
    const OutputRenderSize size = renderer_->outputRenderSize(n, mixer);
    const FrameRate rate = mixer.frameRate();
    const double askedAt = scheduler_.now();
    const std::uint64_t picture = out.pictures + 1;
    auto deliver = [n, rate, picture, ndiLoop = out.ndiLoop, omtLoop = out.omtLoop, life = life_,
                    &scheduler = scheduler_](const SharedPictures::Picture& made) {
        scheduler.post([life, n] {
            if (life->self) life->self->finishRender(n);
        });
        // A picture that came to nothing is forgotten by the loops.
        if (ndiLoop) ndiLoop->submit(made.frame, rate, picture);
        if (omtLoop) omtLoop->submit(made.frame, rate, picture);
    };
    isRenderingOutput_.insert(n);
    const SharedPictures::Ask ask = pictures_->request(
        renderer_->pictureKey(n, mixer), size.width, size.height, clockPeriod(),
        [&]() -> SharedPictures::Rasterizer {
            OutputFrameRenderer::Rasterizer rasterize = renderer_->renderBusForOutput(n, mixer, size);
            if (!rasterize) return {};
            // How long a picture takes from its composition to its frame.
            return [n, rasterize = std::move(rasterize), start = std::chrono::steady_clock::now()] {
                FramePtr frame = rasterize();
                const double elapsed =
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
                if (elapsed > slowRenderMilliseconds)
                    qCInfo(timing()).noquote() << QString::asprintf("output %d: render took %.1fms", n, elapsed);
                return frame;
            };
        },
        deliver);
    if (ask.answer == SharedPictures::Answer::nothing) {
        // Nothing to show (a Preview or DSK bus without a picture): the output is skipped
        // silently; its loops go on re-sending the last picture, not counted as lost.
        isRenderingOutput_.erase(n);
        if (out.ndiLoop) out.ndiLoop->nothingToShow(out.pictures);
        if (out.omtLoop) out.omtLoop->nothingToShow(out.pictures);
        return;
    }
    out.pictures = picture;
    // The loops time the picture from its composition, which may have been another's.
    const double ago = std::max(0.0, askedAt - ask.composedAt);
    if (out.ndiLoop) out.ndiLoop->composing(picture, ago);
    if (out.omtLoop) out.omtLoop->composing(picture, ago);
    if (ask.picture) deliver(*ask.picture);
}

void NDIOutputBroadcaster::finishRender(int n) { isRenderingOutput_.erase(n); }

} // namespace kalmo
