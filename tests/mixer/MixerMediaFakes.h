#pragma once

#include "mixer/MixerFakes.h"
#include "sources/MediaFileInput.h"
#include "sources/MediaPlayer.h"

#include <functional>

namespace kalmo::test {

// A player that decodes nothing: the test says when a picture is ready.
class FakeMediaPlayer final : public MediaPlayer {
    Q_OBJECT
public:
    QString filePath() const override { return QStringLiteral("clip.mov"); }
    MediaItemStatus status() const override { return MediaItemStatus::ready; }
    double duration() const override { return 60.0; }
    bool hasVideo() const override { return true; }
    bool hasAudio() const override { return true; }
    std::optional<QSizeF> displaySize() const override { return QSizeF(1920, 1080); }
    FramePtr thumbnail() const override { return nullptr; }
    void play() override { playing = true; }
    void pause() override { playing = false; }
    bool isPlaying() const override { return playing; }
    MediaTime currentTime() const override { return MediaTime::fromSeconds(position, timescale); }
    void seek(MediaTime time, MediaTime, MediaTime) override {
        position = time.seconds();
        seeks.push_back(position);
    }
    void setLooping(bool l) override { looping = l; }
    bool isLooping() const override { return looping; }
    bool hasNewFrame(MediaTime) const override { return frameReady; }
    FramePtr copyFrame(MediaTime) override { return picture; }
    void setVolume(float v) override { vol = v; }
    float volume() const override { return vol; }
    void setMuted(bool m) override { muted = m; }
    bool isMuted() const override { return muted; }
    void setAudioOutputDevice(const QString& uid) override { device = uid; }
    QString audioOutputDevice() const override { return device; }
    void setAudioHook(AudioHook) override {}

    bool playing = false;
    bool looping = false;
    bool muted = false;
    bool frameReady = false;
    double position = 0;
    FramePtr picture;  // what every copy of the picture gives
    float vol = 0;
    QString device = QStringLiteral("untouched");
    std::vector<double> seeks;
};

// A media-file input on a fake player, with the player kept at hand.
struct FakeMedia {
    std::shared_ptr<MediaFileInput> input;
    FakeMediaPlayer* player;
};

class MixerMediaFixture : public MixerFixture {
protected:
    FakeMedia addMedia(const QString& name) {
        auto player = std::make_unique<FakeMediaPlayer>();
        FakeMediaPlayer* raw = player.get();
        auto input = std::make_shared<MediaFileInput>(name + ".mov", std::move(player), scheduler);
        add(input);
        return {input, raw};
    }
    // Adds a clip or a network source; what it gives tells whether the speakers play it.
    std::function<bool()> addHeard(const QString& name, bool clip) {
        if (clip) {
            FakeMedia m = addMedia(name);
            return [p = m.player] { return p->playing && p->vol > 0; };
        }
        auto n = addNetwork(name);
        return [n] { return n->volume > 0; };
    }
};

// The cases that follow the files' own playing state.
using MixerMediaPlayback = MixerMediaFixture;

} // namespace kalmo::test
