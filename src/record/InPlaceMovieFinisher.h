#pragma once

#include <QString>
#include <cstdint>
#include <vector>

namespace kalmo {

// Turns a movie written in fragments (an ISO base media or QuickTime file: ftyp, a moov
// whose tracks hold no samples and announce fragments, then moof + mdat pairs, perhaps an
// mfra) into a standard movie, in place.
//
// What it guarantees:
// - No media byte moves and none is copied: the standard index (every sample's size and
//   position, durations, sync samples, composition offsets, the edit lists, the track and
//   movie durations) is built from the file's own fragment headers and written after the
//   media; the first moov, every moof and the mfra then become free space. What it
//   writes is in proportion to the index, not to the media.
// - A file cut short (a crash or a power cut while it was written) keeps every whole
//   fragment: whatever follows the last one is cut off first.
// - Every step leaves a file that plays: the new index reaches the disk before any
//   fragment header is given up, and a finish that was itself cut short is taken up
//   again by running it once more (it is idempotent; a standard movie stays as it is).
// - A file it cannot read as a fragmented movie, or a fragment header that contradicts
//   the file, is left exactly as it was and said so in `error`.
// - Nothing outside the file is touched; the file is never renamed or replaced.
//
// Works on an open descriptor (read and write) or a path; one file at a time, on any
// thread. Sound in uncompressed formats is indexed as QuickTime keeps it (one sample a
// sample frame); everything else one sample a packet, as the fragments hold them.
class InPlaceMovieFinisher {
public:
    struct Track {
        char handler[5] = {};  // "vide", "soun", ...
        std::uint64_t samples = 0;       // pictures, or packets (sample frames for PCM)
        std::uint64_t mediaDuration = 0; // in the track's own time scale
        std::uint32_t timescale = 0;
    };
    struct Outcome {
        enum class Kind {
            finished,        // the index was written (now or by an earlier, interrupted run)
            alreadyStandard, // the file was already a standard movie: nothing written
            failed,          // left as it was (but for a cut-off tail, see truncatedBytes)
        };
        Kind kind = Kind::failed;
        QString error;
        // Bytes written besides the media: the index and the rewritten headers.
        std::int64_t bytesWritten = 0;
        // Bytes cut off after the last whole fragment.
        std::int64_t truncatedBytes = 0;
        std::int64_t fragments = 0;
        std::vector<Track> tracks;
        bool ok() const { return kind != Kind::failed; }
    };

    // `fd` must be open for reading and writing. Flushes what it wrote to the disk
    // before it returns (unless `syncToDisk` is false, for benchmarks of the index alone).
    static Outcome finish(int fd, bool syncToDisk = true);
    // Opens `path` (a regular file, links not followed) and finishes it.
    static Outcome finishFile(const QString& path, bool syncToDisk = true);
};

} // namespace kalmo
