/*
 * Keeps a delay slider, an exclusion checkbox and a level meter in step with one audio source. A
 * user's change goes through setDelay or setExcluded to the source, and showModel then reads the
 * source back into the controls. The source's changed signal leads to the same showModel, so edits
 * made elsewhere take the same path. The level is also polled on a timer while the editor lives.
 */
#include "ui/strip/InputAudioSettingsEditor.h"

#include "sources/AudioDelayControllable.h"
#include "ui/style/ConsoleLabel.h"
#include "ui/style/ConsoleFont.h"
#include "ui/style/ConsolePalette.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QPointer>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>
#include <cmath>
#include <limits>

namespace kalmo {

const QString InputAudioSettingsEditor::delayTitle = QStringLiteral("Delay");
const QString InputAudioSettingsEditor::delayHelp = QStringLiteral(
    "Shifts this input's whole audio path later \u2014 for lip-sync against a video source that "
    "arrives a beat later through its own pipeline. Applies to both the live monitor output and "
    "whatever gets recorded.");
const QString InputAudioSettingsEditor::caption = QStringLiteral(
    "Not sure what to set this to? Use the \u201CSync Test\u201D tool (toolbar) to measure it instead "
    "of guessing by ear.");
const QString InputAudioSettingsEditor::excludeTitle = QStringLiteral("Exclude from Main Output");
const QString InputAudioSettingsEditor::excludeHelp = QStringLiteral(
    "Mutes this input's live/monitor audio only \u2014 recording still captures it normally whenever "
    "this input is Program or an armed ISO.");

InputAudioSettingsEditor::InputAudioSettingsEditor(const SourceEditEnvironment& env, InputRef input,
                                                   QWidget* parent)
    : QWidget(parent), input_(std::move(input)) {
    setFixedWidth(width);
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, ConsolePalette::windowBackground());
    setPalette(p);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(10);

    title_ = new ConsoleLabel(titleText(input_ && input_->base() ? input_->base()->name() : QString()),
                            {9, true, 0.5, 1, false}, this);
    column->addWidget(title_);

    if (env.makeLevelMeter) meter_ = env.makeLevelMeter(this);
    // Without a meter from the environment a blank strip takes its place, so the column and
    // meter() still have a widget.
    if (!meter_.widget) {
        meter_.widget = new QWidget(this);
        meter_.widget->setFixedHeight(4);
    }
    column->addWidget(meter_.widget);

    auto* delayRow = new QWidget(this);
    delayRow->setToolTip(delayHelp);
    auto* line = new QHBoxLayout(delayRow);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    auto* name = new ConsoleLabel(delayTitle, {10, false, 0.7, 0, false}, delayRow);
    name->setFixedWidth(60);
    name->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
    delaySlider_ = new QSlider(Qt::Horizontal, delayRow);
    // 500 ms at 100 positions each gives a range of 0 to 50000; a page step is 10 ms, or 1000
    // positions.
    delaySlider_->setRange(0, static_cast<int>(maxDelayMilliseconds * sliderScale));
    delaySlider_->setPageStep(10 * sliderScale);
    delayLabel_ = new ConsoleLabel(delayText(0), {10, false, 0.6, 0, true}, delayRow);
    delayLabel_->setFixedWidth(44);
    delayLabel_->setAlignment(Qt::AlignTrailing | Qt::AlignVCenter);
    line->addWidget(name);
    line->addWidget(delaySlider_, 1);
    line->addWidget(delayLabel_);
    column->addWidget(delayRow);

    auto* note = new ConsoleLabel(caption, {9, false, 0.5, 0, false}, this);
    note->setWordWrap(true);
    column->addWidget(note);

    exclude_ = new QCheckBox(excludeTitle, this);
    exclude_->setToolTip(excludeHelp);
    QFont f = exclude_->font();
    setConsoleFontSize(f, 11);
    exclude_->setFont(f);
    QPalette sp = exclude_->palette();
    sp.setColor(QPalette::WindowText, ConsolePalette::secondaryText());
    sp.setColor(QPalette::Highlight, ConsolePalette::accentGreen());
    exclude_->setPalette(sp);
    column->addWidget(exclude_);

