#include "record/EncoderThreadPlan.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace kalmo {

namespace {
std::atomic<int> reserved{0};
// One thread converts this many pixels in time at 60 frames a second with room to
// spare (about 1.5 ms for 1920 x 1080 here).
constexpr long long pixelsPerConversionThread = 3840LL * 2160;
} // namespace

EncoderThreadPlan::Threads EncoderThreadPlan::plan(int encoders, int cores, int width, int height) {
    encoders = std::max(1, encoders);
    cores = std::max(1, cores);
    Threads t;
    // An even share, rounded up: an encoder waiting on its slowest thread leaves a core
    // idle now and then, which a neighbour's extra thread fills.
    t.encoder = std::max(1, (cores + encoders - 1) / encoders);
    const long long pixels = static_cast<long long>(std::max(0, width)) * std::max(0, height);
    const int wanted = static_cast<int>((pixels + pixelsPerConversionThread - 1) / pixelsPerConversionThread);
    t.conversion = std::clamp(wanted, 1, t.encoder);
    return t;
}

EncoderThreadPlan::Threads EncoderThreadPlan::forPicture(int width, int height) {
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    return plan(reservedEncoders(), cores, width, height);
}

std::shared_ptr<void> EncoderThreadPlan::reserve(int encoders) {
    encoders = std::max(0, encoders);
    reserved += encoders;
    return std::shared_ptr<void>(nullptr, [encoders](void*) { reserved -= encoders; });
}

int EncoderThreadPlan::reservedEncoders() { return std::max(1, reserved.load()); }

} // namespace kalmo
