#pragma once

// Helpers of the recording tests: written files read back with the ffprobe tool, small
// pictures and sounds, inputs with a picture and/or sound, and a recording clock that
// ticks on virtual time.

#include "mixer/MixerFakes.h"
#include "core/AudioBuffer.h"
#include "core/Frame.h"
#include "core/Scheduler.h"
#include "model/FrameProvider.h"
#include "model/InputSource.h"
#include "record/RecordingFormat.h"
#include "record/RecordingJournal.h"
#include "record/RecordingTicker.h"
#include "sources/AudioBufferQueues.h"
#include "sources/RecordableAudioSource.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <cmath>
#include <csignal>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <nlohmann/json.hpp>
#include <vector>

namespace kalmo::test {

// ffprobe's JSON about a file: streams and format (null when it could not read it).
inline nlohmann::json probe(const QString& path, const QStringList& extra = {}) {
    QProcess p;
    QStringList args{"-v", "error", "-of", "json", "-show_streams", "-show_format"};
    args << extra << path;
    p.start(QStringLiteral("ffprobe"), args);
    if (!p.waitForFinished(60000) || p.exitCode() != 0) return nullptr;
    return nlohmann::json::parse(p.readAllStandardOutput().toStdString(), nullptr, false);
}

inline std::string str(const nlohmann::json& j, const char* key) {
    return j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : std::string();
}

// The first stream of a kind ("video", "audio"); null when there is none.
inline nlohmann::json streamOf(const nlohmann::json& probed, const std::string& kind) {
    if (probed.is_null() || !probed.contains("streams")) return nullptr;
    for (const auto& s : probed["streams"])
        if (str(s, "codec_type") == kind) return s;
    return nullptr;
}

inline int countStreams(const nlohmann::json& probed, const std::string& kind) {
    int n = 0;
    if (probed.is_null() || !probed.contains("streams")) return 0;
    for (const auto& s : probed["streams"]) n += str(s, "codec_type") == kind ? 1 : 0;
    return n;
}

// The file's duration in seconds as ffprobe reads it; -1 when it cannot.
inline double durationOf(const QString& path) {
    const auto j = probe(path);
    if (j.is_null() || !j.contains("format")) return -1;
    const std::string d = str(j["format"], "duration");
    return d.empty() ? -1 : std::stod(d);
}

// Presentation times (seconds) of the packets of the first stream of `kind` ("v", "a"),
// sorted; or their decoding times with `time` "dts_time".
inline std::vector<double> packetTimes(const QString& path, const QString& kind, const QString& time = "pts_time") {
    QProcess p;
    p.start(QStringLiteral("ffprobe"), {"-v", "error", "-of", "json", "-select_streams", kind + ":0", "-show_entries",
                                        "packet=" + time, path});
    std::vector<double> times;
    if (!p.waitForFinished(60000) || p.exitCode() != 0) return times;
    const auto j = nlohmann::json::parse(p.readAllStandardOutput().toStdString(), nullptr, false);
    if (j.is_null() || !j.contains("packets")) return times;
    for (const auto& packet : j["packets"])
        if (packet.contains(time.toStdString())) times.push_back(std::stod(packet[time.toStdString()].get<std::string>()));
    std::sort(times.begin(), times.end());
    return times;
}

// The loudest sample of a file's sound (from `fromSeconds` on) in dB, as ffmpeg's
// volumedetect reads it (-91 or below is silence); NaN when it cannot read it.
inline double maxVolume(const QString& path, double fromSeconds = 0, double forSeconds = 0) {
    QProcess p;
    QStringList args{"-hide_banner", "-nostats", "-ss", QString::number(fromSeconds), "-i", path};
    if (forSeconds > 0) args << "-t" << QString::number(forSeconds);
    args << "-map" << "0:a:0" << "-af" << "volumedetect" << "-f" << "null" << "-";
    p.start(QStringLiteral("ffmpeg"), args);
    if (!p.waitForFinished(60000) || p.exitCode() != 0) return std::nan("");
    const QString log = QString::fromUtf8(p.readAllStandardError());
    const qsizetype at = log.indexOf(QStringLiteral("max_volume: "));
    if (at < 0) return std::nan("");
    const QString value = log.mid(at + 12).section(QLatin1Char(' '), 0, 0);
    return value == QStringLiteral("-inf") ? -200.0 : value.toDouble();
}

// A top-level box of a movie file: its type, where it starts and its size.
struct Box {
    std::string type;
    qint64 offset = 0;
    qint64 size = 0;
    int header = 8;
};

inline std::vector<Box> boxesOf(const QString& path) {
    std::vector<Box> boxes;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return boxes;
    qint64 at = 0;
    while (at + 8 <= file.size()) {
        file.seek(at);
        const QByteArray head = file.read(16);
        std::uint64_t length = 0;
        for (int i = 0; i < 4; ++i) length = (length << 8) | static_cast<std::uint8_t>(head[i]);
        int header = 8;
        if (length == 1) {
            length = 0;
            for (int i = 8; i < 16; ++i) length = (length << 8) | static_cast<std::uint8_t>(head[i]);
            header = 16;
        }
        if (length < 8 || at + static_cast<qint64>(length) > file.size()) break;
        boxes.push_back({head.mid(4, 4).toStdString(), at, static_cast<qint64>(length), header});
        at += static_cast<qint64>(length);
    }
    return boxes;
}

inline QByteArray bytesOf(const QString& path, qint64 from = 0, qint64 size = -1) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    file.seek(from);
    return size < 0 ? file.readAll() : file.read(size);
}

