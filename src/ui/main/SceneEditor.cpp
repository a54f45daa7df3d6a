/*
 * Builds a form for one scene and keeps it in step with the show. Edits go out through the
 * binding: each handler reads the whole scene, changes one field and writes it back, so the other
 * fields keep their latest values. Changes come in through the mixer's signals and the MIDI
 * observer, which call refresh() to load the widgets again. refresh() blocks their signals while
 * it does so, or loading a value would count as an edit. Recording the output and deleting bypass
 * the binding and go to the mixer by scene id.
 */
#include "ui/main/SceneEditor.h"

#include "mixer/MixerState.h"
#include "ui/main/SceneEditorButton.h"
#include "ui/main/SceneEditorLook.h"
#include "ui/main/SceneMIDIBindings.h"
#include "ui/style/SymbolTint.h"
#include "ui/style/ConsoleFont.h"
#include "ui/style/ConsolePalette.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QSignalBlocker>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace kalmo {

namespace {

// The platform's standard red of a destructive button.
const QColor destructiveRed(255, 59, 48);

QColor withOpacity(QColor c, double opacity) {
    c.setAlphaF(static_cast<float>(opacity));
    return c;
}

QFont sizedFont(const QFont& base, double points, QFont::Weight weight = QFont::Normal) {
    QFont f = base;
    setConsoleFontSize(f, points);
    f.setWeight(weight);
    return f;
}

void setTextColour(QWidget* w, const QColor& colour) {
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, colour);
    p.setColor(QPalette::Text, colour);
    w->setPalette(p);
}

// The picker's entries are filled and searched by this text, so both sides must use the same form
// of the id.
QString idText(const QUuid& id) { return id.toString(QUuid::WithoutBraces); }

} // namespace

