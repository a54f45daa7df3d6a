#pragma once

#include <memory>

namespace kalmo {

// How the video encoders running at once share the processors: the files of a
// recording and the stream each get an even share, and so does the picture conversion
// before each encoder. The one place these numbers are made.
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
    // width x height.
    static Threads plan(int encoders, int cores, int width, int height);

    // The share of an encoder opening now on this machine.
    static Threads forPicture(int width, int height);

    // Counts `encoders` more encoders as running until the returned handle is dropped.
    [[nodiscard]] static std::shared_ptr<void> reserve(int encoders);
    // Encoders counted now.
    static int reservedEncoders();
};

} // namespace kalmo
