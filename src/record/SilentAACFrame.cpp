#include "record/SilentAACFrame.h"

namespace kalmo {

namespace {

// Bits, most significant first; a read past the end leaves `ok` false.
class BitReader {
public:
    BitReader(const std::uint8_t* data, std::size_t size) : data_(data), bits_(size * 8) {}
    std::uint32_t read(int n) {
        std::uint32_t v = 0;
        for (int i = 0; i < n; ++i) {
            if (at_ >= bits_) {
                ok = false;
                return 0;
            }
            v = (v << 1) | ((data_[at_ / 8] >> (7 - at_ % 8)) & 1u);
            ++at_;
        }
        return v;
    }
    std::size_t left() const { return bits_ - at_; }
    bool ok = true;

private:
    const std::uint8_t* data_;
    std::size_t bits_;
    std::size_t at_ = 0;
};

class BitWriter {
public:
    void put(std::uint32_t value, int n) {
        for (int i = n - 1; i >= 0; --i) {
            if (used_ % 8 == 0) bytes.push_back(0);
            if ((value >> i) & 1u) bytes.back() |= static_cast<std::uint8_t>(0x80u >> (used_ % 8));
            ++used_;
        }
    }
    std::vector<std::uint8_t> bytes;  // the last byte padded with zeros

private:
    std::size_t used_ = 0;
};

constexpr std::uint32_t sampleRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                         22050, 16000, 12000, 11025, 8000,  7350};

// Syntax element ids of a raw data block.
constexpr std::uint32_t singleChannel = 0, channelPair = 1, lfeChannel = 3, endOfBlock = 7;

// An individual channel stream of silence (not sharing a window with its pair): a gain,
// a long window with no scale-factor band, and no pulse, noise-shaping or gain-control
// data. With no band there is neither a section, a scale factor nor a spectral value.
void silentChannelStream(BitWriter& w) {
    w.put(0, 8);  // global gain: scales nothing
    w.put(0, 1);  // reserved
    w.put(0, 2);  // window sequence: one long window
    w.put(0, 1);  // window shape: sine
    w.put(0, 6);  // scale-factor bands
    w.put(0, 1);  // no prediction (nor long-term prediction)
    w.put(0, 1);  // no pulse data
    w.put(0, 1);  // no temporal noise shaping
    w.put(0, 1);  // no gain control
}

} // namespace

std::optional<SilentAACFrame> SilentAACFrame::fromConfig(const std::uint8_t* config, std::size_t size) {
    BitReader r(config, size);
    std::uint32_t objectType = r.read(5);
    if (objectType == 31) objectType = 32 + r.read(6);
    // AAC Main, LC and LTP share the frame's syntax; the rest (SBR and PS above all, which
    // carry more in each frame) are not made.
    if (objectType != 1 && objectType != 2 && objectType != 4) return std::nullopt;
    const std::uint32_t rateIndex = r.read(4);
    std::uint32_t rate = 0;
    if (rateIndex == 15)
        rate = r.read(24);
    else if (rateIndex < std::size(sampleRates))
        rate = sampleRates[rateIndex];
    const std::uint32_t channels = r.read(4);
    const bool shortFrames = r.read(1);
    if (r.read(1)) r.read(14);  // the delay of a core coder
    if (r.read(1)) r.read(1);   // extension flags
    if (!r.ok || rate == 0 || channels < 1 || channels > 7) return std::nullopt;
    // A backward-compatible extension: only one that says no SBR is there.
    if (r.left() >= 16) {
        BitReader peek = r;
        if (peek.read(11) == 0x2b7) {
            r.read(11);
            const std::uint32_t extension = r.read(5);
            if (extension != 5 || r.read(1) != 0 || !r.ok) return std::nullopt;
        }
    }

    // The elements of each configuration, in order; instance tags count per kind.
    static const std::vector<std::uint32_t> layouts[] = {
        {},
        {singleChannel},
        {channelPair},
        {singleChannel, channelPair},
        {singleChannel, channelPair, singleChannel},
        {singleChannel, channelPair, channelPair},
        {singleChannel, channelPair, channelPair, lfeChannel},
        {singleChannel, channelPair, channelPair, channelPair, lfeChannel},
    };
    BitWriter w;
    std::uint32_t tags[8] = {};
    for (const std::uint32_t element : layouts[channels]) {
        w.put(element, 3);
        w.put(tags[element]++, 4);
        if (element == channelPair) {
            w.put(0, 1);  // each channel with a window of its own
            silentChannelStream(w);
        }
        silentChannelStream(w);
    }
    w.put(endOfBlock, 3);

    SilentAACFrame frame;
    frame.bytes = std::move(w.bytes);
    frame.sampleRate = rate;
    frame.samplesPerFrame = shortFrames ? 960 : 1024;
    return frame;
}

} // namespace kalmo
