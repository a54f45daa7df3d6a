#pragma once

#include "record/RecordingFormat.h"

#include <memory>

namespace kalmo {

// How the video encoders running at once share the processors: the files of a
// recording and the stream each get an even share, and so does the picture conversion
// before each encoder. The one place these numbers are made.
//
// An H.264 encoder takes no more of its share than keeps it at its rate. Each of its
// threads codes a picture of its own and plans what that picture spends without
// knowing what the pictures still being coded beside it will; against the pictures of
// its rate buffer (a second of the rate), too many of them leave the file under its
// rate on pictures that grow busier. On a fractal zoom at 30p: 8 threads kept 93 to
// 97 % of the rate, 4 or fewer 102 %, as 1 did; at 24p, 4 threads 97 %, 3 threads
// 99.6 %; at 60p, 8 threads 102 %. So it takes at most one thread for every 7.5
// pictures a second: 3 at 24 and 25p, 4 at 30p, 6 at 48 and 50p, 8 at 60p. With 4, a
// file alone still encoded 1080p at about 280 pictures a second and 2160p at 63 (8:
// 316 and 82). A picture larger than one 4K picture takes its whole share instead: two
// 4K pictures side by side coded at 32 pictures a second with 4 threads (24 in its
// slowest round), too close to 30p to keep real time, and at 36 with 8. ProRes codes
// every picture alone, and H.265 kept its rate with any count (101 % with 1 to 8
// threads), so they take their whole share.
//
// A recording or a stream holds a reservation for its encoders while it runs; an
// encoder asks for its threads when it opens, from the reservations held at that
// moment (one encoder alone when nobody holds one).
class EncoderThreadPlan {
public:
    struct Threads {
        int encoder = 1;     // the encoder's own threads
        int conversion = 1;  // threads converting its pictures (its writer thread counts as one)
        bool operator==(const Threads&) const = default;
    };

    // The share of one of `encoders` encoders on `cores` processors, for pictures of
    // width x height in `format` at `framesPerSecond`.
    static Threads plan(int encoders, int cores, int width, int height, RecordingFormat format,
                        double framesPerSecond);

    // The share of an encoder opening now on this machine.
    static Threads forPicture(int width, int height, RecordingFormat format, double framesPerSecond);

    // Counts `encoders` more encoders as running until the returned handle is dropped.
    [[nodiscard]] static std::shared_ptr<void> reserve(int encoders);
    // Encoders counted now.
    static int reservedEncoders();
};

} // namespace kalmo
