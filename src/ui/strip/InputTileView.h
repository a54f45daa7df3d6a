#pragma once

#include "model/AnyInputSource.h"
#include "model/ThumbnailAspectMode.h"
#include "ui/strip/InputStripEnvironment.h"

#include <QColor>
#include <QPoint>
#include <QSizeF>
#include <QWidget>
#include <vector>

class QAbstractButton;
class QLabel;

namespace kalmo {

class AudioDeviceTileContent;
class FrameView;
class ISORecordToggle;
class InputSource;
class MediaFileInput;
class MixerState;
class ToggleChip;

// What a tile shows in its picture area, by the class of the input's source.
enum class TileFace {
    capturePreview,  // a camera or capture card, live
    networkFrame,    // an NDI or OMT source, live
    playerPreview,   // a video file while it plays
    thumbnail,       // a paused video file with a thumbnail
    empty,           // a paused video file without one: only the panel shows
    still,           // a still image or colour card
    audioDevice,     // the waveform and level meter of an audio device
    missing,         // the dashed "Missing" placeholder
    kindSymbol,      // any other source: the symbol of its kind
};
TileFace tileFaceFor(const InputSource& source);
// Whether the face shows a picture through a frame view.
bool tileFaceShowsPicture(TileFace face);

// The frame around a tile's picture: red on Program (also when on Preview), green on
// Preview, the panel border otherwise.
struct TileBorder {
    QColor color;
    double width = 1;
    bool operator==(const TileBorder&) const = default;
};
TileBorder tileBorderFor(bool onProgram, bool onPreview);

// The picture's size in points at a tile scale: 140 x 79 at 1.0.
QSizeF tilePictureSize(double scale);
// The fixed width of the chip rows and the name, whatever the scale.
constexpr double tileChipRowWidth = 140;
// Whether an input of this kind carries an ISO dot (the kinds recorded live).
bool tileHasISODot(InputKind kind);

// Play/pause of a tile: pauses a playing file; plays the Program input with its audio;
// plays any other file silently.
void toggleTilePlayback(MediaFileInput& media, bool onProgram);

// One chip of a tile: the mute chip, the output chips 1 to 3 and the DSK chips 1 and 2,
// in this order (the first four make the first row).
struct TileChipState {
    QString label;
    bool isActive = false;
    QColor activeColor;
    QString help;
    bool operator==(const TileChipState&) const = default;
};
constexpr int tileChipCount = 6;
std::vector<TileChipState> tileChips(const MixerState& mixer, const InputSource& source);
// Runs the action of chip `index` (0 mute, 1-3 outputs, 4-5 DSK) for the input.
void runTileChip(MixerState& mixer, int index, const InputSource& source);

// The tile of one input in the strip: its live picture or a placeholder at the strip's
// scale, framed by its Preview/Program state, with the remove, play/pause, loop and ISO
// buttons, the chip rows and the name. A click on the picture puts the input on
// Preview. The strip that holds it refreshes it when a change of the mixer concerns it.
// The tile neither starts nor stops a live source: it runs while the show holds its
// input (MixerState), so a strip that rebuilds its tiles, or a show recalled over
// itself, leaves it running; hiding or minimising the window does too.
class InputTileView : public QWidget {
    Q_OBJECT
public:
    static constexpr double dimmedOpacity = 0.4;

    InputTileView(InputRef input, const InputStripEnvironment& environment, QWidget* parent = nullptr);
    ~InputTileView() override;

    const InputRef& input() const { return input_; }
    QUuid inputID() const { return input_->id(); }

    TileFace face() const { return face_; }
    TileBorder border() const;
    QSizeF pictureSize() const;
    ThumbnailAspectMode aspectMode() const;
    bool isHovering() const { return isHovering_; }
    void setHovering(bool hovering);
    bool isDimmed() const { return dimmed_; }
    void setDimmed(bool dimmed);

    // Parts, for the strip and for checks.
    QWidget* pictureArea() const;
    FrameView* frameView() const { return frameView_; }
    ToggleChip* chip(int index) const { return chips_[std::size_t(index)]; }
    ISORecordToggle* isoDot() const { return isoDot_; }
    QAbstractButton* removeButton() const;
    QAbstractButton* playPauseButton() const;
    QAbstractButton* loopButton() const;
    QString nameText() const;

    // The click on the picture: puts the input on Preview.
    void selectPreview();
    // Redraws everything from the model: run on every change of the input, and by the
    // strip on a change of the mixer's tile scale or of this input's aspect mode.
    void refresh();
    // What a change of Program or Preview changes: the frame.
    void refreshBorder();
    // What a change of the output routing or the DSK buses changes: the chips.
    void refreshChips();
    // How many times it has redrawn from the model, in part or in whole.
    int refreshCount() const { return refreshCount_; }

Q_SIGNALS:
    // The picture was dragged past the drag distance: the strip starts a drag.
    void dragRequested(kalmo::InputTileView* tile);
    // A drag carrying plain text entered this tile / was dropped on it.
    void dropEntered(kalmo::InputTileView* tile);
    void dropped(kalmo::InputTileView* tile);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    class PictureArea;
    class BorderOverlay;
    class OverlayButton;
    friend class PictureArea;

    void applyFace();
    void applyScale();
    void drawChips();
    void layoutOverlays();
    void showContextMenu(const QPoint& globalPos);

    InputRef input_;
    InputStripEnvironment env_;
    TileFace face_ = TileFace::kindSymbol;
    bool faceApplied_ = false;
    bool isHovering_ = false;
    bool dimmed_ = false;
    int refreshCount_ = 0;

    PictureArea* picture_ = nullptr;
    FrameView* frameView_ = nullptr;
    AudioDeviceTileContent* audioContent_ = nullptr;
    BorderOverlay* borderOverlay_ = nullptr;
    OverlayButton* removeButton_ = nullptr;
    OverlayButton* playButton_ = nullptr;
    OverlayButton* loopButton_ = nullptr;
    ISORecordToggle* isoDot_ = nullptr;
    std::vector<ToggleChip*> chips_;
    QLabel* name_ = nullptr;
};

} // namespace kalmo
