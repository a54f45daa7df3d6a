#pragma once

#include "ui/main/MusicPlayerControls.h"

#include <QPointer>

namespace kalmo {

class MusicPlaylistManager;

// The top bar's view of the show's music player: whether it plays, and its volume.
// Holds the player weakly. Main thread.
class MusicPlayerControlsAdapter final : public MusicPlayerControls {
public:
    explicit MusicPlayerControlsAdapter(MusicPlaylistManager& player);

    bool isPlaying() const override;
    float volume() const override;
    void setVolume(float volume) override;
    std::shared_ptr<void> observe(std::function<void()> onChange) override;

private:
    QPointer<MusicPlaylistManager> player_;
};

} // namespace kalmo
