#pragma once

#include "model/MixerScene.h"
#include "ui/main/SceneChipLook.h"
#include "ui/main/SceneEditor.h"

#include <QPointer>
#include <QWidget>

namespace kalmo {

class MixerState;
class SceneMIDIBindings;

// One scene of the scenes bar: its name, which recalls it, and a gear that opens the
// scene editor in a popover. Lit green while it is the scene recalled last. It shows
// its own copy of the scene, which the bar refreshes whenever the scene list changes;
// the editor it opens is bound to the live scene.
class SceneChip : public QWidget {
    Q_OBJECT
public:
    SceneChip(MixerState& mixer, SceneMIDIBindings* midi, const MixerScene& scene,
              KeyingEditorFactory keyingEditor, QWidget* parent = nullptr);
    ~SceneChip() override;

    const MixerScene& scene() const { return scene_; }
    void setScene(const MixerScene& scene);
    SceneChipLook look() const;

    // The name button and the gear button, in the chip's coordinates.
    QRect nameArea() const;
    QRect gearArea() const;

    // The scene editor popover; null while it is closed.
    SceneEditor* editor() const { return editor_; }
    bool isShowingEditor() const;
    void openEditor();
    void closeEditor();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;

private:
    enum class Part { none, name, gear };
    Part partAt(const QPoint& point) const;
    QFont nameFont() const;
    int nameButtonWidth() const;

    QPointer<MixerState> mixer_;
    SceneMIDIBindings* midi_;
    MixerScene scene_;
    KeyingEditorFactory keyingEditor_;
    QPointer<SceneEditor> editor_;
    Part pressed_ = Part::none;
};

} // namespace kalmo
