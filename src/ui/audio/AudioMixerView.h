#pragma once

#include "audiorouting/FreshAudioBuffers.h"
#include "core/Scheduler.h"
#include "model/AnyInputSource.h"

#include <QWidget>
#include <memory>
#include <vector>

class QHBoxLayout;
class QLabel;
class QScrollArea;

namespace kalmo {

class AudioLevelMeter;
class MiniVUMeter;
class MixerChannelStrip;
class MixerState;

// The content of the audio mixer window: one channel strip per audio-carrying input in
// strip order (media files, network sources, audio devices), scrolling sideways, then
// the MAIN and REC meters. It redraws 30 times a second while it exists: the channels
// are listed afresh and each meter shows its input's own level (before fader and mute),
// falling to zero once the input stops delivering audio. Main thread.
class AudioMixerView : public QWidget {
    Q_OBJECT
public:
    static constexpr double redrawInterval = 1.0 / 30.0;
    static const QString emptyText;

    // `recording` may be null: the REC meter then stays dark.
    AudioMixerView(MixerState& mixer, Scheduler& scheduler, AudioLevelMeter* program, AudioLevelMeter* recording,
                   QWidget* parent = nullptr);
    ~AudioMixerView() override;

    // The inputs that get a channel: those whose source carries recordable audio.
    static std::vector<InputRef> channelInputs(const MixerState& mixer);

    void redraw();
    const std::vector<MixerChannelStrip*>& strips() const { return strips_; }
    QLabel* emptyLabel() const { return empty_; }
    MiniVUMeter* mainMeter() const { return mainMeter_; }
    MiniVUMeter* recordingMeter() const { return recordingMeter_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    float channelLevel(const InputRef& input, double now);
    QWidget* makeMasterColumn(AudioLevelMeter* program, AudioLevelMeter* recording);

    MixerState& mixer_;
    Scheduler& scheduler_;
    QScrollArea* scroll_;
    QWidget* channels_;
    QHBoxLayout* channelRow_;
    QLabel* empty_;
    MiniVUMeter* mainMeter_ = nullptr;
    MiniVUMeter* recordingMeter_ = nullptr;
    std::vector<MixerChannelStrip*> strips_;
    FreshAudioBuffers fresh_;
    TimerHandle timer_;
    std::shared_ptr<void> programObservation_;
    std::shared_ptr<void> recordingObservation_;
};

} // namespace kalmo