SceneEditor::SceneEditor(MixerState& mixer, SceneMIDIBindings* midi, SceneBinding scene,
                         const KeyingEditorFactory& keyingEditor, QWidget* parent)
    : QWidget(parent), mixer_(&mixer), midi_(midi), binding_(std::move(scene)) {
    setFixedWidth(editorWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(10);

    nameField_ = new QLineEdit(this);
    nameField_->setFrame(false);
    nameField_->setPlaceholderText(QStringLiteral("Scene name"));
    nameField_->setFont(sizedFont(font(), 13, QFont::Bold));
    {
        QPalette p = nameField_->palette();
        p.setColor(QPalette::Text, ConsolePalette::secondaryText());
        p.setColor(QPalette::Base, Qt::transparent);
        nameField_->setPalette(p);
    }
    // textEdited reports typing but not setText(), so a name loaded by refresh() is not written
    // back.
    connect(nameField_, &QLineEdit::textEdited, this, &SceneEditor::nameEdited);
    column->addWidget(nameField_);

    sourcePicker_ = new QComboBox(this);
    sourcePicker_->setAccessibleName(QStringLiteral("Source"));
    connect(sourcePicker_, &QComboBox::activated, this, &SceneEditor::sourceChosen);
    column->addWidget(sourcePicker_);

    auto* recordRow = new QHBoxLayout;
    recordRow->setSpacing(8);
    recordButton_ = new SceneEditorButton(QStringLiteral("record.circle"),
                                          QStringLiteral("Record current output"), true, this);
    recordButton_->setToolTip(QStringLiteral(
        "Captures whatever's live on Program right now — source and PIP layout included — into "
        "this scene, so recalling it reproduces this exact look"));
    connect(recordButton_, &QAbstractButton::clicked, this, &SceneEditor::recordCurrentOutput);
    recordRow->addWidget(recordButton_);
    column->addLayout(recordRow);

    pipSummary_ = new QLabel(this);
    pipSummary_->setFont(sizedFont(font(), 9));
    pipSummary_->setWordWrap(true);
    setTextColour(pipSummary_, withOpacity(ConsolePalette::secondaryText(), 0.5));
    column->addWidget(pipSummary_);

    auto* fadeRow = new QHBoxLayout;
    fadeRow->setSpacing(8);
    auto* fadeTitle = new QLabel(QStringLiteral("Fade"), this);
    fadeTitle->setFont(sizedFont(font(), 10));
    fadeTitle->setFixedWidth(56);
    fadeTitle->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setTextColour(fadeTitle, withOpacity(ConsolePalette::secondaryText(), 0.7));
    fadeSlider_ = new QSlider(Qt::Horizontal, this);
    // The slider counts in whole steps, sliderSteps to one unit of fade, so a position divided by
    // sliderSteps gives the duration. A page step is a tenth of a unit.
    fadeSlider_->setRange(0, static_cast<int>(maximumSliderFade * sliderSteps));
    fadeSlider_->setSingleStep(1);
    fadeSlider_->setPageStep(sliderSteps / 10);
    // Unlike textEdited and activated, valueChanged also fires when code moves the slider, so
    // setValue() elsewhere needs a signal blocker.
    connect(fadeSlider_, &QSlider::valueChanged, this, &SceneEditor::fadeMoved);
    fadeValue_ = new QLabel(this);
    QFont digits = sizedFont(font(), 10);
    digits.setStyleHint(QFont::Monospace);
    digits.setFamilies({QStringLiteral("DejaVu Sans Mono")});
    fadeValue_->setFont(digits);
    // A fixed width keeps the slider from changing length as the digits change.
    fadeValue_->setFixedWidth(36);
    fadeValue_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setTextColour(fadeValue_, withOpacity(ConsolePalette::secondaryText(), 0.6));
    fadeRow->addWidget(fadeTitle);
    fadeRow->addWidget(fadeSlider_, 1);
    fadeRow->addWidget(fadeValue_);
    column->addLayout(fadeRow);

    if (keyingEditor) {
        // The closures take their own copy of the binding and so do not depend on this editor's
        // members. The setter reads the scene again before replacing its keying, so a name or fade
        // changed in the meantime survives.
        const SceneBinding binding = binding_;
        keyingEditor_ = keyingEditor([binding] { return binding.get().keying; },
                                     [binding](const ChromaKeyConfig& key) {
                                         MixerScene s = binding.get();
                                         s.keying = key;
                                         binding.set(s);
                                     },
                                     this);
        // The factory may return null, and the form then has no keying section.
        if (keyingEditor_) column->addWidget(keyingEditor_);
    }

    auto* divider = new QFrame(this);
    divider->setFixedHeight(1);
    // A QFrame with no frame style draws no line of its own; what shows is its one-pixel-high
    // background in the Window colour.
    divider->setAutoFillBackground(true);
    {
        QPalette p = divider->palette();
        p.setColor(QPalette::Window, ConsolePalette::panelBorder());
        divider->setPalette(p);
    }
    column->addWidget(divider);

    auto* triggerRow = new QHBoxLayout;
    midiButton_ = new SceneEditorButton(QStringLiteral("pianokeys"), QString(), false, this);
    connect(midiButton_, &QAbstractButton::clicked, this, &SceneEditor::midiClicked);
    deleteButton_ = new QToolButton(this);
    deleteButton_->setAutoRaise(true);
    deleteButton_->setIcon(QIcon(tintedSymbol(QStringLiteral("trash"), destructiveRed, 16, 2.0)));
    deleteButton_->setIconSize(QSize(14, 14));
    deleteButton_->setAccessibleName(QStringLiteral("Delete"));
    connect(deleteButton_, &QToolButton::clicked, this, &SceneEditor::deleteScene);
    triggerRow->addWidget(midiButton_);
    triggerRow->addStretch(1);
    triggerRow->addWidget(deleteButton_);
    column->addLayout(triggerRow);

    connect(&mixer, &MixerState::scenesChanged, this, [this] { refresh(); });
    connect(&mixer, &MixerState::inputsChanged, this, [this] {
        // The order matters: rebuilding leaves the picker on its first entry, and refresh() then
        // selects the scene's source again.
        rebuildSources();
        refresh();
    });
    if (midi_) {
        QPointer<SceneEditor> self(this);
        // The callback checks a weak pointer, so a notification that arrives after the editor is
        // gone does nothing. midi_ itself is a plain pointer and must outlive the editor.
        midiSubscription_ = midi_->observeChanges([self] {
            if (self) self->refresh();
        });
    }
    rebuildSources();
    refresh();
}

SceneEditor::~SceneEditor() = default;

void SceneEditor::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), ConsolePalette::windowBackground());
}