// A fingerprint of the media of a file: each mdat's place and contents.
inline std::vector<std::pair<qint64, QByteArray>> mediaOf(const QString& path) {
    std::vector<std::pair<qint64, QByteArray>> media;
    for (const Box& b : boxesOf(path))
        if (b.type == "mdat")
            media.push_back({b.offset, QCryptographicHash::hash(bytesOf(path, b.offset, b.size), QCryptographicHash::Sha1)});
    return media;
}

// The top-level boxes of a movie file, in file order ("ftyp", "mdat", "moov", ...).
inline std::vector<std::string> topLevelBoxes(const QString& path) {
    std::vector<std::string> types;
    for (const Box& b : boxesOf(path)) types.push_back(b.type);
    return types;
}

// What `ffmpeg -v error` says while decoding every packet of a file; "failed" when it
// could not run or exited with an error.
inline QString decodeErrors(const QString& path) {
    QProcess p;
    p.start(QStringLiteral("ffmpeg"), {"-v", "error", "-nostdin", "-i", path, "-f", "null", "-"});
    if (!p.waitForFinished(120000)) return QStringLiteral("failed: no end");
    const QString errors = QString::fromUtf8(p.readAllStandardError()).trimmed();
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) return QStringLiteral("failed: ") + errors;
    return errors;
}

