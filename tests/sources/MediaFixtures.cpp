/*
 * Makes the playback tests' media by running the ffmpeg command line tool and by writing a
 * cut-off, a random and a subtitle file directly. The first get() in a process does the work and
 * keeps the result; when a marker file shows that the set is complete, only the paths are filled
 * in. A step found to have failed leaves ok false, which the tests read before they use the files.
 * counterIndexOf() turns a picture of the counter clip back into its frame number.
 */
#include "sources/MediaFixtures.h"

#include "sources/FfmpegTool.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QLockFile>
#include <cmath>

namespace kalmo::test {

namespace {

// Also false when ffmpeg cannot be started or takes longer than 60 s; the QProcess destructor then
// kills it. The -y flag overwrites files left by an unfinished earlier attempt.
bool run(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("ffmpeg"), QStringList{"-v", "error", "-y"} + args);
    if (!p.waitForFinished(60000)) return false;
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// %1 takes the length in seconds. Three seconds hold frames 0 to 74, so the brightest grey is 74 *
// 3 = 222 and still fits in 8 bits.
const QString counterVideo =
    QStringLiteral("color=c=black:s=320x240:r=25:d=%1,format=gray,geq=lum='N*3',format=yuv420p");

// Every test process needs the same files, so they are made once into a shared folder
// under the temporary directory (named after this recipe's version), under a lock.
MediaFixtures make() {
    MediaFixtures f;
    f.folder = QDir(QDir::tempPath()).filePath(QStringLiteral("kalmo-test-media-1"));
    if (!QDir().mkpath(f.folder)) return f;
    // Held until make() returns, so a second process waits here and then finds the marker.
    QLockFile lock(QDir(f.folder).filePath(QStringLiteral(".lock")));
    if (!lock.lock()) return f;
    const QString marker = QDir(f.folder).filePath(QStringLiteral(".complete"));
    const auto at = [&](const char* name) { return QDir(f.folder).filePath(name); };
    f.counterH264 = at("counter.mp4");
    f.proresMov = at("testsrc.mov");
    f.videoOnly = at("video-only.mp4");
    f.audioOnlyMono = at("audio-only.m4a");
    f.rotated = at("rotated.mp4");
    f.truncated = at("truncated.mp4");
    f.corrupt = at("corrupt.mp4");
    f.subtitlesOnly = at("captions.srt");
    f.missing = at("nothing-here.mp4");
    if (QFile::exists(marker)) {
        f.ok = true;
        return f;
    }
    if (!ffmpegLavfiMissing().isEmpty()) return f;

    bool ok = run({"-f", "lavfi", "-i", counterVideo.arg(3), "-f", "lavfi", "-i",
                   "sine=frequency=440:sample_rate=48000:duration=3", "-c:v", "libx264", "-preset",
                   "ultrafast", "-c:a", "aac", "-ac", "2", "-movflags", "+faststart",
                   f.counterH264});
    ok = ok && run({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2", "-f", "lavfi",
                    "-i", "sine=frequency=1000:sample_rate=48000:duration=2", "-c:v", "prores_ks",
                    "-profile:v", "0", "-c:a", "pcm_s16le", "-ac", "2", f.proresMov});
    ok = ok && run({"-f", "lavfi", "-i", counterVideo.arg(2), "-c:v", "libx264", "-preset",
                    "ultrafast", f.videoOnly});
    ok = ok && run({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=2", "-ac",
                    "1", "-c:a", "aac", f.audioOnlyMono});
    // Copies the streams of the counter clip, so that clip has to be made first.
    ok = ok && run({"-i", f.counterH264, "-c", "copy", "-metadata:s:v:0", "rotate=90", f.rotated});
    if (!ok) return f;

    QFile whole(f.counterH264);
    if (!whole.open(QIODevice::ReadOnly)) return f;
    const QByteArray bytes = whole.readAll();
    QFile cut(f.truncated);
    if (!cut.open(QIODevice::WriteOnly)) return f;
    // The clip was written with +faststart, which puts its index at the front, so the first 40 %
    // keeps the index but lacks later frames.
    cut.write(bytes.left(bytes.size() * 4 / 10));
    cut.close();

    QFile junk(f.corrupt);
    if (!junk.open(QIODevice::WriteOnly)) return f;
    QByteArray noise(64 * 1024, '\0');
    // The fixed seed gives the same bytes on every run.
    QRandomGenerator rng(7);
    for (auto& b : noise) b = static_cast<char>(rng.bounded(256));
    junk.write(noise);
    junk.close();

    QFile srt(f.subtitlesOnly);
    if (!srt.open(QIODevice::WriteOnly)) return f;
    srt.write("1\n00:00:00,000 --> 00:00:01,000\nHello\n\n");
    srt.close();

    // Written last: a process that dies earlier leaves no marker, and the next one makes
    // everything again.
    QFile done(marker);
    f.ok = done.open(QIODevice::WriteOnly);
    return f;
}

} // namespace

const MediaFixtures& MediaFixtures::get() {
    // A failed attempt is kept as well and not retried within the process.
    static const MediaFixtures fixtures = make();
    return fixtures;
}

int counterIndexOf(const Frame& frame) {
    const uint8_t* p = frame.data() +
                       static_cast<std::ptrdiff_t>(frame.height() / 2) * frame.stride() +
                       static_cast<std::ptrdiff_t>(frame.width() / 2) * 4;
    // Reads the second byte of the centre pixel, at four bytes a pixel; in a grey picture the
    // colour channels agree. Rounding absorbs an error of one level: 76 / 3 still gives 25.
    return static_cast<int>(std::lround(p[1] / 3.0));
}

} // namespace kalmo::test
