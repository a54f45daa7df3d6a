#include "platform/ReceivedFrameConverter.h"
#include "platform/ndi/Library.h"
#include "platform/ndi/Receiver.h"
#include "platform/ndi/Sender.h"

#include <benchmark/benchmark.h>
#include <vector>

using namespace kalmo;

// Turning a received 1080p BGRA frame into a pooled Frame: one copy when the strides
// match, one copy per row otherwise.
static void BM_ConvertReceived1080p(benchmark::State& state) {
    const int stride = static_cast<int>(state.range(0));
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(stride) * 1080, 0x7f);
    ReceivedFrameConverter converter;
    const ReceivedVideo video{bytes.data(), bytes.size(), 1920, 1080, stride, fourCC("BGRA")};
    for (auto _ : state) {
        auto frame = converter.makeFrame(video);
        benchmark::DoNotOptimize(frame->data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_ConvertReceived1080p)->Arg(7680)->Arg(7680 + 52);

// One 1080p frame from a sender to a receiver of the same process and into a Frame.
static void BM_LoopbackRoundTrip1080p(benchmark::State& state) {
    ndi::initialize();
    ndi::SenderSettings s;
    s.name = "Bench";
    auto sender = ndi::Sender::create(s);
    ndi::ReceiverSettings r;
    r.sourceName = sender->fullName();
    auto receiver = ndi::Receiver::create(r);
    std::vector<std::uint8_t> bytes(7680u * 1080u, 0x40);
    ndi::VideoFrame out;
    out.xres = 1920;
    out.yres = 1080;
    out.fourCC = ndi::fourCCBGRA;
    out.frameRateN = 60000;
    out.frameRateD = 1001;
    out.data = bytes.data();
    out.lineStrideBytes = 7680;
    ReceivedFrameConverter converter;
    for (auto _ : state) {
        sender->sendVideo(out);
        ndi::VideoFrame in;
        receiver->capture(&in, nullptr, 1000);
        auto frame = converter.makeFrame({in.data, in.dataSizeBytes, in.xres, in.yres, in.lineStrideBytes, in.fourCC});
        benchmark::DoNotOptimize(frame->data());
        receiver->freeVideo(in);
    }
    receiver.reset();
    sender.reset();
    ndi::destroy();
}
BENCHMARK(BM_LoopbackRoundTrip1080p);

BENCHMARK_MAIN();
