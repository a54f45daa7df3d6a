#pragma once

#include "ui/main/BackgroundLoopSlot.h"
#include "ui/main/TopBarLayout.h"

#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class QSlider;

namespace kalmo {

class ConsoleButton;
class MenuPill;
class MixerState;
class MusicPlayerControls;
class OSCReceiver;

// What the top bar's buttons do. A button whose action is unset is shown disabled:
// the part of the show it opens is not there.
struct TopBarActions {
    std::function<void()> outputs;
    std::function<void()> save;  // always with the save panel
    std::function<void()> recall;
    std::function<void()> pip;
    std::function<void()> midi;
    std::function<void()> audio;
    std::function<void()> mixer;
    std::function<void()> syncTest;
    std::function<void()> ptz;
    std::function<void()> music;
    std::function<void()> lowerThirds;
    std::function<void()> help;
};

// The first row of the main window: the wordmark, the OSC status, the canvas-mode and
// frame-rate menus, the background-loop slot of the 2 x 4K canvas, and the console
// buttons with the music volume, whose place is kept while no music plays so the
// buttons never move under the pointer. It follows the canvas mode, the PIP Mix switch and
// the music player as they change, wherever the change came from.
class TopBarView : public QWidget {
    Q_OBJECT
public:
    static const QString canvasModeToolTip;
    static const QString frameRateToolTip;
    static constexpr int itemSpacing = 16;
    // The gap the items close to before the bar is cut off on a narrow window.
    static constexpr int minItemSpacing = 4;

    // `music` may be null (no music player): "Music" is disabled and no slider shows.
    TopBarView(MixerState& mixer, OSCReceiver& osc, MusicPlayerControls* music, TopBarActions actions,
               BackgroundLoopSlot::FileChooser loopChooser = {}, QWidget* parent = nullptr);
    ~TopBarView() override;

    TopBarState state() const;
    // The items shown now, in bar order.
    std::vector<TopBarItem> visibleItems() const;
    QWidget* item(TopBarItem which) const;
    ConsoleButton* button(const QString& title) const;
    MenuPill* canvasModePicker() const { return canvasPicker_; }
    MenuPill* frameRatePicker() const { return ratePicker_; }
    QSlider* musicVolumeSlider() const { return volume_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    void placeContent();

    MixerState& mixer_;
    MusicPlayerControls* music_;
    TopBarActions actions_;
    QWidget* content_ = nullptr;
    std::vector<std::pair<TopBarItem, QWidget*>> items_;
    std::map<QString, ConsoleButton*> buttons_;
    MenuPill* canvasPicker_ = nullptr;
    MenuPill* ratePicker_ = nullptr;
    QSlider* volume_ = nullptr;
    std::shared_ptr<void> musicObservation_;
};

} // namespace kalmo
