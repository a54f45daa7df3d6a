#include "audio/AudioConverter.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace kalmo {

namespace {
// The stretch is handed to the resampler as so many frames more over this many: fine
// enough for a correction of a fraction of a part per million.
constexpr int stretchDistance = 1 << 22;
} // namespace

AudioConverter::AudioConverter(double outputRate, int outputChannels, bool stretchable)
    : outputRate_(outputRate), outputChannels_(outputChannels), stretchable_(stretchable) {}

void AudioConverter::setStretch(double correction) {
    if (!stretchable_ || !std::isfinite(correction)) return;
    stretch_ = std::clamp(correction, -maxStretch, maxStretch);
}

AudioConverter::~AudioConverter() { swr_free(&swr_); }

int AudioConverter::outputCapacity(double rate, int frames) const {
    if (!(rate > 0)) return 0;
    return static_cast<int>(std::floor(outputRate_ / rate * frames)) + 32;
}

bool AudioConverter::prepare(double rate, int channels) {
    if (swr_ && rate == sourceRate_ && channels == sourceChannels_) return true;
    swr_free(&swr_);
    sourceRate_ = rate;
    sourceChannels_ = channels;
    ++rebuildCount_;

    AVChannelLayout in{};
    AVChannelLayout out{};
    av_channel_layout_default(&in, channels);
    av_channel_layout_default(&out, outputChannels_);
    int err = swr_alloc_set_opts2(&swr_, &out, AV_SAMPLE_FMT_FLTP, static_cast<int>(outputRate_),
                                  &in, AV_SAMPLE_FMT_FLTP, static_cast<int>(std::lround(rate)), 0,
                                  nullptr);
    av_channel_layout_uninit(&in);
    av_channel_layout_uninit(&out);
    if (err < 0 || !swr_) {
        swr_free(&swr_);
        return false;
    }
    // Resampling from the start, even at the output rate, keeps the filter's delay the
    // same whatever the stretch: a stretch set later breaks nothing.
    // Its filter's phases are taken as they are, not blended: blending them slips a
    // stretched stream by up to a quarter of a sample now and then, where the phase steps
    // are a thousandth of one.
    if (stretchable_) {
        av_opt_set_int(swr_, "flags", SWR_FLAG_RESAMPLE, 0);
        av_opt_set_int(swr_, "linear_interp", 0, 0);
    }
    if (channels == 1) {
        // The one source channel feeds every output channel unchanged.
        std::vector<double> matrix(static_cast<std::size_t>(outputChannels_), 1.0);
        swr_set_matrix(swr_, matrix.data(), 1);
    }
    if (swr_init(swr_) < 0) {
        swr_free(&swr_);
        return false;
    }
    return true;
}

void AudioConverter::prime(const AudioBufferPtr& history) {
    if (!stretchable_ || !history || history->frameCount() == 0) return;
    if (!prepare(history->sampleRate(), history->channelCount())) return;
    const int frames = history->frameCount();
    const int capacity = outputCapacity(history->sampleRate(), frames);
    scratch_.resize(static_cast<std::size_t>(capacity) * static_cast<std::size_t>(outputChannels_));
    std::vector<uint8_t*> outPlanes(static_cast<std::size_t>(outputChannels_));
    for (int c = 0; c < outputChannels_; ++c)
        outPlanes[static_cast<std::size_t>(c)] =
            reinterpret_cast<uint8_t*>(scratch_.data() + static_cast<std::size_t>(c) * capacity);
    std::vector<const uint8_t*> inPlanes(static_cast<std::size_t>(history->channelCount()));
    for (int c = 0; c < history->channelCount(); ++c)
        inPlanes[static_cast<std::size_t>(c)] = reinterpret_cast<const uint8_t*>(history->channel(c));
    swr_drop_output(swr_, static_cast<int>(std::lround(frames * outputRate_ / history->sampleRate())));
    swr_convert(swr_, outPlanes.data(), capacity, inPlanes.data(), frames);
}

