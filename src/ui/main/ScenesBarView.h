#pragma once

#include "ui/main/SceneEditor.h"

#include <QPointer>
#include <QUuid>
#include <QWidget>
#include <map>
#include <vector>

class QHBoxLayout;
class QLabel;
class QScrollArea;

namespace kalmo {

class MixerState;
class SceneAddButton;
class SceneChip;
class SceneMIDIBindings;

// The bottom row of the main window: the "SCENES" title, one chip per scene of the show
// in a row that scrolls sideways, and a button that adds a scene. It keeps nothing of its
// own: the chips follow the mixer's scene list and its scene recalled last.
//
// `midi` (may be null) and `keyingEditor` (may be empty) are handed to the scene editors.
class ScenesBarView : public QWidget {
    Q_OBJECT
public:
    static constexpr int barHeight = 44;

    explicit ScenesBarView(MixerState& mixer, SceneMIDIBindings* midi = nullptr,
                           KeyingEditorFactory keyingEditor = {}, QWidget* parent = nullptr);
    ~ScenesBarView() override;

    // The chips in row order.
    std::vector<SceneChip*> chips() const;
    SceneChip* chip(const QUuid& sceneID) const;
    SceneAddButton* addButton() const { return addButton_; }
    QLabel* title() const { return title_; }
    QScrollArea* scrollArea() const { return scroll_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuildChips();

    QPointer<MixerState> mixer_;
    SceneMIDIBindings* midi_;
    KeyingEditorFactory keyingEditor_;
    QLabel* title_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* row_ = nullptr;
    QHBoxLayout* rowLayout_ = nullptr;
    SceneAddButton* addButton_ = nullptr;
    std::map<QUuid, SceneChip*> chips_;
    std::vector<QUuid> order_;
};

} // namespace kalmo