    connect(delaySlider_, &QSlider::valueChanged, this,
            [this](int position) { setDelay(double(position) / sliderScale); });
    connect(exclude_, &QCheckBox::toggled, this, [this](bool on) { setExcluded(on); });
    if (input_) connect(input_.get(), &AnyInputSource::changed, this, [this] { showModel(); });
    // Polling starts only if the source has a level to read at construction. The guarded pointer
    // turns a tick that finds the editor gone into a no-op.
    if (env.scheduler && controllable()) {
        QPointer<InputAudioSettingsEditor> self(this);
        levelPoll_ = env.scheduler->every(levelPollInterval, [self] {
            if (self) self->showLevel();
        });
    }
    showModel();
}

InputAudioSettingsEditor::~InputAudioSettingsEditor() { levelPoll_.cancel(); }

QString InputAudioSettingsEditor::titleText(const QString& name) {
    return (QStringLiteral("AUDIO \u2014 ") + name).toUpper();
}

QString InputAudioSettingsEditor::delayText(double milliseconds) {
    // Clamping leaves NaN as it is, and converting NaN to an integer is undefined.
    if (std::isnan(milliseconds)) milliseconds = 0;
    // The largest double below 2^63 and its negative keep the conversion defined.
    constexpr double limit = 9223372036854774784.0;
    // Truncation goes toward zero, so -3.9 shows as "-3ms".
    const double whole = std::trunc(std::clamp(milliseconds, -limit, limit));
    return QString::asprintf("%lld", static_cast<long long>(whole)) + QStringLiteral("ms");
}

AudioDelayControllable* InputAudioSettingsEditor::controllable() const {
    // The cast gives null for a source without the interface and for a null base alike. The result
    // is looked up at each use and not stored.
    return input_ ? dynamic_cast<AudioDelayControllable*>(input_->base().get()) : nullptr;
}

void InputAudioSettingsEditor::setDelay(double milliseconds) {
    if (auto* c = controllable()) {
        c->setDelayMilliseconds(milliseconds);
        // Reads the value back, so the controls show what the source holds and not what was asked
        // for.
        showModel();
    } else {
        showModel();  // nothing to change: the controls go back to what the model says
    }
}

void InputAudioSettingsEditor::setExcluded(bool excluded) {
    if (auto* c = controllable()) c->setExcludedFromMainOutput(excluded);
    // Runs even when there was nothing to write to, which unticks the box the user has just
    // ticked.
    showModel();
}

void InputAudioSettingsEditor::showModel() {
    if (input_ && input_->base()) title_->setText(titleText(input_->base()->name()));
    const AudioDelayControllable* c = controllable();
    const double delay = c ? c->delayMilliseconds() : 0;
    {
        // Unblocked, setValue would come back through setDelay and write the slider's limited
        // value to the source: a delay of 600 ms would be cut to 500 just by being shown.
        const QSignalBlocker quiet(delaySlider_);
        const double clamped = std::isfinite(delay) ? std::clamp(delay, 0.0, maxDelayMilliseconds) : 0.0;
        delaySlider_->setValue(static_cast<int>(std::lround(clamped * sliderScale)));
    }
    // Shows the delay before limiting, so 600 ms reads "600ms" while the slider rests at its end.
    delayLabel_->setText(delayText(delay));
    {
        // Keeps the refresh from calling setExcluded, which would call showModel again.
        const QSignalBlocker quiet(exclude_);
        exclude_->setChecked(c && c->excludedFromMainOutput());
    }
    showLevel();
}

void InputAudioSettingsEditor::showLevel() {
    const AudioDelayControllable* c = controllable();
    // Stored even when the meter has no setter, so meterLevel() stays current.
    meterLevel_ = c ? c->level() : 0.0f;
    if (meter_.setLevel) meter_.setLevel(meterLevel_);
}

} // namespace kalmo
