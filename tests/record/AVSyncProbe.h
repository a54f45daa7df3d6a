#pragma once

// Sound-and-picture sync measured end to end: a clip that flashes white for one frame
// and beeps at 1 kHz for 40 ms from the same moment, once a second, made with the ffmpeg
// tool; and the analysis of what came out (a movie file, or a stream saved to a file):
// the times of the flash frames, the onsets of the beeps, and how far each beep lies
// from its flash. Used by the recording and stream tests and by bench_av_sync.

#include <QString>
#include <optional>
#include <vector>

namespace kalmo {
struct LoopbackPacket;
}

namespace kalmo::test {

struct FlashBeepClip {
    QString path;  // empty when the ffmpeg tool failed
    int framesPerSecond = 50;
    double seconds = 0;
};

// A clip of `seconds` at `framesPerSecond` (160 x 90 H.264 without B-frames and 48 kHz
// stereo PCM in a QuickTime movie): black, with a white frame and the start of a beep at
// every whole second from 0.5 s on.
FlashBeepClip makeFlashBeepClip(const QString& folder, double seconds = 6, int framesPerSecond = 50);

struct AVSyncResult {
    std::vector<double> flashes;  // seconds, first bright frame of each flash
    std::vector<double> beeps;    // seconds, first loud sample of each beep
    // Beep minus flash for every flash with a beep within half a second; negative:
    // the sound comes early.
    std::vector<double> offsets;
    std::vector<double> pairedFlashes;  // the flash of each offset
    std::optional<QString> error;

    double median() const;
    double largest() const;  // the largest offset by size
};

// Pairs every flash with the nearest beep within half a second (fills `offsets`).
void pairFlashesWithBeeps(AVSyncResult& result);

// What a receiver of a network output sees: each packet shown or heard from the moment
// it arrives (a picture whose middle is white is a flash; sound louder than the beep
// threshold after a pause is a beep).
class ReceivedAVSync {
public:
    void packet(const LoopbackPacket& packet, double arrival);
    // The flashes, beeps and their offsets so far.
    AVSyncResult result() const;

private:
    AVSyncResult seen_;
    bool bright_ = false;
    double lastLoud_ = -1e9;
};

// Decodes the first video and the first audio stream of `path` (a file or a URL FFmpeg
// reads) and pairs flashes with beeps. Only what lies in [fromSeconds, toSeconds] of
// the file's timeline counts.
AVSyncResult measureAVSync(const QString& path, double fromSeconds = 0, double toSeconds = 1e9);

} // namespace kalmo::test
