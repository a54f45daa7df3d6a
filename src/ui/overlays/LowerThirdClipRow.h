#pragma once

#include "overlays/LowerThirdClip.h"

#include <QWidget>

class QComboBox;
class QLabel;
class QToolButton;

namespace kalmo {

class LowerThirdsManager;

// One clip of the lower-thirds sheet: its thumbnail and name, the PIP slot it plays
// into, and Play, Stop and Remove.
class LowerThirdClipRow : public QWidget {
    Q_OBJECT
public:
    static constexpr int slotCount = 5;
    static constexpr QSize thumbnailSize{64, 36};

    LowerThirdClipRow(LowerThirdsManager& manager, LowerThirdClipRef clip, QWidget* parent = nullptr);

    const LowerThirdClipRef& clip() const { return clip_; }
    QLabel* nameLabel() const { return name_; }
    QComboBox* slotPicker() const { return slotPicker_; }
    QToolButton* playButton() const { return play_; }
    QToolButton* stopButton() const { return stop_; }
    QToolButton* removeButton() const { return remove_; }
    QWidget* thumbnail() const { return thumbnail_; }

private:
    void showSlot();

    LowerThirdsManager& manager_;
    LowerThirdClipRef clip_;
    QWidget* thumbnail_;
    QLabel* name_;
    QComboBox* slotPicker_;
    QToolButton* play_;
    QToolButton* stop_;
    QToolButton* remove_;
};

} // namespace kalmo
