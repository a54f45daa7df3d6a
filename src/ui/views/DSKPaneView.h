#pragma once

#include "overlays/CountdownTimerManager.h"
#include "core/Scheduler.h"

#include <QMetaObject>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QWidget>

class QLabel;

namespace kalmo {

class CountdownTimerManager;
class CountdownTimerPreview;
class CrossfadeInputView;
class MixerState;

// What a DSK monitor shows, bottom to top.
struct DSKPaneContent {
    // The input's name, or "No source"; hidden under a full-screen countdown.
    QString caption;
    bool captionShown = true;
    // The input's live picture (where the input has one).
    bool pictureShown = true;
    // The countdown filling the monitor on black.
    bool countdownFills = false;
    // The draggable countdown readout over the picture.
    bool countdownOver = false;
    bool operator==(const DSKPaneContent&) const = default;
};

// One DSK bus as a 16:9 monitor under its title ("DSK 1", "DSK 2"): the bus's input, or
// the countdown replacing it (full-screen mode) or lying over it (PIP mode), as the
// bus's output frames show it. The only interaction is dragging the countdown readout.
// Main thread.
class DSKPaneView : public QWidget {
    Q_OBJECT
public:
    static constexpr double titleSpacing = 4;

    // `countdown` may be null (the bus then never shows it); `scheduler` drives the
    // picture's frame polling.
    DSKPaneView(int dskNumber, MixerState& mixer, CountdownTimerManager* countdown, Scheduler& scheduler,
                QWidget* parent = nullptr);

    int dskNumber() const { return dskNumber_; }
    // The bus's countdown flag; false when the flag list is too short.
    static bool isTimerShown(const MixerState& mixer, int dskNumber);
    static DSKPaneContent content(const MixerState& mixer, const CountdownTimerManager* countdown, int dskNumber);
    // The 16:9 monitor fitted into an area and centred in it; an area without height
    // is taken as it is.
    static QRectF monitorRect(QSizeF area);

    DSKPaneContent currentContent() const { return content_; }
    // The monitor, in this widget's coordinates.
    QRect monitorGeometry() const;
    // The input's live picture, switched at once when the bus's input changes.
    CrossfadeInputView* pictureView() const { return picture_; }
    CountdownTimerPreview* countdownView() const { return countdownView_; }
    // Re-reads the bus; called on every change of the mixer or the countdown it shows.
    void refresh();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    class Monitor;
    class Border;
    void layoutMonitor();

    int dskNumber_;
    MixerState& mixer_;
    QPointer<CountdownTimerManager> countdown_;
    QLabel* title_;
    Monitor* monitor_;
    CrossfadeInputView* picture_;
    CountdownTimerPreview* countdownView_ = nullptr;
    Border* border_;
    DSKPaneContent content_;
    QMetaObject::Connection inputName_;
};

} // namespace kalmo
