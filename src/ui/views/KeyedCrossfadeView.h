#pragma once

#include "core/Frame.h"
#include "core/Scheduler.h"
#include "model/AnyInputSource.h"
#include "model/ChromaKeyConfig.h"
#include "ui/views/OpacityFade.h"

#include <QWidget>

namespace kalmo {

class ChromaKeyedFrameRenderer;
class MixerState;

// One input chroma-keyed live on screen, on black: the view owns a keyed renderer and
// asks it for a new picture twelve times a second while shown (the first at once).
// When the input changes, the last keyed picture of the old input fades out under the
// new one over the last take's duration (at once for a cut, or with cross-fading off).
// Pictures are stretched to the view. No background is given, so no light wrap.
class KeyedCrossfadeView : public QWidget {
    Q_OBJECT
public:
    static constexpr double refreshInterval = 1.0 / 12.0;

    KeyedCrossfadeView(MixerState& mixer, Scheduler& scheduler, InputRef input, ChromaKeyConfig config,
                       bool crossfadeEnabled, QWidget* parent = nullptr);
    ~KeyedCrossfadeView() override;

    const InputRef& input() const { return input_; }
    // A change of the input's id fades from the old picture.
    void setInput(InputRef input);
    const ChromaKeyConfig& config() const { return config_; }
    // Other settings restart the refresh with them.
    void setConfig(const ChromaKeyConfig& config);
    bool crossfadeEnabled() const { return crossfadeEnabled_; }
    void setCrossfadeEnabled(bool enabled) { crossfadeEnabled_ = enabled; }

    ChromaKeyedFrameRenderer& renderer() const { return *renderer_; }
    const FramePtr& previousImage() const { return previousImage_; }
    double previousOpacity() const { return previousOpacity_.value(); }

    // Starts (or restarts) the refresh with `config` and asks for a picture at once.
    void startRenderTimer(const ChromaKeyConfig& config);
    void stopRenderTimer();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void inputChanged();

    MixerState& mixer_;
    Scheduler& scheduler_;
    InputRef input_;
    ChromaKeyConfig config_;
    bool crossfadeEnabled_;
    ChromaKeyedFrameRenderer* renderer_;
    FramePtr previousImage_;
    OpacityFade previousOpacity_;
};

} // namespace kalmo
