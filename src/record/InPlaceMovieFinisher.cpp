#include "record/InPlaceMovieFinisher.h"

#include "record/MovieBoxWriter.h"
#include "record/MovieTrackIndex.h"
#include "record/SilentAACFrame.h"

#include <QFile>
#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace kalmo {

namespace {

// A moov or moof larger than this is not one a recording writes; it is not read.
constexpr std::int64_t maxHeaderBoxBytes = 64 << 20;
// Boxes nested deeper than this are not looked into.
constexpr int maxDepth = 16;
// More samples in one run than a fragment of a recording ever holds.
constexpr std::uint32_t maxSamplesPerRun = 1u << 24;
// Between two whole fragments a track's decode times meet (to within rounding); more
// than this apart they contradict each other.
constexpr std::uint64_t maxGapSeconds = 10;
constexpr std::uint64_t maxPackets = InPlaceMovieFinisher::maxPackets;
constexpr std::uint64_t maxSeconds = InPlaceMovieFinisher::maxSeconds;

// Fragment header flags.
constexpr std::uint32_t tfhdBaseDataOffset = 0x1;
constexpr std::uint32_t tfhdDescriptionIndex = 0x2;
constexpr std::uint32_t tfhdDefaultDuration = 0x8;
constexpr std::uint32_t tfhdDefaultSize = 0x10;
constexpr std::uint32_t tfhdDefaultFlags = 0x20;
constexpr std::uint32_t tfhdBaseIsMoof = 0x20000;
constexpr std::uint32_t trunDataOffset = 0x1;
constexpr std::uint32_t trunFirstSampleFlags = 0x4;
constexpr std::uint32_t trunDuration = 0x100;
constexpr std::uint32_t trunSize = 0x200;
constexpr std::uint32_t trunFlags = 0x400;
constexpr std::uint32_t trunCompositionOffset = 0x800;

bool isContainer(std::uint32_t type) {
    static const std::uint32_t containers[] = {fourcc("moov"), fourcc("trak"), fourcc("mdia"), fourcc("minf"),
                                               fourcc("stbl"), fourcc("edts"), fourcc("dinf"), fourcc("mvex"),
                                               fourcc("moof"), fourcc("traf")};
    return std::find(std::begin(containers), std::end(containers), type) != std::end(containers);
}

// Uncompressed sound: QuickTime indexes it one sample frame a sample.
bool isUncompressedSound(std::uint32_t format) {
    static const std::uint32_t formats[] = {fourcc("lpcm"), fourcc("fl32"), fourcc("fl64"), fourcc("in24"),
                                            fourcc("in32"), fourcc("sowt"), fourcc("twos"), fourcc("raw "),
                                            fourcc("NONE")};
    return std::find(std::begin(formats), std::end(formats), format) != std::end(formats);
}

QString errnoText(int e) { return QString::fromLocal8Bit(std::strerror(e)); }

// Big-endian reading within one payload; any read past its end leaves `ok` false.
class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool ok = true;
    std::uint64_t read(int bytes) {
        if (!ok || size_ - pos_ < static_cast<std::size_t>(bytes)) {
            ok = false;
            return 0;
        }
        std::uint64_t v = 0;
        for (int i = 0; i < bytes; ++i) v = (v << 8) | data_[pos_++];
        return v;
    }
    std::uint32_t u32() { return static_cast<std::uint32_t>(read(4)); }
    std::uint64_t u64() { return read(8); }
    std::uint8_t u8() { return static_cast<std::uint8_t>(read(1)); }
    std::uint32_t u24() { return static_cast<std::uint32_t>(read(3)); }
    void skip(std::size_t n) {
        if (!ok || size_ - pos_ < n) ok = false;
        else pos_ += n;
    }
    std::size_t position() const { return pos_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// A box read from a header: containers keep their children, others their payload.
struct Node {
    std::uint32_t type = 0;
    std::vector<std::uint8_t> payload;
    std::vector<Node> children;
    bool container = false;

    Node* child(std::uint32_t t) {
        for (Node& c : children)
            if (c.type == t) return &c;
        return nullptr;
    }
};

bool parseChildren(const std::uint8_t* data, std::size_t size, std::vector<Node>& out, int depth) {
    if (depth > maxDepth) return false;
    std::size_t pos = 0;
    while (pos < size) {
        if (size - pos < 8) return false;
        Reader r(data + pos, size - pos);
        std::uint64_t boxSize = r.u32();
        const std::uint32_t type = r.u32();
        std::size_t header = 8;
        if (boxSize == 1) {
            boxSize = r.u64();
            header = 16;
        } else if (boxSize == 0) {
            boxSize = size - pos;
        }
        if (!r.ok || boxSize < header || boxSize > size - pos) return false;
        Node node;
        node.type = type;
        node.container = isContainer(type);
        const std::uint8_t* payload = data + pos + header;
        const std::size_t payloadSize = static_cast<std::size_t>(boxSize) - header;
        if (node.container) {
            if (!parseChildren(payload, payloadSize, node.children, depth + 1)) return false;
        } else {
            node.payload.assign(payload, payload + payloadSize);
        }
        out.push_back(std::move(node));
        pos += static_cast<std::size_t>(boxSize);
    }
    return true;
}

void writeNode(MovieBoxWriter& w, const Node& node) {
    const std::size_t at = w.begin(node.type);
    if (node.container)
        for (const Node& c : node.children) writeNode(w, c);
    else
        w.raw(node.payload);
    w.end(at);
}

// The decoder-specific information of an esds box's payload: the ES descriptor, its
// decoder configuration (of MPEG-4 or MPEG-2 AAC sound), and in that the information.
std::vector<std::uint8_t> configInDescriptors(const std::vector<std::uint8_t>& esds) {
    Reader r(esds.data(), esds.size());
    r.skip(4);  // version and flags
    // A descriptor's tag, and its size in up to four bytes of seven bits.
    const auto descriptor = [&r](std::uint8_t expected) {
        const std::uint8_t tag = r.u8();
        std::uint32_t size = 0;
        for (int i = 0; i < 4; ++i) {
            const std::uint8_t b = r.u8();
            size = (size << 7) | (b & 0x7fu);
            if (!(b & 0x80u)) break;
        }
        return r.ok && tag == expected ? std::optional<std::uint32_t>(size) : std::nullopt;
    };
    if (!descriptor(0x03)) return {};
    r.skip(2);  // the stream's id
    const std::uint8_t flags = r.u8();
    if (flags & 0x80u) r.skip(2);
    if (flags & 0x40u) r.skip(r.u8());
    if (flags & 0x20u) r.skip(2);
    if (!descriptor(0x04)) return {};
    const std::uint8_t objectType = r.u8();
    if (objectType != 0x40 && (objectType < 0x66 || objectType > 0x68)) return {};
    r.skip(12);  // stream type, buffer size, bit rates
    const auto size = descriptor(0x05);
    if (!size || *size > esds.size() - std::min(esds.size(), r.position())) return {};
    const auto at = static_cast<std::ptrdiff_t>(r.position());
    return std::vector<std::uint8_t>(esds.begin() + at, esds.begin() + at + static_cast<std::ptrdiff_t>(*size));
}

// The AudioSpecificConfig of an AAC track, from its first sample description's esds
// box (perhaps inside a QuickTime wave box); empty when it cannot be read.
std::vector<std::uint8_t> aacConfigOf(const std::vector<std::uint8_t>& stsd) {
    Reader r(stsd.data(), stsd.size());
    r.skip(8);
    const std::uint32_t entrySize = r.u32();
    if (!r.ok || entrySize < 36 || entrySize > stsd.size() - 8) return {};
    const std::uint8_t* entry = stsd.data() + 8;
    // The sound sample entry's fields, longer in QuickTime's versions 1 and 2.
    Reader e(entry, entrySize);
    e.skip(16);
    const auto version = static_cast<std::uint32_t>(e.read(2));
    const std::size_t fields = 36 + (version == 1 ? 16 : version == 2 ? 36 : 0);
    if (!e.ok || version > 2 || fields > entrySize) return {};
    std::vector<Node> boxes;
    if (!parseChildren(entry + fields, entrySize - fields, boxes, 1)) return {};
    const Node* esds = nullptr;
    for (const Node& b : boxes) {
        if (b.type == fourcc("esds")) esds = &b;
        std::vector<Node> wave;
        if (!esds && b.type == fourcc("wave") && parseChildren(b.payload.data(), b.payload.size(), wave, 2))
            for (const Node& w : wave)
                if (w.type == fourcc("esds")) return configInDescriptors(w.payload);
    }
    if (!esds) return {};
    return configInDescriptors(esds->payload);
}

std::uint64_t scaleTime(std::uint64_t value, std::uint32_t from, std::uint32_t to) {
    if (from == 0) return 0;
    const unsigned __int128 v = static_cast<unsigned __int128>(value) * to + from / 2;
    return static_cast<std::uint64_t>(v / from);
}

// The creation and modification times and what follows the duration of an mvhd, tkhd or
// mdhd, so that its duration can be written anew (in 64 bits when 32 do not hold it).
struct TimedHeader {
    std::uint32_t flags = 0;
    std::uint64_t created = 0, modified = 0;
    std::uint32_t middle = 0;   // mvhd, mdhd: the time scale; tkhd: the track id
    bool hasReserved = false;   // tkhd: four reserved bytes before the duration
    std::uint64_t duration = 0;
    std::vector<std::uint8_t> rest;
};

std::optional<TimedHeader> readTimedHeader(const std::vector<std::uint8_t>& payload, bool isTkhd) {
    Reader r(payload.data(), payload.size());
    TimedHeader h;
    const std::uint8_t version = r.u8();
    h.flags = r.u24();
    const int timeBytes = version == 1 ? 8 : 4;
    h.created = r.read(timeBytes);
    h.modified = r.read(timeBytes);
    h.middle = r.u32();
    if (isTkhd) {
        h.hasReserved = true;
        r.skip(4);
    }
    h.duration = r.read(timeBytes);
    if (!r.ok || version > 1) return std::nullopt;
    h.rest.assign(payload.begin() + static_cast<std::ptrdiff_t>(r.position()), payload.end());
    return h;
}

std::vector<std::uint8_t> writeTimedHeader(const TimedHeader& h) {
    const bool wide = h.duration > 0xFFFFFFFFull || h.created > 0xFFFFFFFFull || h.modified > 0xFFFFFFFFull;
    MovieBoxWriter w;
    w.u8(wide ? 1 : 0);
    w.put(h.flags, 3);
    const int timeBytes = wide ? 8 : 4;
    w.put(h.created, timeBytes);
    w.put(h.modified, timeBytes);
    w.u32(h.middle);
    if (h.hasReserved) w.u32(0);
    w.put(h.duration, timeBytes);
    w.raw(h.rest);
    return w.bytes;
}

struct TrackFragment {
    MovieTrackIndex* track;
    std::optional<std::uint64_t> decodeTime;
    std::uint32_t description;
    std::vector<MovieTrackIndex::Sample> samples;
};

struct TopBox {
    std::uint32_t type;
    std::int64_t offset;
    std::int64_t size;
    int header;
    // The first box after a damaged spot.
    bool afterDamage = false;
    std::int64_t end() const { return offset + size; }
    std::int64_t payload() const { return offset + header; }
};

// Bytes that could not be read as boxes, between whole fragments.
struct DamagedSpot {
    std::int64_t from;
    std::int64_t to;
    // Made free space already, by an earlier run cut short.
    bool freed = false;
};

using Outcome = InPlaceMovieFinisher::Outcome;
using Step = InPlaceMovieFinisher::Step;

class Finisher {
public:
    Finisher(int fd, const InPlaceMovieFinisher::Options& options) : fd_(fd), options_(options) {}

    Outcome run() {
        struct stat info {};
        if (::fstat(fd_, &info) != 0) return diskFail(errnoText(errno));
        if (!S_ISREG(info.st_mode)) return fail(QStringLiteral("not a regular file"));
        fileSize_ = originalSize_ = info.st_size;
        if (!scan(0)) return outcome_;
        if (boxes_.empty() || boxes_.front().type != fourcc("ftyp"))
            return fail(QStringLiteral("not a movie file (it does not start with a file type box)"));

        std::optional<std::size_t> fragmentedMoov, standardMoov, firstMoov;
        for (std::size_t i = 0; i < boxes_.size(); ++i) {
            if (boxes_[i].type != fourcc("moov")) continue;
            Node moov;
            std::vector<std::uint8_t> raw;
            if (!readNode(boxes_[i], moov, &raw)) {
                if (!outcome_.error.isEmpty()) return outcome_;
                return fail(QStringLiteral("its movie header cannot be read"));
            }
            if (!firstMoov) firstMoov = i;
            // Every movie header of a recording carries its token: the one written with
            // it and the index a finish made from that.
            if (!options_.token.isEmpty() &&
                std::search(raw.begin(), raw.end(), options_.token.begin(), options_.token.end()) == raw.end()) {
                outcome_.kind = Outcome::Kind::notOurs;
                outcome_.error = QStringLiteral("it is not the recording that was written there");
                return outcome_;
            }
            if (!moov.child(fourcc("mvex")))
                standardMoov = i;
            else if (!fragmentedMoov)
                fragmentedMoov = i;
        }
        if (!firstMoov) return fail(QStringLiteral("it holds no movie header"));
        const bool anyFragmentHeader = fragmentedMoov || std::any_of(boxes_.begin(), boxes_.end(), [](const TopBox& b) {
                                           return b.type == fourcc("moof") || b.type == fourcc("mfra");
                                       });
        if (standardMoov && !anyFragmentHeader) {
            // A standard movie (finished earlier, or never in fragments): it stays exactly
            // as it is, whatever follows its boxes. An index a finish made tells what
            // that finish kept and lost.
            outcome_.kind = Outcome::Kind::alreadyStandard;
            Node index;
            outcome_.finishedEarlier = readNode(boxes_[*standardMoov], index) && readAccount(index);
            if (!outcome_.finishedEarlier) outcome_.keptSeconds = 0;
            return outcome_;
        }
        if (standardMoov) {
            // The index is there already, written by an earlier run that was cut short:
            // what is left is giving up the fragment headers. What it kept and lost is
            // told as that run would have told it.
            // The brands follow the tracks, which the first movie header describes.
            if (fragmentedMoov && !readMovie(boxes_[*fragmentedMoov])) return outcome_;
            Node index;
            if (!readNode(boxes_[*standardMoov], index)) return fail(QStringLiteral("its movie header cannot be read"));
            readAccount(index);
            if (stopAsked()) return outcome_;
            releaseReserve();
            return giveUpFragmentHeadersAndEnd(fragmentedMoov, *standardMoov);
        }
        if (!fragmentedMoov) return fail(QStringLiteral("it holds no movie header"));
        if (!readMovie(boxes_[*fragmentedMoov])) return outcome_;
        // Past a damaged spot, the next fragment that reads whole.
        while (truncatedAt_ >= 0) {
            const std::int64_t damagedAt = truncatedAt_;
            std::int64_t next = -1;
            if (!findWholeFragment(damagedAt + 1, next)) return outcome_;
            if (next < 0) break;
            damaged_.push_back({damagedAt, next});
            const std::size_t first = boxes_.size();
            if (!scan(next)) return outcome_;
            if (boxes_.size() > first) boxes_[first].afterDamage = true;
        }
        // Movie headers past a damaged spot are read as a later run reads them, once the
        // spot is free space: each must read and carry the token (it is given up with
        // the fragment headers), and none may be a standard one (no run of this finish
        // writes its index before the spots are free space).
        for (std::size_t i = 0; i < boxes_.size(); ++i) {
            if (boxes_[i].type != fourcc("moov") || i == *fragmentedMoov) continue;
            Node moov;
            std::vector<std::uint8_t> raw;
            if (!readNode(boxes_[i], moov, &raw)) return fail(QStringLiteral("its movie header cannot be read"));
            if (!options_.token.isEmpty() &&
                std::search(raw.begin(), raw.end(), options_.token.begin(), options_.token.end()) == raw.end()) {
                outcome_.kind = Outcome::Kind::notOurs;
                outcome_.error = QStringLiteral("it is not the recording that was written there");
                return outcome_;
            }
            if (!moov.child(fourcc("mvex"))) return fail(QStringLiteral("a movie header past a damaged spot contradicts it"));
        }
        // Free space after the movie header is what an earlier run of this finish, cut
        // short, made of a damaged spot (or of a cut-off end): a recording writes none.
        // It is read as the damaged spot it was, so that this run keeps and tells what
        // that run would have.
        const std::int64_t movieEnd = boxes_[*fragmentedMoov].end();
        for (std::size_t i = 0; i < boxes_.size(); ++i) {
            if (boxes_[i].type != fourcc("free") || boxes_[i].offset < movieEnd) continue;
            damaged_.push_back({boxes_[i].offset, boxes_[i].end(), true});
            if (i + 1 < boxes_.size()) boxes_[i + 1].afterDamage = true;
        }
        std::sort(damaged_.begin(), damaged_.end(), [](const DamagedSpot& a, const DamagedSpot& b) { return a.from < b.from; });
        if (!readFragments()) return outcome_;
        if (outcome_.fragments == 0) return fail(QStringLiteral("it holds no whole fragment of media"));
        // A damaged spot that no whole fragment follows belongs to the cut-off end (and
        // so a later run, which no longer finds the fragment header that ended it, reads
        // the same end).
        for (auto d = damaged_.rbegin(); d != damaged_.rend(); ++d)
            if (!d->freed && d->to == cutAt_) cutAt_ = d->from;
        // The cut-off end becomes free space: no fragment kept may have its media there.
        if (keptMediaEnd_ > static_cast<std::uint64_t>(cutAt_))
            return fail(QStringLiteral("a fragment points into the cut-off end"));
        // What lies past the last whole fragment all becomes one free box: a movie
        // header there (a file put together out of order) goes with it, as a later run,
        // which finds it inside that free box, leaves it.
        const bool movieInCutOffEnd = boxes_[*fragmentedMoov].offset >= cutAt_;
        std::erase_if(boxes_, [&](const TopBox& b) { return b.offset >= cutAt_; });

        // An earlier run cut short may have left its index cut short where the free
        // space of the cut-off end ends (or at the end of the file): the new index is
        // written over it, where that run put it. That run's free space at the end is
        // the cut-off end it told of; the index it left is not.
        // (Less than a box header after that free space is such an index too: that run
        // gave up everything after the last whole fragment.)
        const bool freeUpToCut = !boxes_.empty() && boxes_.back().type == fourcc("free") &&
                                 boxes_.back().offset >= movieEnd && boxes_.back().end() == cutAt_;
        const bool cutOffIndex = truncatedAt_ == cutAt_ && cutAt_ < fileSize_ &&
                                 ((freeUpToCut && fileSize_ - cutAt_ < 8) || isCutOffMovieHeader(cutAt_));
        if (!outcome_.error.isEmpty()) return outcome_;  // the disk failed
        // What follows the last whole fragment becomes free space in front of the index
        // (at least a box header of it, so the index may start a little further on: the
        // free box's header then reaches exactly to it).
        const auto placeIndex = [&](bool overCutOffIndex) {
            if (overCutOffIndex) return cutAt_;
            return cutAt_ < fileSize_ ? std::max(fileSize_, cutAt_ + 8) : fileSize_;
        };
        std::int64_t indexAt = placeIndex(cutOffIndex);
        // The cut-off end is the free space it becomes, up to the index.
        const bool freeUpToTail = freeUpToCut && (cutOffIndex || cutAt_ == fileSize_);
        const std::int64_t tailFrom = freeUpToTail ? boxes_.back().offset : cutAt_;
        outcome_.tailBytes = indexAt - tailFrom;
        std::vector<std::uint8_t> index;
        if (!buildIndex(index, indexAt)) return outcome_;
        if (cutOffIndex && static_cast<std::int64_t>(index.size()) < fileSize_ - cutAt_) {
            // Not the index this run makes: it is given up with the cut-off end.
            indexAt = placeIndex(false);
            outcome_.tailBytes = indexAt - tailFrom;
            if (!buildIndex(index, indexAt)) return outcome_;
        }
        // Each damaged spot must hold a box header to become free space: known before
        // anything is changed, so that the file is left exactly as it was.
        for (const DamagedSpot& d : damaged_)
            if (!d.freed && d.from < cutAt_ && d.to - d.from < 8) return fail(QStringLiteral("a damaged spot is too small"));
        // Nothing is changed yet: a stop here leaves the file exactly as it was.
        if (stopAsked()) return outcome_;
        // The damaged spots and the cut-off end become free space first, then the index
        // follows, on the disk before any fragment header is given up. Every moment of
        // this leaves a file that plays (in fragments, the new index unread behind them,
        // until the headers go), and one that a later run reads as this one did: the
        // index never lands where a cut-off box would reach over it.
        if (indexAt != cutAt_ && cutAt_ < originalSize_ && !freeSpace(cutAt_, indexAt)) return undo();
        for (const DamagedSpot& d : damaged_)
            if (!d.freed && d.from < cutAt_ && !freeSpace(d.from, d.to)) return undo();
        if (!writeAt(indexAt, index.data(), index.size())) return undo();
        fileSize_ = std::max(fileSize_, indexAt + static_cast<std::int64_t>(index.size()));
        outcome_.bytesWritten += static_cast<std::int64_t>(index.size());
        if (!syncNow()) return undo();
        releaseReserve();
        boxes_.push_back(TopBox{fourcc("moov"), indexAt, static_cast<std::int64_t>(index.size()), 8});
        return giveUpFragmentHeadersAndEnd(movieInCutOffEnd ? std::nullopt : fragmentedMoov, boxes_.size() - 1);
    }

    // What identify() tells.
    InPlaceMovieFinisher::Identity identify(const QByteArray& token) {
        InPlaceMovieFinisher::Identity id;
        struct stat info {};
        if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) return id;
        fileSize_ = originalSize_ = id.size = info.st_size;
        const bool scanned = scan(0);
        id.stopped = outcome_.kind == Outcome::Kind::stopped;
        if (!scanned || boxes_.empty() || boxes_.front().type != fourcc("ftyp")) return id;
        id.typed = true;
        bool firstSeen = false;
        for (const TopBox& b : boxes_) {
            if (b.type == fourcc("moof") || b.type == fourcc("mfra")) id.fragmented = true;
            if (b.type != fourcc("moov")) continue;
            Node moov;
            std::vector<std::uint8_t> raw;
            if (!readNode(b, moov, &raw)) return id;
            if (!firstSeen) {
                firstSeen = true;
                id.movie = true;
                id.carriesToken = !token.isEmpty() && std::search(raw.begin(), raw.end(), token.begin(), token.end()) != raw.end();
            }
            if (moov.child(fourcc("mvex"))) id.fragmented = true;
        }
        return id;
    }

private:
    // Whether a stop was asked for; the outcome then says so.
    bool stopAsked() {
        if (!options_.stop.stop_requested()) return false;
        outcome_.kind = Outcome::Kind::stopped;
        if (outcome_.error.isEmpty()) outcome_.error = QStringLiteral("it was stopped before it ended");
        return true;
    }

    // What a finish keeps and loses, in the index it writes: a later run that finds that
    // index (the run that wrote it was cut short) tells the same. Then the token the
    // finish was given, so that the index carries it wherever the movie header held it.
    // Players pass over it.
    static constexpr char accountTag[16] = {'K', 'a', 'l', 'm', 'o', ' ', 'f', 'i', 'n', 'i', 's', 'h', 'e', 'd', ' ', '1'};
    Node accountNote() const {
        MovieBoxWriter w;
        w.raw(reinterpret_cast<const std::uint8_t*>(accountTag), sizeof accountTag);
        w.u64(static_cast<std::uint64_t>(outcome_.fragments));
        w.u64(static_cast<std::uint64_t>(outcome_.damagedSpots));
        w.u64(static_cast<std::uint64_t>(outcome_.tailBytes));
        for (double seconds : {outcome_.keptSeconds, outcome_.lostAtDamageSeconds, outcome_.lostAtEndSeconds})
            w.u64(std::bit_cast<std::uint64_t>(seconds));
        w.raw(reinterpret_cast<const std::uint8_t*>(options_.token.constData()), static_cast<std::size_t>(options_.token.size()));
        return leaf(fourcc("free"), std::move(w.bytes));
    }
    // From an index this finish wrote (true); from any other, the movie's length is what
    // is kept.
    bool readAccount(Node& index) {
        for (const Node& n : index.children) {
            if (n.type != fourcc("free") || n.payload.size() < sizeof accountTag + 6 * 8 ||
                std::memcmp(n.payload.data(), accountTag, sizeof accountTag) != 0)
                continue;
            Reader r(n.payload.data() + sizeof accountTag, n.payload.size() - sizeof accountTag);
            const auto count = [&] { return static_cast<std::int64_t>(std::min<std::uint64_t>(r.u64(), INT64_MAX)); };
            const auto seconds = [&] {
                const double s = std::bit_cast<double>(r.u64());
                return std::isfinite(s) && s >= 0 ? s : 0.0;
            };
            outcome_.fragments = count();
            outcome_.damagedSpots = count();
            outcome_.tailBytes = count();
            outcome_.keptSeconds = seconds();
            outcome_.lostAtDamageSeconds = seconds();
            outcome_.lostAtEndSeconds = seconds();
            return true;
        }
        Node* mvhd = index.child(fourcc("mvhd"));
        const auto header = mvhd ? readTimedHeader(mvhd->payload, false) : std::nullopt;
        if (header && header->middle > 0) outcome_.keptSeconds = static_cast<double>(header->duration) / header->middle;
        return false;
    }

    // Whether a movie header begins at `at` and is cut short there (the disk failing
    // leaves the error set).
    bool isCutOffMovieHeader(std::int64_t at) {
        std::int64_t size = 0;
        int header = 0;
        std::uint32_t type = 0;
        if (fileSize_ - at < 8 || !boxAt(at, size, header, type)) return false;
        return size == 0 && type == fourcc("moov");
    }

    // The space a writer set aside past the end of the file (for the index) is given
    // back, as the writer gives it back when it closes a file: truncating the file to
    // its own size drops only the blocks past its end.
    void releaseReserve() {
        struct stat info {};
        if (::fstat(fd_, &info) != 0) return;
        const int released = ::ftruncate(fd_, info.st_size);
        static_cast<void>(released);
    }

    // The last step, with the index on the disk.
    Outcome giveUpFragmentHeadersAndEnd(std::optional<std::size_t> fragmentedIndex, std::size_t standardIndex) {
        if (!giveUpFragmentHeaders(fragmentedIndex, standardIndex) || !syncNow()) return undo();
        outcome_.kind = Outcome::Kind::finished;
        return outcome_;
    }

    Outcome fail(const QString& error) {
        outcome_.kind = Outcome::Kind::failed;
        if (outcome_.error.isEmpty()) outcome_.error = error;
        return outcome_;
    }
    Outcome diskFail(const QString& error) {
        outcome_.diskError = true;
        return fail(error);
    }
    bool failed(const QString& error) {
        fail(error);
        return false;
    }
    bool diskFailed(const QString& error) {
        diskFail(error);
        return false;
    }

    // Whether the fault seam makes this change fail.
    bool faulted(Step step) { return options_.fault && options_.fault(step, undoing_); }

    bool readAt(std::int64_t offset, void* data, std::size_t size) {
        auto* p = static_cast<std::uint8_t*>(data);
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = ::pread(fd_, p + done, size - done, offset + static_cast<std::int64_t>(done));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return diskFailed(QStringLiteral("it cannot be read: %1").arg(errnoText(errno)));
            if (n == 0) return failed(QStringLiteral("it ended while it was read"));
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    bool rawWrite(std::int64_t offset, const void* data, std::size_t size) {
        if (faulted(Step::write)) {
            errno = EIO;
            return false;
        }
        const auto* p = static_cast<const std::uint8_t*>(data);
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = ::pwrite(fd_, p + done, size - done, offset + static_cast<std::int64_t>(done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                if (n == 0) errno = EIO;
                return false;
            }
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    // Writes, keeping what it writes over so that a failure can be undone.
    bool writeAt(std::int64_t offset, const void* data, std::size_t size) {
        if (offset + static_cast<std::int64_t>(size) > originalSize_) grew_ = true;
        if (offset < originalSize_) {
            const std::size_t kept = static_cast<std::size_t>(std::min<std::int64_t>(originalSize_ - offset, static_cast<std::int64_t>(size)));
            std::vector<std::uint8_t> before(kept);
            if (!readAt(offset, before.data(), kept)) return false;
            overwritten_.push_back({offset, std::move(before)});
        }
        if (rawWrite(offset, data, size)) return true;
        return diskFailed(QStringLiteral("its index cannot be written: %1").arg(errnoText(errno)));
    }

    bool syncNow() {
        if (!options_.syncToDisk) return true;
        if (!faulted(Step::sync) && ::fdatasync(fd_) == 0) return true;
        if (errno == 0) errno = EIO;
        return diskFailed(QStringLiteral("it cannot be written to the disk: %1").arg(errnoText(errno)));
    }

    // Puts back what this run changed, newest first, and cuts off what it added; the
    // file is then as it was, unless the disk refuses that too (leftBetween).
    Outcome undo() {
        outcome_.kind = Outcome::Kind::failed;
        if (overwritten_.empty() && !grew_) return outcome_;
        undoing_ = true;
        bool undone = true;
        for (auto it = overwritten_.rbegin(); it != overwritten_.rend(); ++it)
            if (!rawWrite(it->first, it->second.data(), it->second.size())) undone = false;
        if (undone && grew_) {
            if (faulted(Step::truncate) || ::ftruncate(fd_, originalSize_) != 0) undone = false;
        }
        if (undone && options_.syncToDisk && (faulted(Step::sync) || ::fdatasync(fd_) != 0)) undone = false;
        if (!undone) {
            // The index is in place behind the media, and perhaps some fragment headers
            // were given up: what the disk holds now is finished by the next run.
            outcome_.leftBetween = true;
            outcome_.error += QStringLiteral(" (and what was begun could not be undone)");
        }
        return outcome_;
    }

    // [from, to) becomes one free box: a damaged spot, or what follows the last whole
    // fragment. Only its header is written.
    bool freeSpace(std::int64_t from, std::int64_t to) {
        const std::int64_t size = to - from;
        MovieBoxWriter w;
        if (size <= 0xFFFFFFFFll) {
            w.u32(static_cast<std::uint32_t>(size));
            w.u32(fourcc("free"));
        } else {
            w.u32(1);
            w.u32(fourcc("free"));
            w.u64(static_cast<std::uint64_t>(size));
        }
        if (static_cast<std::int64_t>(w.bytes.size()) > size) return failed(QStringLiteral("a damaged spot is too small"));
        if (!writeAt(from, w.bytes.data(), w.bytes.size())) return false;
        outcome_.bytesWritten += static_cast<std::int64_t>(w.bytes.size());
        return true;
    }

    // The top-level boxes from `pos`, up to the first that is cut short or malformed
    // (from there on the file is `truncatedAt_`). False when the file cannot be read.
    bool scan(std::int64_t pos) {
        while (fileSize_ - pos >= 8) {
            if (stopAsked()) return false;
            std::int64_t size = 0;
            int headerSize = 0;
            std::uint32_t type = 0;
            if (!boxAt(pos, size, headerSize, type)) return false;
            if (size == 0) break;
            boxes_.push_back({type, pos, size, headerSize});
            pos += size;
        }
        truncatedAt_ = pos < fileSize_ ? pos : -1;
        return true;
    }

    // The box at `pos`: its size (0 when it is cut short or malformed), header and type.
    bool boxAt(std::int64_t pos, std::int64_t& size, int& headerSize, std::uint32_t& type) {
        size = 0;
        if (fileSize_ - pos < 8) return true;
        std::uint8_t header[16];
        if (!readAt(pos, header, 8)) return false;
        Reader r(header, 8);
        std::uint64_t boxSize = r.u32();
        type = r.u32();
        headerSize = 8;
        if (boxSize == 1) {
            if (fileSize_ - pos < 16) return true;
            if (!readAt(pos + 8, header + 8, 8)) return false;
            Reader wide(header + 8, 8);
            boxSize = wide.u64();
            headerSize = 16;
        }
        // Size 0 ("to the end of the file") is a box still being written.
        if (boxSize < static_cast<std::uint64_t>(headerSize) || boxSize > static_cast<std::uint64_t>(fileSize_ - pos)) return true;
        size = static_cast<std::int64_t>(boxSize);
        return true;
    }

    // The first place at or after `from` where a fragment header starts that reads as a
    // box, followed by a whole media box; `found` is -1 when there is none.
    bool findWholeFragment(std::int64_t from, std::int64_t& found) {
        found = -1;
        constexpr std::size_t chunk = 1 << 20;
        if (from + 8 > fileSize_) return true;
        std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::int64_t>(fileSize_ - from, chunk + 8)));
        static const std::uint8_t tag[4] = {'m', 'o', 'o', 'f'};
        for (std::int64_t at = from; at + 8 <= fileSize_; at += static_cast<std::int64_t>(chunk)) {
            if (stopAsked()) return false;
            // The type sits 4 bytes into the box.
            const std::size_t length = static_cast<std::size_t>(std::min<std::int64_t>(fileSize_ - at, chunk + 8));
            if (!readAt(at, buffer.data(), length)) return false;
            for (std::size_t i = 4; i + 4 <= length && i < chunk + 4; ++i) {
                if (std::memcmp(buffer.data() + i, tag, 4) != 0) continue;
                const std::int64_t candidate = at + static_cast<std::int64_t>(i) - 4;
                if (candidate < from) continue;
                std::int64_t size = 0, nextSize = 0;
                int header = 0, nextHeader = 0;
                std::uint32_t type = 0, nextType = 0;
                if (!boxAt(candidate, size, header, type)) return false;
                if (size < 16 || size > maxHeaderBoxBytes) continue;
                if (!boxAt(candidate + size, nextSize, nextHeader, nextType)) return false;
                if (nextSize == 0 || nextType != fourcc("mdat")) continue;
                found = candidate;
                return true;
            }
        }
        return true;
    }

    bool readNode(const TopBox& b, Node& node, std::vector<std::uint8_t>* raw = nullptr) {
        if (b.size > maxHeaderBoxBytes) return false;
        std::vector<std::uint8_t> payload(static_cast<std::size_t>(b.size - b.header));
        if (!readAt(b.payload(), payload.data(), payload.size())) return false;
        node.type = b.type;
        node.container = true;
        const bool parsed = parseChildren(payload.data(), payload.size(), node.children, 1);
        if (raw) *raw = std::move(payload);
        return parsed;
    }

    bool readMovie(const TopBox& box) {
        if (!readNode(box, moov_)) return failed(QStringLiteral("its movie header cannot be read"));
        Node* mvhd = moov_.child(fourcc("mvhd"));
        const auto movieHeader = mvhd ? readTimedHeader(mvhd->payload, false) : std::nullopt;
        if (!movieHeader || movieHeader->middle == 0) return failed(QStringLiteral("its movie header has no time scale"));
        movieTimescale_ = movieHeader->middle;
        std::map<std::uint32_t, std::vector<std::uint8_t>> defaults;
        if (Node* mvex = moov_.child(fourcc("mvex")))
            for (Node& trex : mvex->children)
                if (trex.type == fourcc("trex") && trex.payload.size() >= 24) {
                    Reader r(trex.payload.data(), trex.payload.size());
                    r.skip(4);
                    defaults[r.u32()] = trex.payload;
                }
        for (Node& trak : moov_.children) {
            if (trak.type != fourcc("trak")) continue;
            MovieTrackIndex t;
            Node* tkhd = trak.child(fourcc("tkhd"));
            const auto trackHeader = tkhd ? readTimedHeader(tkhd->payload, true) : std::nullopt;
            Node* mdia = trak.child(fourcc("mdia"));
            Node* mdhd = mdia ? mdia->child(fourcc("mdhd")) : nullptr;
            const auto mediaHeader = mdhd ? readTimedHeader(mdhd->payload, false) : std::nullopt;
            Node* hdlr = mdia ? mdia->child(fourcc("hdlr")) : nullptr;
            Node* minf = mdia ? mdia->child(fourcc("minf")) : nullptr;
            Node* stbl = minf ? minf->child(fourcc("stbl")) : nullptr;
            Node* stsd = stbl ? stbl->child(fourcc("stsd")) : nullptr;
            if (!trackHeader || !mediaHeader || mediaHeader->middle == 0 || !hdlr || !stsd)
                return failed(QStringLiteral("a track's header cannot be read"));
            t.id = trackHeader->middle;
            t.timescale = mediaHeader->middle;
            Reader h(hdlr->payload.data(), hdlr->payload.size());
            h.skip(8);
            t.handler = h.u32();
            Reader d(stsd->payload.data(), stsd->payload.size());
            d.skip(8);
            d.skip(4);
            t.format = d.u32();
            if (!h.ok || !d.ok) return failed(QStringLiteral("a track's description cannot be read"));
            t.uncompressedSound = t.handler == fourcc("soun") && isUncompressedSound(t.format);
            if (t.handler == fourcc("soun") && t.format == fourcc("mp4a")) {
                // AAC: gaps get silent frames of its own configuration, where a frame
                // lasts a whole number of the track's time units.
                const std::vector<std::uint8_t> config = aacConfigOf(stsd->payload);
                if (const auto silent = SilentAACFrame::fromConfig(config.data(), config.size())) {
                    const std::uint64_t units = static_cast<std::uint64_t>(silent->samplesPerFrame) * t.timescale;
                    if (units % silent->sampleRate == 0 && units / silent->sampleRate <= 0xFFFFFFFFull) {
                        t.silentFrame = silent->bytes;
                        t.silentFrameDuration = static_cast<std::uint32_t>(units / silent->sampleRate);
                    }
                }
            }
            if (const auto it = defaults.find(t.id); it != defaults.end()) {
                Reader r(it->second.data(), it->second.size());
                r.skip(8);
                t.defaultDescription = r.u32();
                t.defaultDuration = r.u32();
                t.defaultSize = r.u32();
                t.defaultFlags = r.u32();
            }
            if (Node* edts = trak.child(fourcc("edts")))
                if (Node* elst = edts->child(fourcc("elst"))) {
                    Reader r(elst->payload.data(), elst->payload.size());
                    const std::uint8_t version = r.u8();
                    r.skip(3);
                    const std::uint32_t count = r.u32();
                    for (std::uint32_t i = 0; r.ok && i < count && i < 1024; ++i) {
                        MovieTrackIndex::Edit e;
                        e.duration = version == 1 ? r.u64() : r.u32();
                        e.mediaTime = version == 1 ? static_cast<std::int64_t>(r.u64())
                                                   : static_cast<std::int32_t>(r.u32());
                        e.rate = r.u32();
                        if (!r.ok) break;
                        if (e.duration > maxSeconds * movieTimescale_ || e.mediaTime < -1 ||
                            (e.mediaTime >= 0 && static_cast<std::uint64_t>(e.mediaTime) > maxSeconds * t.timescale))
                            return failed(QStringLiteral("its edit lists lie beyond any recording's"));
                        t.edits.push_back(e);
                    }
                    t.hadEdits = true;
                }
            tracks_.push_back(std::move(t));
        }
        if (tracks_.empty()) return failed(QStringLiteral("it has no track"));
        return true;
    }

    // Every moof, in order, while each is whole: readable, and its media inside a whole
    // mdat. A fragment whose media lies in a damaged spot is lost there.
    bool readFragments() {
        std::vector<const TopBox*> mdats;
        for (const TopBox& b : boxes_)
            if (b.type == fourcc("mdat")) mdats.push_back(&b);
        const auto insideMedia = [&](std::uint64_t from, std::uint64_t to) {
            const auto it = std::upper_bound(mdats.begin(), mdats.end(), from,
                                             [](std::uint64_t v, const TopBox* b) { return v < static_cast<std::uint64_t>(b->payload()); });
            if (it == mdats.begin()) return from == to;
            const TopBox* m = *(it - 1);
            return from >= static_cast<std::uint64_t>(m->payload()) && to <= static_cast<std::uint64_t>(m->end());
        };
        // The spots are found in file order.
        const auto inDamagedSpot = [&](std::uint64_t from) {
            const auto it = std::upper_bound(damaged_.begin(), damaged_.end(), from, [](std::uint64_t v, const DamagedSpot& d) {
                return v < static_cast<std::uint64_t>(d.from);
            });
            return it != damaged_.begin() && from < static_cast<std::uint64_t>((it - 1)->to);
        };
        cutAt_ = truncatedAt_ >= 0 ? truncatedAt_ : fileSize_;
        std::vector<double> lostAtDamage(tracks_.size(), 0);
        bool afterDamage = false;
        // The first fragment left out since the last whole one: where the cut-off end
        // begins, unless a whole fragment follows. And whether one of those points
        // outside its media where the file is not damaged (a fragment in the middle
        // must not).
        std::int64_t leftOutSince = -1;
        bool leftOutPointsOutside = false;
        for (const TopBox& b : boxes_) {
            if (b.afterDamage) afterDamage = true;
            if (b.type != fourcc("moof")) continue;
            if (stopAsked()) return false;
            std::vector<TrackFragment> parts;
            const bool readable = readFragment(b, parts);
            if (!outcome_.error.isEmpty()) return false;  // the disk failed, or a limit
            if (!readable) {
                // A header that cannot be read is a damaged spot: its fragment is left
                // out (the header becomes free space with the others) and its time is
                // lost there.
                if (leftOutSince < 0) leftOutSince = b.offset;
                afterDamage = true;
                continue;
            }
            bool whole = true;
            bool lost = false;
            std::uint64_t mediaEnd = 0;
            for (const TrackFragment& part : parts) {
                std::uint64_t runStart = 0, runEnd = 0;
                bool open = false;
                const auto check = [&] {
                    mediaEnd = std::max(mediaEnd, runEnd);
                    if (insideMedia(runStart, runEnd)) return;
                    whole = false;
                    if (inDamagedSpot(runStart)) lost = true;
                };
                for (const MovieTrackIndex::Sample& s : part.samples) {
                    if (open && s.offset == runEnd) {
                        runEnd += s.size;
                        continue;
                    }
                    if (open) check();
                    runStart = s.offset;
                    runEnd = s.offset + s.size;
                    open = true;
                }
                if (open) check();
            }
            if (!whole) {
                // Its media was where the file is damaged: the time it held is lost there.
                if (leftOutSince < 0) leftOutSince = b.offset;
                if (!lost) leftOutPointsOutside = true;
                afterDamage = true;
                continue;
            }
            if (leftOutPointsOutside) return failed(QStringLiteral("a fragment in its middle points outside its media"));
            leftOutSince = -1;
            keptMediaEnd_ = std::max(keptMediaEnd_, mediaEnd);
            for (TrackFragment& part : parts) {
                MovieTrackIndex& t = *part.track;
                const std::uint64_t limit = maxSeconds * t.timescale;
                if (part.decodeTime) {
                    if (*part.decodeTime > limit) return failed(QStringLiteral("its times lie beyond any recording's"));
                    if (!t.started) {
                        t.firstDecode = *part.decodeTime;
                    } else {
                        // Checked: decode times from the file may contradict each other.
                        if (*part.decodeTime < t.firstDecode) return failed(QStringLiteral("its fragments' times contradict each other"));
                        const std::int64_t gap = static_cast<std::int64_t>(*part.decodeTime - t.firstDecode) -
                                                 static_cast<std::int64_t>(t.decode);
                        // Between whole fragments the times meet; after a damaged spot
                        // they jump ahead by what was lost there.
                        const std::int64_t slack = static_cast<std::int64_t>(maxGapSeconds * t.timescale);
                        if (gap < -slack || (!afterDamage && gap > slack))
                            return failed(QStringLiteral("its fragments' times contradict each other"));
                        // What fills a gap counts as packets (chunks of silence, silent
                        // frames): a gap is bounded as the packets are.
                        const std::uint64_t added = t.packetsToClose(gap);
                        if (packets_ + added > maxPackets)
                            return failed(QStringLiteral("it holds more than %1 packets").arg(maxPackets));
                        packets_ += added;
                        const std::int64_t applied = t.closeGap(gap);
                        if (afterDamage && applied > 0)
                            lostAtDamage[static_cast<std::size_t>(part.track - tracks_.data())] +=
                                static_cast<double>(applied) / t.timescale;
                    }
                }
                t.started = true;
                QString error;
                for (const MovieTrackIndex::Sample& s : part.samples) {
                    if (!t.add(s, part.description, error)) return failed(error);
                    mediaBytes_ += s.size;
                }
                if (t.decode > limit) return failed(QStringLiteral("its times lie beyond any recording's"));
            }
            if (afterDamage) ++outcome_.damagedSpots;
            afterDamage = false;
            ++outcome_.fragments;
        }
        // No whole fragment after them: the fragments left out end a file cut short.
        if (leftOutSince >= 0) cutAt_ = std::min(cutAt_, leftOutSince);
        for (double lost : lostAtDamage) outcome_.lostAtDamageSeconds = std::max(outcome_.lostAtDamageSeconds, lost);
        return true;
    }

    // False when the fragment cannot be read (or exceeds a limit: then with `error` set).
    bool readFragment(const TopBox& box, std::vector<TrackFragment>& parts) {
        Node moof;
        if (!readNode(box, moof)) return false;
        const auto fileSize = static_cast<std::uint64_t>(fileSize_);
        std::uint64_t nextBase = static_cast<std::uint64_t>(box.offset);
        for (Node& traf : moof.children) {
            if (traf.type != fourcc("traf")) continue;
            Node* tfhd = traf.child(fourcc("tfhd"));
            if (!tfhd) return false;
            Reader h(tfhd->payload.data(), tfhd->payload.size());
            h.skip(1);
            const std::uint32_t flags = h.u24();
            const std::uint32_t id = h.u32();
            MovieTrackIndex* track = nullptr;
            for (MovieTrackIndex& t : tracks_)
                if (t.id == id) track = &t;
            if (!track || !h.ok) return false;
            std::uint64_t base = (flags & tfhdBaseIsMoof) ? static_cast<std::uint64_t>(box.offset) : nextBase;
            if (flags & tfhdBaseDataOffset) base = h.u64();
            const std::uint32_t description = (flags & tfhdDescriptionIndex) ? h.u32() : track->defaultDescription;
            const std::uint32_t defaultDuration = (flags & tfhdDefaultDuration) ? h.u32() : track->defaultDuration;
            const std::uint32_t defaultSize = (flags & tfhdDefaultSize) ? h.u32() : track->defaultSize;
            const std::uint32_t defaultFlags = (flags & tfhdDefaultFlags) ? h.u32() : track->defaultFlags;
            if (!h.ok || base > fileSize) return false;
            TrackFragment part{track, std::nullopt, description, {}};
            if (Node* tfdt = traf.child(fourcc("tfdt"))) {
                Reader r(tfdt->payload.data(), tfdt->payload.size());
                const std::uint8_t version = r.u8();
                r.skip(3);
                part.decodeTime = version == 1 ? r.u64() : r.u32();
                if (!r.ok) return false;
            }
            std::uint64_t data = base;
            for (Node& trun : traf.children) {
                if (trun.type != fourcc("trun")) continue;
                Reader r(trun.payload.data(), trun.payload.size());
                r.skip(1);
                const std::uint32_t runFlags = r.u24();
                const std::uint32_t count = r.u32();
                if (runFlags & trunDataOffset) {
                    const std::int64_t offset = static_cast<std::int32_t>(r.u32());
                    if (offset < 0 && static_cast<std::uint64_t>(-offset) > base) return false;
                    data = static_cast<std::uint64_t>(static_cast<std::int64_t>(base) + offset);
                }
                const std::uint32_t firstFlags = (runFlags & trunFirstSampleFlags) ? r.u32() : defaultFlags;
                int perSample = 0;
                for (std::uint32_t f : {trunDuration, trunSize, trunFlags, trunCompositionOffset})
                    if (runFlags & f) perSample += 4;
                if (!r.ok || static_cast<std::uint64_t>(count) * perSample > trun.payload.size() ||
                    count > maxSamplesPerRun)
                    return false;
                // Every packet holds at least a byte of the file, and the file holds a
                // bounded number of them: a run cannot announce more than that.
                if (packets_ + count > maxPackets) {
                    failed(QStringLiteral("it holds more than %1 packets").arg(maxPackets));
                    return false;
                }
                packets_ += count;
                for (std::uint32_t i = 0; i < count; ++i) {
                    MovieTrackIndex::Sample s{};
                    s.offset = data;
                    s.duration = (runFlags & trunDuration) ? r.u32() : defaultDuration;
                    s.size = (runFlags & trunSize) ? r.u32() : defaultSize;
                    s.flags = (runFlags & trunFlags) ? r.u32() : (i == 0 ? firstFlags : defaultFlags);
                    // Signed in either version: writers put negative offsets in version 0 too.
                    if (runFlags & trunCompositionOffset) s.compositionOffset = static_cast<std::int32_t>(r.u32());
                    if (!r.ok || s.size == 0 || s.size > fileSize - std::min(fileSize, data)) return false;
                    data += s.size;
                    part.samples.push_back(s);
                }
            }
            nextBase = data;
            parts.push_back(std::move(part));
        }
        return true;
    }

    // The index, to be written at `indexAt`.
    bool buildIndex(std::vector<std::uint8_t>& out, std::int64_t indexAt) {
        Node moov = moov_;
        std::erase_if(moov.children, [](const Node& n) { return n.type == fourcc("mvex"); });
        outcome_.tracks.clear();
        // What the gaps' chunks read, first in the index, so that its place is known
        // before the tables are made: the block of silence of uncompressed sound, then
        // one silent frame for each AAC track that has gaps filled with it.
        std::uint64_t silenceBytes = 0;
        for (const MovieTrackIndex& t : tracks_) silenceBytes = std::max(silenceBytes, t.silenceBytes());
        std::vector<std::uint8_t> carried(silenceBytes, 0);
        for (MovieTrackIndex& t : tracks_) {
            if (t.silentFrames == 0) continue;
            t.silentFrameInBlock = carried.size();
            carried.insert(carried.end(), t.silentFrame.begin(), t.silentFrame.end());
        }
        if (!carried.empty()) {
            moov.children.insert(moov.children.begin(), leaf(fourcc("free"), std::move(carried)));
            carriedAt_ = static_cast<std::uint64_t>(indexAt) + 16;
        }
        std::uint64_t movieDuration = 0;
        std::size_t trackNumber = 0;
        for (Node& trak : moov.children) {
            if (trak.type != fourcc("trak")) continue;
            MovieTrackIndex& t = tracks_[trackNumber++];
            const std::uint64_t mediaDuration = t.decode;
            // The edits: a lasting one ("to the end", written as 0 while in fragments) now
            // ends where the track's last picture or sound does.
            std::vector<MovieTrackIndex::Edit> edits = t.edits;
            std::uint64_t trackDuration = 0;
            if (t.hadEdits || t.firstDecode > 0) {
                if (t.firstDecode > 0) {
                    edits.insert(edits.begin(), MovieTrackIndex::Edit{scaleTime(t.firstDecode, t.timescale, movieTimescale_), -1, 0x10000});
                }
                for (MovieTrackIndex::Edit& e : edits) {
                    if (e.mediaTime >= 0 && e.duration == 0) {
                        const std::int64_t shown = t.presentationEnd - e.mediaTime;
                        e.duration = scaleTime(static_cast<std::uint64_t>(std::max<std::int64_t>(0, shown)), t.timescale,
                                               movieTimescale_);
                    }
                    trackDuration += e.duration;
                }
            } else {
                trackDuration = scaleTime(mediaDuration, t.timescale, movieTimescale_);
            }
            movieDuration = std::max(movieDuration, trackDuration);

            Node* tkhd = trak.child(fourcc("tkhd"));
            auto trackHeader = readTimedHeader(tkhd->payload, true);
            trackHeader->duration = trackDuration;
            tkhd->payload = writeTimedHeader(*trackHeader);
            if (!edits.empty()) {
                Node* edts = trak.child(fourcc("edts"));
                if (!edts) {
                    Node added;
                    added.type = fourcc("edts");
                    added.container = true;
                    const auto at = std::find_if(trak.children.begin(), trak.children.end(),
                                                 [](const Node& n) { return n.type == fourcc("tkhd"); });
                    edts = &*trak.children.insert(at == trak.children.end() ? trak.children.begin() : at + 1, added);
                }
                edts->children.clear();
                Node elst;
                elst.type = fourcc("elst");
                const bool wide = std::any_of(edits.begin(), edits.end(), [](const MovieTrackIndex::Edit& e) {
                    return e.duration > 0xFFFFFFFFull || e.mediaTime > 0x7FFFFFFF;
                });
                MovieBoxWriter w;
                w.u8(wide ? 1 : 0);
                w.put(0, 3);
                w.u32(static_cast<std::uint32_t>(edits.size()));
                for (const MovieTrackIndex::Edit& e : edits) {
                    w.put(e.duration, wide ? 8 : 4);
                    w.put(static_cast<std::uint64_t>(e.mediaTime), wide ? 8 : 4);
                    w.u32(e.rate);
                }
                elst.payload = std::move(w.bytes);
                edts->children.push_back(std::move(elst));
            }
            Node* mdia = trak.child(fourcc("mdia"));
            Node* mdhd = mdia->child(fourcc("mdhd"));
            auto mediaHeader = readTimedHeader(mdhd->payload, false);
            mediaHeader->duration = mediaDuration;
            mdhd->payload = writeTimedHeader(*mediaHeader);
            Node* stbl = mdia->child(fourcc("minf"))->child(fourcc("stbl"));
            static const std::uint32_t tables[] = {fourcc("stts"), fourcc("ctts"), fourcc("stss"), fourcc("stsc"),
                                                   fourcc("stsz"), fourcc("stz2"), fourcc("stco"), fourcc("co64"),
                                                   fourcc("sdtp"), fourcc("stps"), fourcc("sgpd"), fourcc("sbgp"),
                                                   fourcc("cslg"), fourcc("stsh"), fourcc("padb"), fourcc("subs")};
            std::erase_if(stbl->children, [](const Node& n) {
                return std::find(std::begin(tables), std::end(tables), n.type) != std::end(tables);
            });
            for (auto& [type, payload] : t.sampleTables(carriedAt_)) stbl->children.push_back(leaf(type, std::move(payload)));

            InPlaceMovieFinisher::Track info;
            for (int i = 0; i < 4; ++i) info.handler[i] = static_cast<char>(t.handler >> (8 * (3 - i)));
            info.samples = t.samples;
            info.mediaDuration = mediaDuration;
            info.timescale = t.timescale;
            outcome_.tracks.push_back(info);
        }
        Node* mvhd = moov.child(fourcc("mvhd"));
        auto movieHeader = readTimedHeader(mvhd->payload, false);
        movieHeader->duration = movieDuration;
        mvhd->payload = writeTimedHeader(*movieHeader);
        // The lost time stays in the movie's time line (the picture before a damaged spot
        // lasts over it), so that what follows keeps its time; it is not counted as kept.
        outcome_.keptSeconds =
            std::max(0.0, static_cast<double>(movieDuration) / movieTimescale_ - outcome_.lostAtDamageSeconds);
        // What was cut off at the end, at the rate the kept media was written.
        if (outcome_.tailBytes > 0 && mediaBytes_ > 0)
            outcome_.lostAtEndSeconds =
                outcome_.keptSeconds * static_cast<double>(outcome_.tailBytes) / static_cast<double>(mediaBytes_);
        moov.children.push_back(accountNote());
        MovieBoxWriter w;
        writeNode(w, moov);
        out = std::move(w.bytes);
        return true;
    }

    static Node leaf(std::uint32_t type, std::vector<std::uint8_t> payload) {
        Node n;
        n.type = type;
        n.payload = std::move(payload);
        return n;
    }

    // The first movie header, every fragment header and the fragment index become free
    // space; an MPEG-4 file's brands become those of a standard movie.
    bool giveUpFragmentHeaders(std::optional<std::size_t> fragmentedIndex, std::size_t standardIndex) {
        static const char freeType[4] = {'f', 'r', 'e', 'e'};
        for (std::size_t i = 0; i < boxes_.size(); ++i) {
            const TopBox& b = boxes_[i];
            const bool fragmentHeader = b.type == fourcc("moof") || b.type == fourcc("mfra") ||
                                        (b.type == fourcc("moov") && i != standardIndex && i != fragmentedIndex);
            if (i == standardIndex || !fragmentHeader) continue;
            if (!writeAt(b.offset + 4, freeType, 4)) return false;
            outcome_.bytesWritten += 4;
        }
        if (fragmentedIndex) {
            const TopBox& ftyp = boxes_.front();
            const TopBox& fragmentedMoov = boxes_[*fragmentedIndex];
            std::vector<std::uint8_t> brands;
            if (fragmentedMoov.offset == ftyp.end() && standardBrands(ftyp, brands) &&
                static_cast<std::int64_t>(brands.size()) + 8 <= fragmentedMoov.end() - ftyp.offset) {
                // One write: the new file type box and the free space after it.
                MovieBoxWriter w;
                w.raw(brands);
                const std::int64_t rest = fragmentedMoov.end() - ftyp.offset - static_cast<std::int64_t>(brands.size());
                w.u32(static_cast<std::uint32_t>(rest));
                w.u32(fourcc("free"));
                if (!writeAt(ftyp.offset, w.bytes.data(), w.bytes.size())) return false;
                outcome_.bytesWritten += static_cast<std::int64_t>(w.bytes.size());
            } else {
                if (!writeAt(fragmentedMoov.offset + 4, freeType, 4)) return false;
                outcome_.bytesWritten += 4;
            }
        }
        return true;
    }

    // The brands FFmpeg gives a standard MPEG-4 movie in place of the fragmented ones
    // ("iso5"/"iso6" become "isom"/"iso2", and H.264 adds "avc1"); false when the file's
    // brands are not the fragmented ones (QuickTime keeps "qt  ").
    bool standardBrands(const TopBox& ftyp, std::vector<std::uint8_t>& out) {
        if (ftyp.size > 1024) return false;
        std::vector<std::uint8_t> payload(static_cast<std::size_t>(ftyp.size - ftyp.header));
        if (!readAt(ftyp.payload(), payload.data(), payload.size())) return false;
        Reader r(payload.data(), payload.size());
        const std::uint32_t major = r.u32();
        const std::uint32_t minor = r.u32();
        std::vector<std::uint32_t> compatible;
        while (r.ok && r.position() + 4 <= payload.size()) compatible.push_back(r.u32());
        if (!r.ok || (major != fourcc("iso5") && major != fourcc("iso6"))) return false;
        const bool avc = std::any_of(tracks_.begin(), tracks_.end(), [](const MovieTrackIndex& t) { return t.format == fourcc("avc1"); });
        std::vector<std::uint32_t> brands;
        for (std::uint32_t b : compatible) {
            if (b == fourcc("iso5")) b = fourcc("isom");
            else if (b == fourcc("iso6")) b = fourcc("iso2");
            if (b == fourcc("mp41") && avc && std::find(brands.begin(), brands.end(), fourcc("avc1")) == brands.end())
                brands.push_back(fourcc("avc1"));
            if (std::find(brands.begin(), brands.end(), b) == brands.end()) brands.push_back(b);
        }
        MovieBoxWriter w;
        const std::size_t at = w.begin(fourcc("ftyp"));
        w.u32(fourcc("isom"));
        w.u32(minor);
        for (std::uint32_t b : brands) w.u32(b);
        w.end(at);
        out = std::move(w.bytes);
        return true;
    }

    int fd_;
    const InPlaceMovieFinisher::Options& options_;
    std::int64_t fileSize_ = 0;
    std::int64_t originalSize_ = 0;
    bool grew_ = false;
    bool undoing_ = false;
    std::vector<std::pair<std::int64_t, std::vector<std::uint8_t>>> overwritten_;
    std::vector<DamagedSpot> damaged_;
    // Where what the index carries for the gaps' chunks lies in the file.
    std::uint64_t carriedAt_ = 0;
    std::uint64_t packets_ = 0;
    std::uint64_t mediaBytes_ = 0;
    // Where the media of the last of the kept fragments' samples ends.
    std::uint64_t keptMediaEnd_ = 0;
    std::int64_t truncatedAt_ = -1;
    std::int64_t cutAt_ = 0;
    std::vector<TopBox> boxes_;
    Node moov_;
    std::uint32_t movieTimescale_ = 0;
    std::vector<MovieTrackIndex> tracks_;
    InPlaceMovieFinisher::Outcome outcome_;
};

} // namespace

InPlaceMovieFinisher::Outcome InPlaceMovieFinisher::finish(int fd, bool syncToDisk) {
    Options options;
    options.syncToDisk = syncToDisk;
    return finish(fd, options);
}

InPlaceMovieFinisher::Outcome InPlaceMovieFinisher::finish(int fd, const Options& options) {
    return Finisher(fd, options).run();
}

InPlaceMovieFinisher::Identity InPlaceMovieFinisher::identify(int fd, const QByteArray& token, std::stop_token stop) {
    Options options;
    options.stop = std::move(stop);
    return Finisher(fd, options).identify(token);
}

InPlaceMovieFinisher::Outcome InPlaceMovieFinisher::finishFile(const QString& path, bool syncToDisk) {
    const QByteArray native = QFile::encodeName(path);
    Outcome outcome;
    // Looked at before it is opened for writing: opening a device may have effects.
    struct stat info {};
    if (::lstat(native.constData(), &info) != 0) {
        outcome.error = errnoText(errno);
        outcome.diskError = true;
        return outcome;
    }
    if (!S_ISREG(info.st_mode)) {
        outcome.error = QStringLiteral("not a regular file");
        return outcome;
    }
    const int fd = ::open(native.constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        outcome.error = errnoText(errno);
        outcome.diskError = true;
        return outcome;
    }
    outcome = finish(fd, syncToDisk);
    ::close(fd);
    return outcome;
}

} // namespace kalmo
