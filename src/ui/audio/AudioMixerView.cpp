/*
 * Shows level meters for the mixer's audio inputs and for the program and recording outputs. The
 * two groups are driven differently: a repeating timer calls redraw, which matches the channel
 * strips to the mixer's inputs and polls their levels, while the MAIN and REC meters are pushed
 * new values by observers of their AudioLevelMeter. The constructor builds the fixed layout and
 * runs one redraw, so the view is filled before the first tick.
 */
#include "ui/audio/AudioMixerView.h"

#include "audio/AudioLevelMeter.h"
#include "mixer/MixerState.h"
#include "sources/AudioDelayControllable.h"
#include "sources/AudioLevel.h"
#include "sources/RecordableAudioSource.h"
#include "ui/audio/MixerChannelStrip.h"
#include "ui/audio/SheetLook.h"
#include "ui/style/ConsoleLabel.h"
#include "ui/style/ConsolePalette.h"
#include "ui/style/MiniVUMeter.h"
#include "ui/style/SidewaysScrollArea.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace kalmo {

const QString AudioMixerView::emptyText = QStringLiteral("No audio-capable inputs yet");

namespace {
const ConsoleLabel::Style headingStyle{9, true, 0.6, 0.5, false};
}

AudioMixerView::AudioMixerView(MixerState& mixer, Scheduler& scheduler, AudioLevelMeter* program,
                               AudioLevelMeter* recording, QWidget* parent)
    : QWidget(parent), mixer_(mixer), scheduler_(scheduler) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    scroll_ = new SidewaysScrollArea(this);
    QPalette clear = scroll_->palette();
    clear.setColor(QPalette::Window, ConsolePalette::windowBackground());
    scroll_->setPalette(clear);
    channels_ = new QWidget;
    // The inner widget paints the same background as the scroll area around it, so no edge shows
    // where the strips end.
    channels_->setAutoFillBackground(true);
    channels_->setPalette(clear);
    channelRow_ = new QHBoxLayout(channels_);
    channelRow_->setContentsMargins(16, 16, 16, 16);
    channelRow_->setSpacing(10);
    channelRow_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    empty_ = new ConsoleLabel(emptyText, {11, false, 0.6, 0, false}, channels_);
    empty_->setAlignment(Qt::AlignCenter);
    empty_->setWordWrap(true);
    empty_->setFixedSize(220, 220);
    channelRow_->addWidget(empty_);
    // The scroll area takes ownership of channels_, which was made without a parent.
    scroll_->setWidget(channels_);
    row->addWidget(scroll_, 1);

    row->addWidget(makeSheetDivider(this, Qt::Vertical));
    row->addWidget(makeMasterColumn(program, recording));

    QPointer<AudioMixerView> self(this);
    // The tick holds a guarded pointer instead of a bare one, so a late call after the view is
    // gone does nothing. The destructor also cancels the timer.
    timer_ = scheduler_.every(redrawInterval, [self] {
        if (self) self->redraw();
    });
    redraw();
}

AudioMixerView::~AudioMixerView() { timer_.cancel(); }

QWidget* AudioMixerView::makeMasterColumn(AudioLevelMeter* program, AudioLevelMeter* recording) {
    auto* column = new QWidget(this);
    column->setFixedWidth(92);
    auto* stack = new QVBoxLayout(column);
    stack->setContentsMargins(16, 16, 16, 16);
    stack->setSpacing(8);
    // Adds a title and a meter to the column, so the order of the calls is the order on screen.
    // The handle from observeLevel goes into the member passed as observation. A null source gives
    // a meter that starts at 0 and is never updated.
    auto meterFor = [&](const QString& title, AudioLevelMeter* source, std::shared_ptr<void>& observation) {
        stack->addWidget(new ConsoleLabel(title, headingStyle, column), 0, Qt::AlignHCenter);
        auto* meter = new MiniVUMeter(source ? source->level() : 0.0f, 12, Qt::Vertical, 10, column);
        meter->setFixedSize(24, 160);
        stack->addWidget(meter, 0, Qt::AlignHCenter);
        if (source) {
            QPointer<MiniVUMeter> guard(meter);
            observation = source->observeLevel([guard](float level) {
                if (guard) guard->setLevel(level);
            });
        }
        return meter;
    };
    mainMeter_ = meterFor(QStringLiteral("MAIN"), program, programObservation_);
    recordingMeter_ = meterFor(QStringLiteral("REC"), recording, recordingObservation_);
    stack->addStretch(1);
    return column;
}

std::vector<InputRef> AudioMixerView::channelInputs(const MixerState& mixer) {
    std::vector<InputRef> out;
    // Keeps the mixer's order, which redraw relies on when it compares strips by position.
    for (const InputRef& input : mixer.inputs())
        if (dynamic_cast<const RecordableAudioSource*>(input->base().get())) out.push_back(input);
    return out;
}

float AudioMixerView::channelLevel(const InputRef& input, double now) {
    const InputSource* base = input->base().get();
    const auto* recordable = dynamic_cast<const RecordableAudioSource*>(base);
    // A base that is not recordable passes null here. No buffer back from take means silence,
    // whatever level the source itself would report.
    const AudioBufferPtr newest = fresh_.take(input->id(), recordable ? recordable->latestAudioBuffer() : nullptr, now);
    if (!newest) return 0.0f;
    // A source with adjustable delay supplies its own level. Otherwise the level is measured from
    // the newest buffer.
    if (const auto* delayed = dynamic_cast<const AudioDelayControllable*>(base)) return delayed->level();
    return audioLevel(newest.get());
}

void AudioMixerView::redraw() {
    const std::vector<InputRef> inputs = channelInputs(mixer_);
    bool same = inputs.size() == strips_.size();
    // Strips are compared with inputs by position and id, so a reorder counts as a change: strips
    // A, B against inputs B, A differ at index 0 and are all rebuilt. An unchanged list keeps its
    // widgets, so a strip being dragged is not replaced on each tick.
    for (std::size_t i = 0; same && i < inputs.size(); ++i) same = strips_[i]->input()->id() == inputs[i]->id();
    if (!same) {
        // Deleting a strip also takes it out of channelRow_. The list must be cleared straight
        // after, as it holds plain pointers.
        for (MixerChannelStrip* strip : strips_) delete strip;
        strips_.clear();
        for (const InputRef& input : inputs) {
            auto* strip = new MixerChannelStrip(mixer_, input, channels_);
            channelRow_->addWidget(strip);
            strips_.push_back(strip);
        }
        // Reached only after a change. With no inputs at the start, 0 strips match 0 inputs, and
        // the label simply stays as it was created.
        empty_->setVisible(strips_.empty());
    }
    const double now = scheduler_.now();
    for (MixerChannelStrip* strip : strips_) strip->setLevel(channelLevel(strip->input(), now));
    // Runs once per redraw, after take has been called for every channel listed in it.
    fresh_.sweep();
}

void AudioMixerView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), ConsolePalette::windowBackground());
}

} // namespace kalmo
