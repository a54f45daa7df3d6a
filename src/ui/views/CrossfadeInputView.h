#pragma once

#include "core/Scheduler.h"
#include "model/AnyInputSource.h"
#include "model/ThumbnailAspectMode.h"
#include "ui/views/CrossfadeState.h"

#include <QRectF>
#include <QSizeF>
#include <QWidget>
#include <map>
#include <set>

namespace kalmo {

class InputContentView;
class MixerState;

// Where an input's layer lies in a pane of `pane` size: the full width for a stretched
// input, otherwise a centred 16:9 area as high as the pane (narrower than the pane, or
// overflowing it; clipping is the parent's).
QRectF crossfadeLayerRect(QSizeF pane, ThumbnailAspectMode mode);

// A monitor layer: shows the input its parent hands it and, when that input changes,
// fades from the previous one over the last take's duration, switches at once on a cut,
// or follows the T-bar while a manual transition runs. Every input of the show keeps a
// layer here (hidden unless current or outgoing), so a switch finds the new input's
// picture already running. An input handed in that is not in the show shows nothing.
class CrossfadeInputView : public QWidget {
    Q_OBJECT
public:
    CrossfadeInputView(MixerState& mixer, Scheduler& scheduler, InputRef input, bool crossfadeEnabled,
                       QWidget* parent = nullptr);
    ~CrossfadeInputView() override;

    const InputRef& input() const { return input_; }
    // The parent hands in the input to show now.
    void setInput(InputRef input);
    bool crossfadeEnabled() const { return crossfadeEnabled_; }
    void setCrossfadeEnabled(bool enabled) { crossfadeEnabled_ = enabled; }

    const CrossfadeState& state() const { return state_; }
    // The layer of an input of the show, null for others.
    InputContentView* layer(const QUuid& id) const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void syncLayers();
    void layoutLayers();
    void applyOpacities();
    // Program's transition as the mixer holds it now.
    CrossfadeState::Transition programTransition() const;

    MixerState& mixer_;
    Scheduler& scheduler_;
    InputRef input_;
    bool crossfadeEnabled_;
    CrossfadeState state_;
    std::map<QUuid, InputContentView*> layers_;
    std::set<QUuid> shown_;  // the inputs whose layers show
};

} // namespace kalmo