// Files of a folder, sorted by name.
inline QStringList filesIn(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

#ifdef KALMO_RECORD_UNTIL_KILLED
// Records `path` in a process of its own (record_until_killed) until `pictures` pictures
// were handed to its writer, then kills it (SIGKILL), as a crash ends a recording. How
// many were written: fewer when it ended first (its standard error says why).
inline long long recordUntilKilled(QProcess& recorder, const QString& path, RecordingFormat format,
                                   const QString& journalFolder, long long pictures) {
    recorder.start(QStringLiteral(KALMO_RECORD_UNTIL_KILLED), {path, toRaw(format), journalFolder});
    if (!recorder.waitForStarted(10000)) return 0;
    long long written = 0;
    while (written < pictures && recorder.state() == QProcess::Running) {
        if (!recorder.canReadLine() && !recorder.waitForReadyRead(60000)) break;
        while (recorder.canReadLine()) {
            const QByteArray line = recorder.readLine().trimmed();
            if (line.startsWith("written ")) written = line.mid(8).toLongLong();
        }
    }
    ::kill(static_cast<pid_t>(recorder.processId()), SIGKILL);
    recorder.waitForFinished(30000);
    return written;
}
#endif

// The marker a writer killed while it wrote `path` (carrying `token`) leaves behind: its
// path, empty when it could not be made.
inline QString leaveMarker(const RecordingJournal& journal, const QString& path, const QByteArray& token) {
    QFile made(path);
    if (!made.open(QIODevice::ReadOnly)) return {};
    const QStringList before = filesIn(journal.folder());
    const auto entry = journal.begin(path, made.handle(), token);
    if (!entry) return {};
    entry->keep();
    for (const QString& m : filesIn(journal.folder()))
        if (!before.contains(m)) return QDir(journal.folder()).filePath(m);
    return {};
}

inline FramePtr solidFrame(int w, int h, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
    FramePtr f = Frame::create(PixelFormat::BGRA, w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = f->data() + y * f->stride() + 4 * x;
            p[0] = b, p[1] = g, p[2] = r, p[3] = a;
        }
    return f;
}

// The mean alpha (0 to 255) of a file's first picture as ffmpeg decodes it; -1 when the
// picture has no alpha or cannot be read.
inline double firstPictureAlpha(const QString& path) {
    QProcess p;
    p.start(QStringLiteral("ffmpeg"), {"-v", "error", "-nostdin", "-i", path, "-vf", "alphaextract", "-frames:v", "1",
                                       "-f", "rawvideo", "-pix_fmt", "gray", "-"});
    if (!p.waitForFinished(60000) || p.exitCode() != 0) return -1;
    const QByteArray bytes = p.readAllStandardOutput();
    if (bytes.isEmpty()) return -1;
    double sum = 0;
    for (char c : bytes) sum += static_cast<std::uint8_t>(c);
    return sum / static_cast<double>(bytes.size());
}

// A moving picture of bars and gradients, which makes sizeable frames quickly: it fills
// a disk fast.
inline FramePtr busyFrame(int w, int h, int k) {
    FramePtr f = Frame::create(PixelFormat::BGRA, w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = f->data() + y * f->stride() + 4 * x;
            const int bar = ((x + 4 * k) / 16) % 8;
            p[0] = static_cast<uint8_t>(bar * 32);
            p[1] = static_cast<uint8_t>(y * 255 / h);
            p[2] = static_cast<uint8_t>(((x + y + k) % 64) * 4);
            p[3] = 255;
        }
    return f;
}

// `frames` of a sine (amplitude `amp`, `hz`), starting at sample `offset` of the wave.
inline AudioBufferPtr sine(double rate, int channels, int frames, double hz = 440, float amp = 0.5f,
                           std::int64_t offset = 0) {
    auto b = AudioBuffer::make(rate, channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            b->channel(c)[i] = amp * static_cast<float>(std::sin(2 * M_PI * hz * double(offset + i) / rate));
    return b;
}

inline AudioBufferPtr constant(double rate, int channels, int frames, float value) {
    auto b = AudioBuffer::make(rate, channels, frames);
    for (int c = 0; c < channels; ++c) std::fill_n(b->channel(c), frames, value);
    return b;
}

// A copy of a frame: a new picture with the same pixels, as a live source delivers.
inline FramePtr copyOf(const Frame& f) {
    FramePtr copy = Frame::create(f.format(), f.width(), f.height());
    for (int p = 0; p < f.planeCount(); ++p) {
        const int rows = p == 0 ? f.height() : (f.height() + 1) / 2;
        for (int y = 0; y < rows && copy->stride(p) == f.stride(p); ++y)
            std::copy_n(f.data(p) + static_cast<std::ptrdiff_t>(y) * f.stride(p), f.stride(p),
                        copy->data(p) + static_cast<std::ptrdiff_t>(y) * copy->stride(p));
    }
    return copy;
}

// An input with a picture and, optionally, sound: a camera, a network source, an audio
// device (no picture), a media file, by kind. While `live`, every look at its picture
// finds a new one (the same pixels), as a running source sends a picture every period.
class RecordInput : public InputSource, public FrameProvider, public RecordableAudioSource {
    Q_OBJECT
public:
    RecordInput(const QString& name, InputKind kind) : InputSource(QUuid::createUuid(), name, true), kind_(kind) {}
    InputKind kind() const override { return kind_; }
    bool hasAudio() const override { return kind_ != InputKind::captureDevice; }
    FramePtr currentFrame() const override {
        std::lock_guard lock(mutex_);
        return live && frame_ ? copyOf(*frame_) : frame_;
    }
    void show(FramePtr f) {
        std::lock_guard lock(mutex_);
        frame_ = std::move(f);
    }
    bool live = true;
    AudioBufferPtr latestAudioBuffer() const override { return queues.latest(); }
    std::vector<AudioBufferPtr> drainAudioBuffers(AudioConsumer consumer) override { return queues.drain(consumer); }
    // As the console's network inputs do.
    bool soundBeginsOnArrival() const override { return kind_ == InputKind::ndi || kind_ == InputKind::omt; }
    AudioBufferQueues queues;

private:
    InputKind kind_;
    mutable std::mutex mutex_;
    FramePtr frame_;
};

// A camera: a picture, no sound (not a recordable audio source); while `live`, a new
// picture at every look.
class CameraInput : public InputSource, public FrameProvider {
    Q_OBJECT
public:
    explicit CameraInput(const QString& name) : InputSource(QUuid::createUuid(), name, true) {}
    InputKind kind() const override { return InputKind::captureDevice; }
    bool hasAudio() const override { return false; }
    FramePtr currentFrame() const override {
        std::lock_guard lock(mutex_);
        ++reads_;
        return live && frame_ ? copyOf(*frame_) : frame_;
    }
    bool live = true;
    // How often the picture was asked for.
    int reads() const {
        std::lock_guard lock(mutex_);
        return reads_;
    }
    void show(FramePtr f) {
        std::lock_guard lock(mutex_);
        frame_ = std::move(f);
    }

private:
    mutable std::mutex mutex_;
    FramePtr frame_;
    mutable int reads_ = 0;
};

// The live paths' clocks tick on one beat and the main thread takes each tick up a
// little late: these fractions of a period, unevenly, never half a period. And where a
// start may fall against the beat, in periods after one.
inline const std::vector<double> tickTakenUpLate{0.0, 0.3, 0.02, 0.45, 0.1, 0.35, 0.04};
inline const std::vector<double> startPhasesOnTheBeat{0.1, 0.45, 0.55, 0.9};

// The recording clock on the scheduler's (virtual) time.
class SchedulerTicker : public RecordingTicker {
public:
    explicit SchedulerTicker(Scheduler& scheduler) : scheduler_(scheduler) {}
    ~SchedulerTicker() override { stop(); }
    void start(double period, std::function<void()> tick) override {
        stop();
        ++starts;
        lastPeriod = period;
        // The first tick at once, as the real clock posts it.
        scheduler_.post(tick);
        handle_ = scheduler_.every(period, std::move(tick));
    }
    void stop() override { handle_.cancel(); }
    bool isRunning() const { return handle_.isActive(); }
    // A moment the clock beats on, as the real clock's whole periods; none: it beats
    // from wherever it starts.
    double beatNearest(double now, double period) const override {
        if (!beat || period <= 0) return now;
        return *beat + std::round((now - *beat) / period) * period;
    }
    std::optional<double> beat;
    int starts = 0;
    double lastPeriod = 0;

private:
    Scheduler& scheduler_;
    TimerHandle handle_;
};

// A movie in fragments as a recording writes it (H.264 and AAC, three seconds in
// fragments of half a second), carrying `token` in its movie header as a recording does
// (none: a movie of someone else's).
inline QString fragmentedMovie(const QString& path, const QByteArray& token, const QStringList& flags = {}) {
    QStringList args{"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=160x90:r=25", "-f", "lavfi", "-i",
                     "sine=f=440:r=48000", "-t", "3", "-ac", "2", "-c:v", "libx264", "-preset", "superfast", "-c:a", "aac"};
    if (flags.isEmpty())
        args << "-movflags" << "empty_moov+delay_moov+default_base_moof+use_metadata_tags" << "-frag_duration" << "500000";
    else
        args << flags;
    if (!token.isEmpty()) args << "-metadata" << "com.mervaloft.kalmo.recording=" + QString::fromLatin1(token);
    args << path;
    QProcess p;
    p.start("ffmpeg", args);
    p.waitForFinished(60000);
    return p.exitCode() == 0 ? path : QString();
}

// `count` files "Cam 1.mp4", "Cam 2.mp4", ... in `folder`, each the same fragmentedMovie;
// empty if any could not be made.
inline QStringList fragmentedMovieCopies(const QString& folder, const QByteArray& token, int count) {
    const QString first = fragmentedMovie(folder + "/Cam 1.mp4", token);
    if (first.isEmpty()) return {};
    QStringList paths{first};
    for (int i = 2; i <= count; ++i) {
        paths << folder + QStringLiteral("/Cam %1.mp4").arg(i);
        if (!QFile::copy(first, paths.back())) return {};
    }
    return paths;
}

} // namespace kalmo::test
