#pragma once

#include <functional>
#include <memory>

namespace kalmo {

// What the top bar reads and sets of the music player: whether it plays, and its
// volume. Main thread.
class MusicPlayerControls {
public:
    virtual ~MusicPlayerControls() = default;

    virtual bool isPlaying() const = 0;
    // 0...1.
    virtual float volume() const = 0;
    virtual void setVolume(float volume) = 0;
    // `onChange` runs after every change of isPlaying or volume, for as long as the
    // returned token is held.
    virtual std::shared_ptr<void> observe(std::function<void()> onChange) = 0;
};

} // namespace kalmo
