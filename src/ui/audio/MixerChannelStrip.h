#pragma once

#include "model/AnyInputSource.h"

#include <QWidget>

namespace kalmo {

class MiniVUMeter;
class MixerState;
class ShrinkingLabel;
class ToggleChip;
class VerticalFader;

// One channel of the audio mixer window: the input's name, its level meter beside its
// fader, and its mute chip. The fader sets the input's fader gain in the mixer state and
// the chip its mute, as the input tiles' mute does. It shows what the mixer state and the
// input say whenever refresh() is called, and the level it is given. Main thread.
class MixerChannelStrip : public QWidget {
    Q_OBJECT
public:
    static constexpr int stripWidth = 96;
    static constexpr int nameWidth = 76;

    MixerChannelStrip(MixerState& mixer, InputRef input, QWidget* parent = nullptr);

    const InputRef& input() const { return input_; }
    // Re-reads the name, the mute and the fader gain.
    void refresh();
    void setLevel(float level);

    static QString muteToolTip(const QString& name);
    // The input's fader gain in the mixer state: unity without an entry.
    static float faderGain(const MixerState& mixer, const QUuid& inputID);

    ShrinkingLabel* nameLabel() const { return name_; }
    MiniVUMeter* meter() const { return meter_; }
    VerticalFader* fader() const { return fader_; }
    ToggleChip* muteChip() const { return mute_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    MixerState& mixer_;
    InputRef input_;
    ShrinkingLabel* name_;
    MiniVUMeter* meter_;
    VerticalFader* fader_;
    ToggleChip* mute_;
};

} // namespace kalmo
