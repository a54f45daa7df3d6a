#include "record/EncoderThreadPlan.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

namespace kalmo {

namespace {
std::atomic<int> reserved{0};
// One thread converts this many pixels in time at 60 frames a second with room to
// spare (about 1.5 ms for 1920 x 1080 here).
constexpr long long pixelsPerConversionThread = 3840LL * 2160;
// The largest H.264 picture whose encoder is held to the threads that keep its rate.
constexpr long long largestRateFirstPicture = 3840LL * 2160;

// The most threads an H.264 encoder keeps its rate with at `framesPerSecond`: one for
// every 7.5 pictures a second, the rate counted in whole pictures (29.97 as 30).
int mostH264Threads(double framesPerSecond) {
    if (!(framesPerSecond > 0)) return 1;
    const double whole = std::ceil(std::min(framesPerSecond, 1000.0));
    return std::max(1, static_cast<int>(whole) * 2 / 15);
}
} // namespace

EncoderThreadPlan::Threads EncoderThreadPlan::plan(int encoders, int cores, int width, int height,
                                                   RecordingFormat format, double framesPerSecond) {
    encoders = std::max(1, encoders);
    cores = std::max(1, cores);
    Threads t;
    // An even share, rounded up: an encoder waiting on its slowest thread leaves a core
    // idle now and then, which a neighbour's extra thread fills.
    const int share = std::max(1, (cores + encoders - 1) / encoders);
    const long long pixels = static_cast<long long>(std::max(0, width)) * std::max(0, height);
    // Above one 4K picture the threads keep the encoder in real time first.
    const bool rateFirst = format == RecordingFormat::h264 && pixels <= largestRateFirstPicture;
    t.encoder = rateFirst ? std::min(share, mostH264Threads(framesPerSecond)) : share;
    const int wanted = static_cast<int>((pixels + pixelsPerConversionThread - 1) / pixelsPerConversionThread);
    t.conversion = std::clamp(wanted, 1, share);
    return t;
}

EncoderThreadPlan::Threads EncoderThreadPlan::forPicture(int width, int height, RecordingFormat format,
                                                         double framesPerSecond) {
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    return plan(reservedEncoders(), cores, width, height, format, framesPerSecond);
}

std::shared_ptr<void> EncoderThreadPlan::reserve(int encoders) {
    encoders = std::max(0, encoders);
    reserved += encoders;
    return std::shared_ptr<void>(nullptr, [encoders](void*) { reserved -= encoders; });
}

int EncoderThreadPlan::reservedEncoders() { return std::max(1, reserved.load()); }

} // namespace kalmo
