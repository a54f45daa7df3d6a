#pragma once

#include <QPointer>
#include <QWidget>
#include <memory>

namespace kalmo {

class MediaFileInput;
class MediaTransportControls;
class MixerState;

// The transport bar of the main window. It drives the media file on Preview, else the
// one on Program (see transportFollowedMedia), and is a clear strip one point high when
// neither bus holds a media file. It follows Preview, Program and the input list.
class TransportControlsView : public QWidget {
    Q_OBJECT
public:
    static constexpr int emptyHeight = 1;

    explicit TransportControlsView(MixerState& mixer, QWidget* parent = nullptr);
    ~TransportControlsView() override;

    // The media the bar drives now; null when there is no bar.
    std::shared_ptr<MediaFileInput> followedMedia() const;
    // The bar; null when there is none.
    MediaTransportControls* controls() const { return controls_; }

private:
    void follow();

    QPointer<MixerState> mixer_;
    MediaTransportControls* controls_ = nullptr;
};

} // namespace kalmo
