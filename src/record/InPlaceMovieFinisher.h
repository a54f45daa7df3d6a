#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <cstdint>
#include <stop_token>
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
// - Every whole fragment is kept: a file cut short (a crash or a power cut while it was
//   written) loses only what follows its last whole fragment, and past a damaged box
//   header the next fragment that reads whole is looked for and the file goes on from
//   there. What lies between (a damaged spot, a cut-off end) becomes free space: nothing
//   is cut off, so a failure at any moment can be undone.
// - Every step leaves a file that plays: the new index reaches the disk before any
//   fragment header is given up, and a finish that was itself cut short is taken up
//   again by running it once more (it is idempotent; a standard movie stays as it is).
//   What the run cut short changed is read as its own: free space after the movie
//   header is a damaged spot (or the cut-off end) it gave up, a movie header cut short
//   after the last fragment is its index, written over where it lies. So the file ends
//   as a finish in one go leaves it, and its outcome says the same: the index carries
//   what was kept and lost, for a run that finds it written (and the token, when one
//   was given).
// - A failed finish leaves the file as it was (what it wrote is undone, what it added is
//   cut off again); only when the disk refuses that too is the file left between, with
//   its index in place, for a later run to finish (`leftBetween`).
// - A fragment header that cannot be read (a sample count no run could hold, a box
//   inside it cut short) is a damaged spot too: its fragment is left out, and the time
//   it held is lost there.
// - The time lost at a damaged spot stays in the movie's time line, whatever its
//   length, so that what follows plays when it was recorded, sound with its picture,
//   whether a player follows the times or reads the sound in sequence: the last picture
//   before the spot lasts over it; sound gets silence for it in its own format
//   (uncompressed sound: chunks that all read one block of silence of at most 64 KB;
//   AAC: silent frames of its own configuration that all read one copy of the frame;
//   both carried inside the index, so no media byte moves). Compressed sound of another
//   kind has its last packet before the spot last over it (MovieTrackIndex says how).
// - The space set aside past the end of the file (the writer's reserve for the index)
//   is given back once the index is on the disk, as a writer gives it back at a stop.
// - Asked to stop (`Options::stop`), it ends at the next header it reads, with nothing
//   changed (a later run finishes the file). Once it changes the file it goes on to the
//   end: a few small writes and two flushes, what it reads of the file is read by then.
// - A file it cannot read as a fragmented movie, a fragment that contradicts the file,
//   or a file beyond its limits, is left exactly as it was and said so in `error`.
//   Given a token, it touches only a file whose movie header carries that token and that
//   is still in fragments; a standard movie is never changed.
// - Nothing outside the file is touched; the file is never renamed or replaced.
//
// Limits (what a recording never exceeds; a file beyond them is left as it was): at
// most `maxPackets` packets (pictures, sound packets, runs of uncompressed sound, or
// chunks of silence and silent frames that fill its gaps) in a file, every packet at least one byte
// inside the file, decode times within `maxSeconds` of the track's start, headers
// (moov, moof) of at most 64 MB. Memory of a
// finish stays below about 32 bytes a packet plus twice the largest header: at most
// about 400 MB, and a few MB for a recording of an hour.
//
// Works on an open descriptor (read and write) or a path; one file at a time, on any
// thread. Sound in uncompressed formats is indexed as QuickTime keeps it (one sample a
// sample frame); everything else one sample a packet, as the fragments hold them.
class InPlaceMovieFinisher {
public:
    static constexpr std::uint64_t maxPackets = 1u << 23;
    static constexpr std::uint64_t maxSeconds = 48 * 3600;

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
            notOurs,         // it does not carry the token it was asked for: nothing written
            failed,          // left as it was (unless leftBetween)
            stopped,         // asked to stop before its first change: nothing written
        };
        Kind kind = Kind::failed;
        QString error;
        // The failure came from the disk (a read, write or sync that failed), not from
        // the file's contents: a later run on a working disk may well succeed.
        bool diskError = false;
        // A failure whose undoing failed too: the file holds its new index but not every
        // fragment header was given up; it plays in fragments (perhaps not every one),
        // and the next run finishes it.
        bool leftBetween = false;
        // A standard movie whose index a finish made (alreadyStandard): what that finish
        // kept and lost is told here as it told it.
        bool finishedEarlier = false;
        // Bytes written besides the media: the index and the rewritten headers.
        std::int64_t bytesWritten = 0;
        // Bytes after the last whole fragment, given up as free space.
        std::int64_t tailBytes = 0;
        std::int64_t fragments = 0;
        // Damaged spots passed over (a box header that could not be read, with whole
        // fragments after it).
        std::int64_t damagedSpots = 0;
        // Seconds of the finished movie, lost at damaged spots, and (an estimate from
        // the bytes) lost at the cut-off end.
        double keptSeconds = 0;
        double lostAtDamageSeconds = 0;
        double lostAtEndSeconds = 0;
        // The tracks of the index this run built (none when it found one built).
        std::vector<Track> tracks;
        bool ok() const { return kind == Kind::finished || kind == Kind::alreadyStandard; }
    };

    // Which change of the file a fault seam is asked about.
    enum class Step { write, sync, truncate };
    struct Options {
        // Flushes what it wrote to the disk before it returns (false for benchmarks of
        // the index alone).
        bool syncToDisk = true;
        // When not empty: the file is finished only when its movie header carries these
        // bytes (the recording's own token); otherwise it is left alone (notOurs).
        QByteArray token;
        // Tests only: called before each change of the file (`undoing` while a failure
        // is undone); true makes that change fail as a failing disk would (EIO).
        std::function<bool(Step step, bool undoing)> fault;
        // A quit: the finish ends at the next safe point (Outcome::Kind::stopped).
        std::stop_token stop;
    };

    // `fd` must be open for reading and writing.
    static Outcome finish(int fd, bool syncToDisk = true);
    static Outcome finish(int fd, const Options& options);
    // Opens `path` (a regular file, links not followed) and finishes it.
    static Outcome finishFile(const QString& path, bool syncToDisk = true);
    // Whether the movie header of the file open as `fd` (for reading) carries `token`,
    // and whether the file is a standard movie already. Reads the header only (and the
    // box headers after it); asked to `stop`, it ends at the next one (`stopped`).
    struct Identity {
        bool typed = false;      // it starts like a movie file: with a whole file type box
        bool movie = false;      // it starts like a movie file and its first moov reads
        bool carriesToken = false;
        bool fragmented = false; // a fragmented moov or any moof is left in it
        std::int64_t size = 0;
        bool stopped = false;
    };
    static Identity identify(int fd, const QByteArray& token, std::stop_token stop = {});
};

} // namespace kalmo
