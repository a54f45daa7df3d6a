/*
 * Turns received pictures and sound into the program's own frames and buffers, with a check before
 * each copy. Pictures go into frames from a pool that lasts as long as the size stays the same,
 * while each sound block gets a new buffer. The pool pointer and the reserved count are shared
 * with threads that call reservePictures, so both are changed under poolLock_.
 */
#include "platform/ReceivedFrameConverter.h"

#include "platform/NetworkLimits.h"

#include <algorithm>
#include <cstring>

namespace kalmo {

namespace {
constexpr std::uint32_t bgra = fourCC("BGRA");
constexpr std::uint32_t bgrx = fourCC("BGRX");
} // namespace

bool ReceivedFrameConverter::isAcceptable(const ReceivedVideo& v) {
    if (!v.data || (v.fourCC != bgra && v.fourCC != bgrx)) return false;
    if (v.width < 1 || v.height < 1 || v.width > NetworkLimits::maxVideoExtent ||
        v.height > NetworkLimits::maxVideoExtent)
        return false;
    // The width is already bounded, so the product cannot overflow. A row 1920 wide needs at least
    // 7680 bytes.
    if (v.lineStride < v.width * 4 || v.lineStride > NetworkLimits::maxLineStride) return false;
    // Every row, the last one included, must lie inside the delivered bytes.
    return static_cast<std::size_t>(v.lineStride) * static_cast<std::size_t>(v.height) <= v.dataSize;
}

bool ReceivedFrameConverter::isAcceptable(const ReceivedAudio& a) {
    if (!a.data) return false;
    if (a.channelCount < 1 || a.channelCount > NetworkLimits::maxAudioChannels) return false;
    if (a.samplesPerChannel < 1 || a.samplesPerChannel > NetworkLimits::maxAudioSamples) return false;
    if (a.sampleRate < NetworkLimits::minSampleRate || a.sampleRate > NetworkLimits::maxSampleRate)
        return false;
    // Must come before the cast below, which would turn a negative stride into a huge one.
    if (a.channelStrideBytes < 0) return false;
    // A plane starts every stride / 4 floats; planes may not overlap.
    const std::size_t planeStride = static_cast<std::size_t>(a.channelStrideBytes) / sizeof(float);
    const std::size_t samples = static_cast<std::size_t>(a.samplesPerChannel);
    if (planeStride < samples) return false;
    // The last plane needs only its samples, not a full stride: 2 channels of 480 samples with a
    // stride of 2048 bytes need (512 + 480) * 4 = 3968 bytes.
    const std::size_t needed =
        (static_cast<std::size_t>(a.channelCount - 1) * planeStride + samples) * sizeof(float);
    return needed <= a.dataSize;
}

FramePtr ReceivedFrameConverter::makeFrame(const ReceivedVideo& v) {
    if (!isAcceptable(v)) return nullptr;
    // Reading pool_ here needs no lock, because only this thread replaces it.
    if (!pool_ || pool_->width() != v.width || pool_->height() != v.height) {
        auto pool = std::make_shared<FramePool>(PixelFormat::BGRA, v.width, v.height, poolKeep);
        std::lock_guard lock(poolLock_);
        // The new pool takes over the count asked for earlier, before other threads can see it.
        if (reserved_ > 0) pool->reserve(reserved_);
        pool_ = std::move(pool);
    }
    FramePtr frame = pool_->acquire();
    if (!frame) return nullptr;
    std::uint8_t* dst = frame->data();
    const int dstStride = frame->stride();
    // With equal strides the rows line up, so one copy takes them all, padding included.
    if (dstStride == v.lineStride) {
        std::memcpy(dst, v.data, static_cast<std::size_t>(v.lineStride) * static_cast<std::size_t>(v.height));
    } else {
        // The shorter stride keeps each copy inside both rows: from 7936 bytes to 7680, only 7680
        // are copied.
        const std::size_t rowBytes = static_cast<std::size_t>(std::min(dstStride, v.lineStride));
        for (int r = 0; r < v.height; ++r)
            std::memcpy(dst + static_cast<std::size_t>(r) * static_cast<std::size_t>(dstStride),
                        v.data + static_cast<std::size_t>(r) * static_cast<std::size_t>(v.lineStride),
                        rowBytes);
    }
    if (v.fourCC == bgrx) {
        // The fourth byte of BGRX carries nothing: the picture is opaque.
        for (int r = 0; r < v.height; ++r) {
            std::uint8_t* row = dst + static_cast<std::size_t>(r) * static_cast<std::size_t>(dstStride);
            for (int x = 0; x < v.width; ++x) row[x * 4 + 3] = 0xFF;
        }
    }
    return frame;
}

void ReceivedFrameConverter::reservePictures(std::size_t count) {
    std::lock_guard lock(poolLock_);
    // Remembered even when no pool exists yet, so that makeFrame can apply it to the next one.
    reserved_ = count;
    if (pool_) pool_->reserve(count);
}

AudioBufferPtr ReceivedFrameConverter::makeAudioBuffer(const ReceivedAudio& a) {
    if (!isAcceptable(a)) return nullptr;
    auto buffer = AudioBuffer::make(a.sampleRate, a.channelCount, a.samplesPerChannel);
    if (!buffer) return nullptr;
    // Rounds down just as isAcceptable does, so the planes read here are the ones it checked; a
    // stride of 1923 bytes gives 480 floats.
    const std::size_t planeStride = static_cast<std::size_t>(a.channelStrideBytes) / sizeof(float);
    // Copies plane by plane and leaves out the padding between them.
    for (int c = 0; c < a.channelCount; ++c)
        std::memcpy(buffer->channel(c), a.data + static_cast<std::size_t>(c) * planeStride,
                    static_cast<std::size_t>(a.samplesPerChannel) * sizeof(float));
    return buffer;
}

} // namespace kalmo
