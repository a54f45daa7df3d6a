#pragma once

#include "core/Scheduler.h"
#include "ui/views/PipBoxWidget.h"

#include <QImage>
#include <QPointF>
#include <QRect>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace kalmo {

class ChromaKeyedFrameRenderer;
class MixerState;

// One picture-in-picture box over the Program canvas, placed at the slot's centre and
// size (the widget is the box with a margin for its shadow): the slot's input live (with the input's own
// crop and aspect mode), or, while the slot's key is on, a keyed picture of it that is
// light-wrapped from the Program input and refreshed twelve times a second; then the
// slot's crop, the border when asked, and a soft shadow.
//
// The box of a live slot can be dragged with the mouse: every movement writes the
// slot's new centre into the mixer's slots (no PIP fade). Only the centre changes on
// the canvas; the centre stays within the canvas, so a box may lie half outside. A box
// without a live slot (the frozen boxes of an outgoing layout, or a canvas that only
// shows) never takes the mouse. An invisible box (switched off, or without an input
// in the show) takes no mouse either and runs no keyed refresh.
class PictureInPictureOverlay : public PipBoxWidget {
    Q_OBJECT
public:
    static constexpr double keyedRefreshInterval = 1.0 / 12.0;
    // A press must move this far (canvas units) before it counts as a drag.
    static constexpr double minimumDragDistance = 2.0;
    static constexpr int shadowRadius = 8;

    PictureInPictureOverlay(MixerState& mixer, Scheduler& scheduler, std::optional<std::size_t> liveSlot,
                            QWidget* parent = nullptr);
    ~PictureInPictureOverlay() override;

    void setCanvasSize(QSize size) override;
    void setSlot(const PictureInPictureConfig& slot) override;
    void setBackground(const InputRef& background) override;

    const PictureInPictureConfig& slot() const { return slot_; }
    std::optional<std::size_t> liveSlot() const { return liveSlot_; }
    const InputRef& background() const { return background_; }
    // Switched on with an input that is in the show.
    bool isBoxVisible() const { return visible_; }
    // The box's rectangle on the canvas; empty while no box shows.
    QRect boxRect() const;
    // Whether the box shows the keyed picture rather than the live input.
    bool showsKeyedPicture() const { return keyed_; }
    bool isKeyedPreviewRunning() const;
    ChromaKeyedFrameRenderer& keyedRenderer() const { return *renderer_; }

    // The drag, in canvas units since it began. The first change takes the start from
    // the slot; later ones from the remembered start, which the end forgets.
    std::optional<QPointF> dragStartCenter() const { return dragStartCenter_; }
    void dragChanged(QPointF translation);
    void dragEnded();

    // (Re)starts the keyed refresh when the box is on, keyed and has an input (a first
    // picture is asked for at once); otherwise stops it.
    void startKeyedPreview();
    void stopKeyedPreview();

    // Where the console's trace lines of this box also go (tests listen here).
    void setDiagnosticObserver(std::function<void(const QString&)> observer) { diagnostics_ = std::move(observer); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // What the keyed refresh depends on: a change of any restarts it.
    struct PreviewInputs {
        bool enabled = false;
        ChromaKeyConfig keying;
        std::optional<QUuid> source;
        bool operator==(const PreviewInputs&) const = default;
    };

    InputRef sourceInput() const;
    PreviewInputs previewInputs() const;
    void refresh();
    void layoutBox();
    void enabledChanged(bool old, bool now);
    void renderKeyed();
    void writeCenter(QPointF center);

    MixerState& mixer_;
    Scheduler& scheduler_;
    const std::optional<std::size_t> liveSlot_;
    PictureInPictureConfig slot_;
    bool hasSlot_ = false;
    QSize canvasSize_;
    InputRef background_;
    ChromaKeyedFrameRenderer* renderer_;
    QWidget* box_;
    QWidget* content_ = nullptr;
    QWidget* border_;
    bool visible_ = false;
    bool keyed_ = false;
    // The input the box shows, and the one the keyed renderer's picture is of.
    std::weak_ptr<AnyInputSource> shownInput_;
    std::weak_ptr<AnyInputSource> keyedSource_;
    PreviewInputs previewInputs_;
    QImage shadow_;
    // Where the press was, in global coordinates: the box moves under the mouse.
    std::optional<QPointF> pressPosition_;
    bool dragging_ = false;
    std::optional<QPointF> dragStartCenter_;
    std::function<void(const QString&)> diagnostics_;
};

} // namespace kalmo
