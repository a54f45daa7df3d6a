#pragma once

#include "core/FrameLosses.h"
#include "render/OutputFrameRenderer.h"
#include "render/ProgramAudioMixer.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <atomic>
#include <map>
#include <memory>
#include <set>

namespace kalmo {

class MixerState;
class NDISender;
class OMTSender;
class OutputClock;
class Scheduler;
class SendLoop;
class SerialQueue;
class SharedPictures;

using OutputTextMap = std::map<qint64, QString>;

// The output clock of the network outputs 1 to 5. Once per frame period of the show frame
// rate a tick on the main thread: keeps an NDI sender and an OMT sender, each with its send
// loop, for every output whose switch is on (published as "Kalmo Output N"), sets HX on the
// NDI senders, mixes the Program audio once and hands it to every send loop, and for every
// output with a sender whose previous frame is rendered asks for its bus picture from the
// shared pictures (composed once a period for every output, the recording and the stream
// that show it); the finished frame goes to the output's send loops, which hold the sound
// back by as long as their pictures take to leave.
// Every member is called on the main thread.
class NDIOutputBroadcaster : public QObject {
    Q_OBJECT
public:
    static constexpr int outputCount = 5;
    static const QString ndiStartFailedText;
    static const QString omtStartFailedText;

    // `renderer` composes the outputs' pictures; without one the outputs send audio only.
    // `pictures` is shared with the recording and the stream; without it the outputs
    // share pictures only among themselves.
    NDIOutputBroadcaster(Scheduler& scheduler, std::shared_ptr<OutputFrameRenderer> renderer,
                         QObject* parent = nullptr, std::shared_ptr<SharedPictures> pictures = nullptr);
    ~NDIOutputBroadcaster() override;

    // Attaches the show; each later change of its frame rate restarts a running clock.
    void configure(MixerState* mixer);
    // Starts the clock unless it runs already.
    void startClock();
    // Restarts a running clock with the present frame rate; nothing when stopped.
    void restartClock();
    // Stops the clock and every send loop; the senders are withdrawn. For quitting.
    void stopClock();
    bool isClockRunning() const;
    // Seconds between ticks: the show frame rate's period, 1/25 s without a show.
    double clockPeriod() const;

    // One output tick. Called by the clock through the scheduler; tests call it directly.
    void tick();

    // Per output, why NDI HX has fallen back to full bandwidth.
    const OutputTextMap& hxFallbackReasons() const { return hxFallbackReasons_; }
    // Per output, the senders that could not be started (retried every tick).
    const OutputTextMap& senderFailures() const { return senderFailures_; }

    std::shared_ptr<NDISender> ndiSender(int output) const;
    std::shared_ptr<OMTSender> omtSender(int output) const;
    bool isRenderingOutput(int output) const { return isRenderingOutput_.count(output) > 0; }
    // Video frames the output's NDI and OMT send loops have sent so far (re-sends included).
    std::uint64_t sentFrameCount(int output) const;
    // Sound blocks the output's send loops hold back and have not sent yet.
    std::size_t heldAudioCount(int output) const;
    // The periods output n sent no new picture for (its last one again) since it was
    // switched on: its picture was not rendered in time. Periods its bus had nothing to
    // show are not among them: then it re-sends its last picture, and nothing is lost.
    FrameLosses outputLosses(int output) const;
    // Waits until every render job queued so far has run (not their completions on the
    // main thread); the send loops send the frames and the sound on their own threads.
    void drainQueues();
    SharedPictures& pictures() { return *pictures_; }

    static std::string outputName(int output);

signals:
    void hxFallbackReasonsChanged(const kalmo::OutputTextMap& reasons);
    void senderFailuresChanged(const kalmo::OutputTextMap& failures);
    // outputLosses() of some output changed (looked at once a tick).
    void outputLossesChanged();

private:
    struct Output {
        std::shared_ptr<NDISender> ndi;
        std::shared_ptr<SendLoop> ndiLoop;
        std::shared_ptr<OMTSender> omt;
        std::shared_ptr<SendLoop> omtLoop;
        // Renders started so far; the number of the newest.
        std::uint64_t pictures = 0;
        // Periods without a new picture, as last published.
        std::int64_t lost = 0;
    };

    void keepSenders(int n, Output& out, bool ndiWanted, bool omtWanted);
    void setText(OutputTextMap& map, int n, const std::optional<QString>& text, bool& changed);
    void retire(std::shared_ptr<SendLoop> loop);
    // Asks for the output's picture; nothing without a compositor. Without a picture on
    // the output's bus the send loops are told there is nothing to show: they re-send
    // the last one.
    void startRender(int n, Output& out, MixerState& mixer);
    void finishRender(int n);

    Scheduler& scheduler_;
    const std::shared_ptr<OutputFrameRenderer> renderer_;
    QPointer<MixerState> mixer_;
    QMetaObject::Connection frameRateConnection_;
    ProgramAudioMixer audio_{AudioConsumer::networkOutputs};

    std::map<int, Output> outputs_;
    std::shared_ptr<SharedPictures> pictures_;
    std::unique_ptr<SerialQueue> sendQueue_;
    std::set<int> isRenderingOutput_;
    OutputTextMap hxFallbackReasons_;
    OutputTextMap senderFailures_;
    std::optional<double> lastTickTime_;
    // Late ticks since the last one on time.
    int lateTicksInSpell_ = 0;
    bool libraryStarted_ = false;

    // Shared with the clock thread and the render queues; read on the main thread.
    struct Life {
        NDIOutputBroadcaster* self = nullptr;
        std::atomic<bool> tickPending{false};
    };
    std::shared_ptr<Life> life_;
    std::unique_ptr<OutputClock> clock_;
};

} // namespace kalmo