void SceneEditor::rebuildSources() {
    const QSignalBlocker block(sourcePicker_);
    sourcePicker_->clear();
    // This entry must stay first, since refresh() selects index 0 for a scene with no source. Its
    // empty data is what sourceChosen() turns into no input.
    sourcePicker_->addItem(QStringLiteral("No source"), QString());
    if (!mixer_) return;
    for (const InputRef& input : mixer_->inputs())
        sourcePicker_->addItem(input->base()->name(), idText(input->id()));
}

void SceneEditor::refresh() {
    const MixerScene s = binding_.get();
    // Re-setting an unchanged text would move the cursor of someone typing.
    if (nameField_->text() != s.name) {
        const QSignalBlocker block(nameField_);
        nameField_->setText(s.name);
    }
    {
        const QSignalBlocker block(sourcePicker_);
        // A source that is no input of the show selects no entry.
        sourcePicker_->setCurrentIndex(
            s.inputID ? sourcePicker_->findData(idText(*s.inputID)) : 0);
    }
    pipSummary_->setText(pipLayoutSummary(s));
    {
        const QSignalBlocker block(fadeSlider_);
        // Only the slider is clamped. A scene with a longer fade puts the handle at the end while
        // the label below shows the stored duration, and the blocked signal keeps the clamped
        // value from overwriting it.
        const double clamped = std::clamp(s.fadeDuration, 0.0, maximumSliderFade);
        fadeSlider_->setValue(static_cast<int>(std::lround(clamped * sliderSteps)));
    }
    fadeValue_->setText(sceneFadeLabel(s.fadeDuration));
    const bool learning = midi_ && midi_->isLearningScene(s.id);
    const bool bound = midi_ && midi_->hasSceneBinding(s.id);
    const SceneMIDIButtonLook look = sceneMIDIButtonLook(learning, bound);
    midiButton_->setLook(look.text, look.background, look.labelColour);
}

void SceneEditor::nameEdited(const QString& name) {
    MixerScene s = binding_.get();
    s.name = name;
    binding_.set(s);
}

void SceneEditor::sourceChosen(int index) {
    MixerScene s = binding_.get();
    const QString data = sourcePicker_->itemData(index).toString();
    // Empty data must become nullopt and not a null QUuid, because code that asks whether a scene
    // has a source tests has_value().
    s.inputID = data.isEmpty() ? std::nullopt : std::optional<QUuid>(QUuid::fromString(data));
    binding_.set(s);
}

void SceneEditor::fadeMoved(int position) {
    MixerScene s = binding_.get();
    s.fadeDuration = static_cast<double>(position) / sliderSteps;
    binding_.set(s);
    // Reads the fade back through the binding, so the label shows what the scene now holds even if
    // the write found no scene to replace.
    fadeValue_->setText(sceneFadeLabel(binding_.get().fadeDuration));
}

void SceneEditor::recordCurrentOutput() {
    if (mixer_) mixer_->recordCurrentOutput(binding_.get().id);
}

void SceneEditor::midiClicked() {
    if (!midi_) return;
    const QUuid id = binding_.get().id;
    // The action comes from the same function that gives the button its caption, fed with the
    // state at the time of the click. A click thus cancels learning, unbinds or starts learning
    // according to the present state, even if the caption lags behind.
    const SceneMIDIButtonLook look =
        sceneMIDIButtonLook(midi_->isLearningScene(id), midi_->hasSceneBinding(id));
    switch (look.click) {
    case SceneMIDIClick::cancelLearning: midi_->cancelLearning(); break;
    case SceneMIDIClick::unbind: midi_->removeSceneBinding(id); break;
    case SceneMIDIClick::learn: midi_->learnScene(id); break;
    }
    // Updates the caption at once, without relying on the observer to report the change.
    refresh();
}

void SceneEditor::deleteScene() {
    // The id is read once, before anything is removed, so both calls mean the same scene. The MIDI
    // binding goes first, so that none is left pointing to a deleted scene, and nothing of the
    // editor is used after the mixer's call.
    const QUuid id = binding_.get().id;
    if (midi_) midi_->removeSceneBinding(id);
    if (mixer_) mixer_->deleteScene(id);
}

} // namespace kalmo
