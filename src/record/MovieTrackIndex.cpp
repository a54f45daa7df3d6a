#include "record/MovieTrackIndex.h"

#include "record/MovieBoxWriter.h"

#include <algorithm>
#include <array>

namespace kalmo {

namespace {
// Sample flags: the sample is not a sync sample.
constexpr std::uint32_t nonSyncSample = 0x10000;
} // namespace

bool MovieTrackIndex::add(const Sample& s, std::uint32_t description, QString& error) {
    const bool newChunk =
        chunks.empty() || chunks.back().carried || s.offset != chunkEnd_ || chunks.back().description != description;
    if (uncompressedSound) {
        if (bytesPerFrame == 0) {
            if (s.duration == 0 || s.size % s.duration != 0) {
                // Not one size per sample frame: indexed one packet a sample instead.
                uncompressedSound = false;
            } else {
                bytesPerFrame = s.size / s.duration;
            }
        }
        if (uncompressedSound && static_cast<std::uint64_t>(s.duration) * bytesPerFrame != s.size) {
            error = QStringLiteral("a sound packet of %1 bytes does not hold %2 sample frames").arg(s.size).arg(s.duration);
            return false;
        }
    }
    const std::uint32_t count = uncompressedSound ? s.duration : 1;
    if (newChunk) chunks.push_back({s.offset, 0, description});
    if (static_cast<std::uint64_t>(chunks.back().samples) + count > 0xFFFFFFFFull) {
        error = QStringLiteral("a chunk holds too many samples");
        return false;
    }
    chunks.back().samples += count;
    chunkEnd_ = s.offset + s.size;
    if (uncompressedSound) {
        samples += s.duration;
        presentationEnd =
            std::max<std::int64_t>(presentationEnd, static_cast<std::int64_t>(decode) + s.compositionOffset + s.duration);
        decode += s.duration;
    } else {
        indexPacket(s.size, s.duration, s.flags, s.compositionOffset);
    }
    lastPacketDuration_ = s.duration;
    return true;
}

void MovieTrackIndex::indexPacket(std::uint32_t size, std::uint32_t duration, std::uint32_t flags,
                                  std::int32_t compositionOffset) {
    ++samples;
    sizes_.push_back(size);
    if (!stts_.empty() && stts_.back().second == duration && stts_.back().first < 0xFFFFFFFFu)
        ++stts_.back().first;
    else
        stts_.push_back({1, duration});
    if (!ctts_.empty() && ctts_.back().second == compositionOffset && ctts_.back().first < 0xFFFFFFFFu)
        ++ctts_.back().first;
    else
        ctts_.push_back({1, compositionOffset});
    if (compositionOffset != 0) anyCompositionOffset_ = true;
    if (compositionOffset < 0) negativeCompositionOffset_ = true;
    if (flags & nonSyncSample)
        allSync_ = false;
    else
        syncSamples_.push_back(static_cast<std::uint32_t>(samples));
    presentationEnd =
        std::max<std::int64_t>(presentationEnd, static_cast<std::int64_t>(decode) + compositionOffset + duration);
    decode += duration;
}

// The last sample lasts `delta` longer (or shorter, down to nothing), so that the next
// fragment starts where its header says. Returns what it changed. (Uncompressed sound
// keeps one sample a sample frame: its gaps are filled with silence instead.)
std::int64_t MovieTrackIndex::stretchLastSample(std::int64_t delta) {
    if (uncompressedSound || stts_.empty() || delta == 0) return 0;
    auto& last = stts_.back();
    const std::int64_t stretched = std::clamp<std::int64_t>(static_cast<std::int64_t>(last.second) + delta, 0, 0xFFFFFFFFll);
    const std::int64_t applied = stretched - static_cast<std::int64_t>(last.second);
    if (last.first == 1) {
        last.second = static_cast<std::uint32_t>(stretched);
    } else {
        --last.first;
        stts_.push_back({1, static_cast<std::uint32_t>(stretched)});
    }
    decode = static_cast<std::uint64_t>(static_cast<std::int64_t>(decode) + applied);
    return applied;
}

// Sample frames of silence in one chunk: one block of silence (at most
// `silenceBlockBytes`) serves every chunk of a gap.
std::uint64_t MovieTrackIndex::silenceFramesPerChunk() const {
    return std::max<std::uint64_t>(1, silenceBlockBytes / std::max<std::uint32_t>(1, bytesPerFrame));
}

bool MovieTrackIndex::fillsWithSilence() const {
    return uncompressedSound && bytesPerFrame > 0 && bytesPerFrame <= silenceBlockBytes;
}

// How many silent frames close a gap of `gap`, keeping the sound read in sequence as
// near its time as whole frames can (0: the gap is not closed with frames).
std::uint64_t MovieTrackIndex::silentFramesFor(std::int64_t gap) const {
    const std::int64_t frame = silentFrameDuration;
    // Only where the stream's own packets last a frame of that length.
    if (silentFrame.empty() || frame <= 0 || gap <= 0 || uncompressedSound || lastPacketDuration_ != silentFrameDuration)
        return 0;
    // The nearest whole number of frames to what the sequence lacks.
    const std::int64_t lacking = gap - aheadInSequence_;
    if (lacking <= frame / 2) return 0;
    std::int64_t n = (lacking + frame / 2) / frame;
    // The last lasts what the others leave of the gap: something, and a duration a table holds.
    while (n > 0 && gap - (n - 1) * frame <= 0) --n;
    if (n > 0 && gap - (n - 1) * frame > 0xFFFFFFFFll) return 0;
    return static_cast<std::uint64_t>(n);
}

std::uint64_t MovieTrackIndex::packetsToClose(std::int64_t gap) const {
    if (gap <= 0) return 0;
    if (fillsWithSilence()) {
        const std::uint64_t perChunk = silenceFramesPerChunk();
        return (static_cast<std::uint64_t>(gap) + perChunk - 1) / perChunk;
    }
    return silentFramesFor(gap);
}

std::int64_t MovieTrackIndex::closeGap(std::int64_t gap) {
    const std::uint32_t description = chunks.empty() ? defaultDescription : chunks.back().description;
    if (fillsWithSilence() && gap > 0) {
        // Sample frames of silence after the last sample, in chunks that all read the
        // same block of silence.
        const auto frames = static_cast<std::uint64_t>(gap);
        const std::uint64_t perChunk = silenceFramesPerChunk();
        silenceBytes_ = std::max(silenceBytes_, std::min(frames, perChunk) * bytesPerFrame);
        for (std::uint64_t left = frames; left > 0;) {
            const std::uint64_t n = std::min(left, perChunk);
            chunks.push_back({0, static_cast<std::uint32_t>(n), description, true});
            left -= n;
        }
        samples += frames;
        decode += frames;
        return gap;
    }
    if (const std::uint64_t n = silentFramesFor(gap); n > 0) {
        // Silent frames, each a chunk of its own reading the one copy of the frame; the
        // last lasts what the others leave of the gap.
        const std::int64_t frame = silentFrameDuration;
        for (std::uint64_t i = 0; i < n; ++i) {
            const std::int64_t duration = i + 1 < n ? frame : gap - static_cast<std::int64_t>(n - 1) * frame;
            chunks.push_back({0, 1, description, true});
            indexPacket(static_cast<std::uint32_t>(silentFrame.size()), static_cast<std::uint32_t>(duration), 0, 0);
        }
        silentFrames += n;
        aheadInSequence_ += static_cast<std::int64_t>(n) * frame - gap;
        return gap;
    }
    const std::int64_t applied = stretchLastSample(gap);
    aheadInSequence_ -= applied;
    return applied;
}

std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> MovieTrackIndex::sampleTables(std::uint64_t carriedAt) const {
    std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> out;
    {
        MovieBoxWriter w;
        w.fullHeader(0);
        if (uncompressedSound) {
            w.u32(samples > 0 ? 1 : 0);
            if (samples > 0) {
                w.u32(static_cast<std::uint32_t>(std::min<std::uint64_t>(samples, 0xFFFFFFFFull)));
                w.u32(1);
            }
        } else {
            w.u32(static_cast<std::uint32_t>(stts_.size()));
            for (const auto& [count, delta] : stts_) {
                w.u32(count);
                w.u32(delta);
            }
        }
        out.emplace_back(fourcc("stts"), std::move(w.bytes));
    }
    if (!uncompressedSound && !allSync_) {
        MovieBoxWriter w;
        w.fullHeader(0);
        w.u32(static_cast<std::uint32_t>(syncSamples_.size()));
        for (std::uint32_t n : syncSamples_) w.u32(n);
        out.emplace_back(fourcc("stss"), std::move(w.bytes));
    }
    if (!uncompressedSound && anyCompositionOffset_) {
        MovieBoxWriter w;
        w.fullHeader(negativeCompositionOffset_ ? 1 : 0);
        w.u32(static_cast<std::uint32_t>(ctts_.size()));
        for (const auto& [count, offset] : ctts_) {
            w.u32(count);
            w.u32(static_cast<std::uint32_t>(offset));
        }
        out.emplace_back(fourcc("ctts"), std::move(w.bytes));
    }
    {
        MovieBoxWriter w;
        w.fullHeader(0);
        std::vector<std::array<std::uint32_t, 3>> runs;
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            const auto& c = chunks[i];
            if (runs.empty() || runs.back()[1] != c.samples || runs.back()[2] != c.description)
                runs.push_back({static_cast<std::uint32_t>(i + 1), c.samples, c.description});
        }
        w.u32(static_cast<std::uint32_t>(runs.size()));
        for (const auto& r : runs)
            for (std::uint32_t v : r) w.u32(v);
        out.emplace_back(fourcc("stsc"), std::move(w.bytes));
    }
    {
        MovieBoxWriter w;
        w.fullHeader(0);
        if (uncompressedSound) {
            w.u32(bytesPerFrame);
            w.u32(static_cast<std::uint32_t>(std::min<std::uint64_t>(samples, 0xFFFFFFFFull)));
        } else {
            const bool uniform =
                !sizes_.empty() && std::all_of(sizes_.begin(), sizes_.end(), [&](std::uint32_t s) { return s == sizes_[0]; });
            w.u32(uniform ? sizes_[0] : 0);
            w.u32(static_cast<std::uint32_t>(sizes_.size()));
            if (!uniform)
                for (std::uint32_t s : sizes_) w.u32(s);
        }
        out.emplace_back(fourcc("stsz"), std::move(w.bytes));
    }
    {
        // Silence of uncompressed sound lies first in what the index carries.
        const std::uint64_t carriedHere = uncompressedSound ? carriedAt : carriedAt + silentFrameInBlock;
        const auto offsetOf = [&](const Chunk& c) { return c.carried ? carriedHere : c.offset; };
        const bool wide =
            std::any_of(chunks.begin(), chunks.end(), [&](const Chunk& c) { return offsetOf(c) > 0xFFFFFFFFull; });
        MovieBoxWriter w;
        w.fullHeader(0);
        w.u32(static_cast<std::uint32_t>(chunks.size()));
        for (const auto& c : chunks) w.put(offsetOf(c), wide ? 8 : 4);
        out.emplace_back(wide ? fourcc("co64") : fourcc("stco"), std::move(w.bytes));
    }
    if (format == fourcc("mp4a") && !uncompressedSound && samples > 0) {
        // AAC: each packet needs the one before it decoded first.
        MovieBoxWriter g;
        g.fullHeader(1);
        g.u32(fourcc("roll"));
        g.u32(2);
        g.u32(1);
        g.u16(0xFFFF);
        out.emplace_back(fourcc("sgpd"), std::move(g.bytes));
        MovieBoxWriter b;
        b.fullHeader(0);
        b.u32(fourcc("roll"));
        b.u32(1);
        b.u32(static_cast<std::uint32_t>(samples));
        b.u32(1);
        out.emplace_back(fourcc("sbgp"), std::move(b.bytes));
    }
    return out;
}

} // namespace kalmo
