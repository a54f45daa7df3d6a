// Records one movie file until it is killed: the picture changes colour every second
// and a tone plays. After each second of media it prints "written N" (N frames so far).
// The file is noted in the journal in JOURNAL_FOLDER while it is written.
// Usage: record_until_killed PATH FORMAT JOURNAL_FOLDER (FORMAT: a recording format's raw value)
#include "record/MovieWriter.h"
#include "record/RecordingJournal.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

using namespace kalmo;

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    const auto format = fromRaw<RecordingFormat>(QString::fromUtf8(argv[2]));
    if (!format) return 2;
    MovieSpec spec;
    spec.format = *format;
    spec.width = 320;
    spec.height = 180;
    spec.frameDuration = MediaTime(1, 25);
    spec.videoBitRate = 2'000'000;
    spec.audio = MovieWriter::audioTrackFor(*format, MovieAudioFormat{48000, 2});
    MovieWriter writer;
    writer.setJournal(std::make_shared<RecordingJournal>(QString::fromUtf8(argv[3])));
    if (!writer.open(QString::fromUtf8(argv[1]), spec)) {
        std::fprintf(stderr, "%s\n", writer.error().toUtf8().constData());
        return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    for (std::int64_t k = 0;; ++k) {
        // Four times real time: a few seconds of media in about a second.
        std::this_thread::sleep_until(start + std::chrono::milliseconds(10 * k));
        const auto shade = static_cast<std::uint8_t>(40 * ((k / 25) % 6));
        FramePtr frame = Frame::create(PixelFormat::BGRA, 320, 180);
        for (int y = 0; y < 180; ++y)
            for (int x = 0; x < 320; ++x) {
                std::uint8_t* p = frame->data() + y * frame->stride() + 4 * x;
                p[0] = shade, p[1] = static_cast<std::uint8_t>(x), p[2] = static_cast<std::uint8_t>(y), p[3] = 255;
            }
        auto sound = AudioBuffer::make(48000, 2, 1920);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 1920; ++i)
                sound->channel(c)[i] = 0.3f * static_cast<float>(std::sin(2 * M_PI * 440 * double(k * 1920 + i) / 48000));
        if (!writer.writeVideo(*frame, k) || !writer.writeAudio(sound, k * 1920)) {
            std::fprintf(stderr, "%s\n", writer.error().toUtf8().constData());
            return 1;
        }
        if ((k + 1) % 25 == 0) {
            std::printf("written %lld\n", static_cast<long long>(k + 1));
            std::fflush(stdout);
        }
    }
}
