#pragma once

#include <QString>
#include <cstdint>
#include <utility>
#include <vector>

namespace kalmo {

// One track of a movie in fragments, as the in-place finish gathers its samples from
// the fragment headers, fragment after fragment, in run lengths; and the sample tables of
// the standard index made of them (decode times, composition offsets, sync samples,
// chunks, sizes, places).
//
// Uncompressed sound is indexed as QuickTime keeps it, one sample a sample frame (its
// packets must hold whole sample frames); everything else one sample a packet.
//
// Between two fragments the track's time may jump (a damaged spot lost in between) or
// step back a little (rounding). A gap is closed so that what follows plays when it was
// recorded, whether a player follows the times or reads the samples in sequence:
// - uncompressed sound gets silence: chunks that all read one block of silence of at
//   most `silenceBlockBytes`, carried inside the index;
// - AAC sound gets silent frames in its own configuration (`silentFrame`), all reading
//   the one copy of it carried inside the index; the last of them lasts what the frames
//   do not fill, so that sound read in sequence stays within half a frame of its time
//   over all the gaps of a file;
// - anything else (a picture, other sound, a gap of less than half a frame, a step back)
//   has its last sample last over it (or shorter, down to nothing).
// Nothing here reads or writes the file.
class MovieTrackIndex {
public:
    // At most this many bytes of silence are carried for uncompressed sound.
    static constexpr std::uint64_t silenceBlockBytes = 64 << 10;

    struct Edit {
        std::uint64_t duration = 0;  // movie time scale
        std::int64_t mediaTime = 0;  // -1: an empty edit
        std::uint32_t rate = 0x10000;
    };
    // A sample as a fragment header gives it.
    struct Sample {
        std::uint64_t offset;
        std::uint32_t size;
        std::uint32_t duration;
        std::uint32_t flags;
        std::int32_t compositionOffset;
    };
    struct Chunk {
        std::uint64_t offset;
        std::uint32_t samples;
        std::uint32_t description;
        // Reads what the index carries (its place known once the index has its place):
        // silence for uncompressed sound, the silent frame for AAC.
        bool carried = false;
    };

    // What the movie header says of the track.
    std::uint32_t id = 0;
    std::uint32_t timescale = 0;
    std::uint32_t handler = 0;
    std::uint32_t format = 0;  // the first sample description's format
    bool uncompressedSound = false;
    std::uint32_t bytesPerFrame = 0;  // uncompressed sound: decided by its first sample
    // trex defaults
    std::uint32_t defaultDescription = 1, defaultDuration = 0, defaultSize = 0, defaultFlags = 0;
    std::vector<Edit> edits;
    bool hadEdits = false;
    // AAC: a frame of silence in the track's configuration and how long it lasts in the
    // track's time (empty when none could be made).
    std::vector<std::uint8_t> silentFrame;
    std::uint32_t silentFrameDuration = 0;

    // What the fragments gave.
    bool started = false;
    std::uint64_t firstDecode = 0;  // the first fragment's decode time
    std::uint64_t decode = 0;       // the next sample's decode time, from firstDecode
    std::int64_t presentationEnd = 0;
    std::uint64_t samples = 0;      // samples of the index (sample frames for uncompressed sound)
    std::vector<Chunk> chunks;
    // Silent AAC frames put in gaps; where the one copy of the frame lies in the block
    // the index carries (set before the tables are made).
    std::uint64_t silentFrames = 0;
    std::uint64_t silentFrameInBlock = 0;

    // Adds one sample of a fragment; false (with `error`) when it cannot be indexed.
    bool add(const Sample& s, std::uint32_t description, QString& error);
    // The packets (chunks of silence, silent frames) that closing a gap of `gap` (track
    // time, negative: a step back) adds to the index.
    std::uint64_t packetsToClose(std::int64_t gap) const;
    // Closes a gap of `gap` before the next fragment; returns how far the track's time
    // moved on (or back) for it.
    std::int64_t closeGap(std::int64_t gap);
    // The bytes of silence uncompressed sound needs carried (0: none).
    std::uint64_t silenceBytes() const { return silenceBytes_; }
    // Its sample tables as (box type, payload), with what the index carries at
    // `carriedAt` in the file (its silence first).
    std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> sampleTables(std::uint64_t carriedAt) const;

private:
    void indexPacket(std::uint32_t size, std::uint32_t duration, std::uint32_t flags, std::int32_t compositionOffset);
    std::int64_t stretchLastSample(std::int64_t delta);
    std::uint64_t silenceFramesPerChunk() const;
    bool fillsWithSilence() const;
    std::uint64_t silentFramesFor(std::int64_t gap) const;

    std::vector<std::pair<std::uint32_t, std::uint32_t>> stts_;  // count, delta
    std::vector<std::pair<std::uint32_t, std::int32_t>> ctts_;   // count, offset
    bool anyCompositionOffset_ = false;
    bool negativeCompositionOffset_ = false;
    std::vector<std::uint32_t> sizes_;
    std::vector<std::uint32_t> syncSamples_;
    bool allSync_ = true;
    std::uint64_t chunkEnd_ = 0;  // where the last chunk's data ends
    std::uint64_t silenceBytes_ = 0;
    // The duration of the last packet the fragments gave.
    std::uint32_t lastPacketDuration_ = 0;
    // How far the packets read in sequence run ahead of the track's time, from the gaps
    // closed so far (AAC).
    std::int64_t aheadInSequence_ = 0;
};

} // namespace kalmo