AudioBufferPtr AudioConverter::flush() {
    const std::int64_t held = heldBackFrames();
    if (!swr_ || held <= 0) return nullptr;
    const int capacity = static_cast<int>(std::min<std::int64_t>(held, AudioBuffer::maxFrames)) + 32;
    scratch_.resize(static_cast<std::size_t>(capacity) * static_cast<std::size_t>(outputChannels_));
    std::vector<uint8_t*> outPlanes(static_cast<std::size_t>(outputChannels_));
    for (int c = 0; c < outputChannels_; ++c)
        outPlanes[static_cast<std::size_t>(c)] =
            reinterpret_cast<uint8_t*>(scratch_.data() + static_cast<std::size_t>(c) * capacity);
    const int produced = swr_convert(swr_, outPlanes.data(), capacity, nullptr, 0);
    // Whatever follows is another stretch of sound: the filter starts empty again.
    swr_free(&swr_);
    if (produced <= 0) return nullptr;
    auto out = AudioBuffer::make(outputRate_, outputChannels_, produced);
    if (!out) return nullptr;
    for (int c = 0; c < outputChannels_; ++c)
        std::memcpy(out->channel(c), scratch_.data() + static_cast<std::size_t>(c) * capacity,
                    sizeof(float) * static_cast<std::size_t>(produced));
    return out;
}

std::int64_t AudioConverter::heldBackFrames() const {
    return swr_ ? std::max<std::int64_t>(0, swr_get_delay(swr_, static_cast<std::int64_t>(outputRate_))) : 0;
}

AudioBufferPtr AudioConverter::convert(const AudioBufferPtr& block) {
    if (!block) return nullptr;
    if (!stretchable_ && block->sampleRate() == outputRate_ && block->channelCount() == outputChannels_)
        return block;
    if (!prepare(block->sampleRate(), block->channelCount())) return nullptr;
    if (stretchable_) {
        // Renewed with every block, so it never runs out. The resampler steps through its
        // input by 1 - delta / distance per output frame: (1 + stretch) output frames per
        // input frame.
        const int delta = static_cast<int>(std::lround(stretch_ / (1.0 + stretch_) * stretchDistance));
        if (swr_set_compensation(swr_, delta, stretchDistance) < 0) return nullptr;
    }

    const int inFrames = block->frameCount();
    // The block's output must fit one buffer; the resampler's own estimate is taken
    // only within that bound, so one long block at a low rate cannot size the
    // scratch to hundreds of megabytes.
    const std::int64_t expected = static_cast<std::int64_t>(
        std::ceil(outputRate_ / block->sampleRate() * (1.0 + std::abs(stretch_)) * static_cast<double>(inFrames)));
    if (expected > AudioBuffer::maxFrames) return nullptr;
    const int estimate = std::max(swr_get_out_samples(swr_, inFrames), 0);
    const int stretched = static_cast<int>(std::ceil(estimate * (1.0 + std::abs(stretch_))));
    const int capacity = std::min(stretched, AudioBuffer::maxFrames) + 32;
    scratch_.resize(static_cast<std::size_t>(capacity) * static_cast<std::size_t>(outputChannels_));
    std::vector<uint8_t*> outPlanes(static_cast<std::size_t>(outputChannels_));
    for (int c = 0; c < outputChannels_; ++c)
        outPlanes[static_cast<std::size_t>(c)] =
            reinterpret_cast<uint8_t*>(scratch_.data() + static_cast<std::size_t>(c) * capacity);
    std::vector<const uint8_t*> inPlanes(static_cast<std::size_t>(block->channelCount()));
    for (int c = 0; c < block->channelCount(); ++c)
        inPlanes[static_cast<std::size_t>(c)] = reinterpret_cast<const uint8_t*>(block->channel(c));

    const int produced = swr_convert(swr_, outPlanes.data(), capacity, inPlanes.data(), inFrames);
    if (produced < 0) return nullptr;
    auto out = AudioBuffer::make(outputRate_, outputChannels_, produced);
    if (!out) return nullptr;
    // A resampler filling its filter gives 0 frames: an empty block has no planes.
    if (produced > 0)
        for (int c = 0; c < outputChannels_; ++c)
            std::memcpy(out->channel(c), scratch_.data() + static_cast<std::size_t>(c) * capacity,
                        sizeof(float) * static_cast<std::size_t>(produced));
    out->timestamp = block->timestamp;
    return out;
}

} // namespace kalmo
