#pragma once

#include <QWidget>
#include <memory>

class QLabel;
class QToolButton;

namespace kalmo {

class MediaFileInput;
class TransportMarkChip;
class TransportScrubSlider;

// The one-line transport of a media-file input: play/pause, the IN chip, the scrub
// slider with the mark ticks, the OUT chip and the time still to play. It keeps no
// state: it shows the input's published transport values and redraws when they change.
class MediaTransportControls : public QWidget {
    Q_OBJECT
public:
    static constexpr int remainingWidth = 76;

    explicit MediaTransportControls(std::shared_ptr<MediaFileInput> media, QWidget* parent = nullptr);
    ~MediaTransportControls() override;

    const std::shared_ptr<MediaFileInput>& media() const { return media_; }

    QToolButton* playPauseButton() const { return playPause_; }
    TransportMarkChip* inChip() const { return inChip_; }
    TransportMarkChip* outChip() const { return outChip_; }
    TransportScrubSlider* scrubSlider() const { return scrub_; }
    QLabel* remainingLabel() const { return remaining_; }
    // The symbol on the play/pause button: "pause.fill" while playing, else "play.fill".
    QString playPauseSymbol() const;

    // Re-reads the input's transport values.
    void refresh();

private:
    void playPause();
    void scrubTo(double seconds);

    std::shared_ptr<MediaFileInput> media_;
    QToolButton* playPause_ = nullptr;
    TransportMarkChip* inChip_ = nullptr;
    TransportScrubSlider* scrub_ = nullptr;
    TransportMarkChip* outChip_ = nullptr;
    QLabel* remaining_ = nullptr;
};

} // namespace kalmo
