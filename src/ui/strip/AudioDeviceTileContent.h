#pragma once

#include <QWidget>

namespace kalmo {

class AudioDeviceInput;
class MiniVUMeter;

// What the tile of an audio device shows instead of a picture: a waveform symbol above
// an 8-segment meter of the device's level, redrawn whenever the level changes.
class AudioDeviceTileContent : public QWidget {
    Q_OBJECT
public:
    explicit AudioDeviceTileContent(AudioDeviceInput& device, QWidget* parent = nullptr);

    MiniVUMeter* meter() const { return meter_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    MiniVUMeter* meter_;
};

} // namespace kalmo
