// A live device whose clock drifts from the show's, through the recording's sound mix
// for five minutes of show time (virtual time, as fast as it goes): for each drift, the
// holes (silent runs) and the drops (breaks in the device's sample counter) in what the
// mix gives out, the corrections it counted, how far the sound's place strayed against
// the clock, the latency the steering adds, and the time it takes per second of sound.
// Then the two ways of stretching the sound compared on a 1 kHz and a 10 kHz tone at
// +1000 ppm: libswresample's compensation (what the mix uses) against a 4-point cubic
// interpolation of our own: the noise each leaves (signal to residual, in dB) and its
// cost per second of stereo sound.
#include "record/DriftingDevice.h"
#include "audio/AudioConverter.h"
#include "audio/DriftSteeredConverter.h"
#include "record/TimedAudioMix.h"

#include <benchmark/benchmark.h>

#include <QUuid>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

using namespace kalmo;
using kalmo::test::CounterReader;
using kalmo::test::DriftingDevice;

namespace {

constexpr double rate = 48000;
constexpr double frame = 1.0 / 25;

void BM_LiveDeviceDrift(benchmark::State& state) {
    const double ppm = static_cast<double>(state.range(0));
    const double seconds = 300.0;
    for (auto _ : state) {
        DriftingDevice device(ppm);
        TimedAudioMix mix(rate, 2);
        const QUuid mic = QUuid::createUuid();
        CounterReader reader(ppm);
        std::mt19937 jitter(11);
        std::uniform_real_distribution<double> late(0.0, 0.006);
        double largestStretch = 0;  // of what it learnt
        for (int k = 1; k <= static_cast<int>(seconds / frame); ++k) {
            const double now = k * frame + late(jitter);
            if (auto blocks = device.due(now); !blocks.empty()) mix.add(mic, blocks, now);
            if (auto block = mix.take(now)) reader.feed(block->buffer->channel(0), block->buffer->frameCount());
            largestStretch = std::max(largestStretch, std::abs(mix.learntDrift(mic)));
        }
        state.counters["holes"] = reader.silentRuns();
        state.counters["drops"] = reader.breaks();
        state.counters["corrections"] = static_cast<double>(mix.correctionTotals().count);
        state.counters["place_spread_ms"] = (reader.latest() - reader.earliest()) * 1000.0 / rate;
        state.counters["place_end_ms"] = reader.last() * 1000.0 / rate;
        state.counters["stretch_ppm"] = mix.learntDrift(mic) * 1e6;
        state.counters["largest_stretch_ppm"] = largestStretch * 1e6;
        // What the steering adds to the sound's way: the resampler's filter holds back
        // this much; the cushion (the time sound is given to arrive) is as before.
        DriftSteeredConverter probe(rate, 2);
        auto warm = AudioBuffer::make(rate, 2, 960);
        probe.convert(warm);
        state.counters["latency_added_ms"] = static_cast<double>(probe.heldBackFrames()) * 1000.0 / rate;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * seconds * rate));
}
BENCHMARK(BM_LiveDeviceDrift)->Arg(-1000)->Arg(-300)->Arg(-35)->Arg(35)->Arg(300)->Arg(1000)
    ->Unit(benchmark::kMillisecond)->Iterations(1);

std::vector<float> tone(double hz, std::int64_t frames) {
    std::vector<float> out(static_cast<std::size_t>(frames));
    for (std::int64_t i = 0; i < frames; ++i) out[static_cast<std::size_t>(i)] = 0.5f * static_cast<float>(std::sin(2 * M_PI * hz * double(i) / rate));
    return out;
}

// Signal to residual of `y` against the best-fitting sine of about `hz` (in dB), over a
// second in its middle: the frequency is searched within a few parts in 10^6 of it, as
// the stretch each way makes is exact only to the resampler's step.
double signalToNoiseAt(const std::vector<float>& y, double hz);
double signalToNoise(const std::vector<float>& y, double hz) {
    double best = -1e9;
    for (int k = -60; k <= 60; ++k) best = std::max(best, signalToNoiseAt(y, hz * (1.0 + k * 1e-7)));
    return best;
}

double signalToNoiseAt(const std::vector<float>& y, double hz) {
    const std::size_t from = y.size() / 4, to = from + 48000;
    double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
    for (std::size_t m = from; m < to; ++m) {
        const double s = std::sin(2 * M_PI * hz * double(m) / rate), c = std::cos(2 * M_PI * hz * double(m) / rate);
        ss += s * s; sc += s * c; cc += c * c; ys += y[m] * s; yc += y[m] * c;
    }
    const double det = ss * cc - sc * sc;
    const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
    double signal = 0, noise = 0;
    for (std::size_t m = from; m < to; ++m) {
        const double fit = a * std::sin(2 * M_PI * hz * double(m) / rate) + b * std::cos(2 * M_PI * hz * double(m) / rate);
        signal += fit * fit;
        noise += (y[m] - fit) * (y[m] - fit);
    }
    return 10 * std::log10(signal / noise);
}

// Our own way: each output sample read between four input samples with a cubic
// (Catmull-Rom) curve, at input position m / (1 + stretch).
std::vector<float> cubicStretch(const std::vector<float>& x, double stretch) {
    std::vector<float> y;
    const double step = 1.0 / (1.0 + stretch);
    for (double p = 1.0; p + 2 < static_cast<double>(x.size()); p += step) {
        const auto i = static_cast<std::size_t>(p);
        const float t = static_cast<float>(p - static_cast<double>(i));
        const float a = x[i - 1], b = x[i], c = x[i + 1], d = x[i + 2];
        y.push_back(b + 0.5f * t * (c - a + t * (2 * a - 5 * b + 4 * c - d + t * (3 * (b - c) + d - a))));
    }
    return y;
}

std::vector<float> swrStretch(const std::vector<float>& x, double stretch) {
    AudioConverter converter(rate, 1, true);
    converter.setStretch(stretch);
    std::vector<float> y;
    for (std::size_t at = 0; at + 480 <= x.size(); at += 480) {
        auto block = AudioBuffer::make(rate, 1, 480);
        std::copy_n(x.data() + at, 480, block->channel(0));
        auto out = converter.convert(block);
        y.insert(y.end(), out->channel(0), out->channel(0) + out->frameCount());
    }
    return y;
}

void BM_StretchWay(benchmark::State& state) {
    const bool ours = state.range(0) == 1;
    const double hz = static_cast<double>(state.range(1));
    const auto x = tone(hz, 4 * 48000);
    // The tone the stretch makes: hz / (1 + stretch).
    constexpr double stretch = 0.001;
    std::vector<float> y;
    for (auto _ : state) {
        y = ours ? cubicStretch(x, stretch) : swrStretch(x, stretch);
        benchmark::DoNotOptimize(y.data());
    }
    state.counters["snr_db"] = signalToNoise(y, hz / (1 + stretch));
    // Two channels of a second of sound each: the work per second of stereo sound.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(x.size()));
    state.SetLabel(ours ? "cubic interpolation" : "libswresample compensation");
}
BENCHMARK(BM_StretchWay)->Args({0, 1000})->Args({1, 1000})->Args({0, 10000})->Args({1, 10000})
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
