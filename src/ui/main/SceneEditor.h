#pragma once

#include "model/ChromaKeyConfig.h"
#include "ui/main/SceneBinding.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

class QComboBox;
class QLabel;
class QLineEdit;
class QSlider;
class QToolButton;

namespace kalmo {

class MixerState;
class SceneEditorButton;
class SceneMIDIBindings;

// Makes the keying section of the scene editor: a widget that edits the key through
// `read` and `write` at every change. Absent: the editor has no keying section.
using KeyingEditorFactory = std::function<QWidget*(std::function<ChromaKeyConfig()> read,
                                                   std::function<void(const ChromaKeyConfig&)> write,
                                                   QWidget* parent)>;

// Edits one scene in place: name, source, fade, key and MIDI trigger; records what is on
// Program into it and deletes it. Every change is written through the binding at once;
// there is nothing to confirm. The fields follow the live scene, the inputs and the
// MIDI bindings. `midi` may be null (no MIDI receiver): the MIDI button then does nothing.
class SceneEditor : public QWidget {
    Q_OBJECT
public:
    static constexpr int editorWidth = 300;
    // The fade slider's end, seconds; a longer fade keeps its value until moved.
    static constexpr double maximumSliderFade = 4.0;
    // Slider positions per second.
    static constexpr int sliderSteps = 1000;

    SceneEditor(MixerState& mixer, SceneMIDIBindings* midi, SceneBinding scene,
                const KeyingEditorFactory& keyingEditor, QWidget* parent = nullptr);
    ~SceneEditor() override;

    MixerScene scene() const { return binding_.get(); }

    QLineEdit* nameField() const { return nameField_; }
    QComboBox* sourcePicker() const { return sourcePicker_; }
    SceneEditorButton* recordButton() const { return recordButton_; }
    QLabel* pipSummaryLabel() const { return pipSummary_; }
    QSlider* fadeSlider() const { return fadeSlider_; }
    QLabel* fadeValueLabel() const { return fadeValue_; }
    QWidget* keyingEditor() const { return keyingEditor_; }
    SceneEditorButton* midiButton() const { return midiButton_; }
    QToolButton* deleteButton() const { return deleteButton_; }

    // Reads the live scene, the inputs and the MIDI state again.
    void refresh();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuildSources();
    void nameEdited(const QString& name);
    void sourceChosen(int index);
    void fadeMoved(int position);
    void recordCurrentOutput();
    void midiClicked();
    void deleteScene();

    QPointer<MixerState> mixer_;
    SceneMIDIBindings* midi_;
    SceneBinding binding_;
    std::shared_ptr<void> midiSubscription_;

    QLineEdit* nameField_ = nullptr;
    QComboBox* sourcePicker_ = nullptr;
    SceneEditorButton* recordButton_ = nullptr;
    QLabel* pipSummary_ = nullptr;
    QSlider* fadeSlider_ = nullptr;
    QLabel* fadeValue_ = nullptr;
    QWidget* keyingEditor_ = nullptr;
    SceneEditorButton* midiButton_ = nullptr;
    QToolButton* deleteButton_ = nullptr;
};

} // namespace kalmo
