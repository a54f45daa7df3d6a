#pragma once

// The ffmpeg tool with its lavfi inputs (test patterns, colours, tones), with which the
// tests make their media. A machine may lack either: a test that needs them skips there,
// saying why, and runs everywhere else.

#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <gtest/gtest.h>

namespace kalmo::test {

// Empty when the ffmpeg tool makes media from its lavfi inputs here; else why it does
// not. Asked once for the test process.
inline const QString& ffmpegLavfiMissing() {
    static const QString why = []() -> QString {
        if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty())
            return QStringLiteral("the ffmpeg tool is not installed");
        QProcess p;
        p.start(QStringLiteral("ffmpeg"), {"-hide_banner", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                                           "testsrc2=size=16x16:rate=5:duration=0.2", "-f", "lavfi", "-i",
                                           "sine=duration=0.2", "-f", "null", "-"});
        if (!p.waitForFinished(60000)) {
            p.kill();
            p.waitForFinished();
            return QStringLiteral("the ffmpeg tool did not answer");
        }
        if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            return QStringLiteral("the ffmpeg tool has no lavfi inputs here: ") +
                   QString::fromLocal8Bit(p.readAllStandardError()).trimmed();
        return {};
    }();
    return why;
}

} // namespace kalmo::test

// Skips the running test, saying why, where the ffmpeg tool cannot make media from its
// lavfi inputs.
#define SKIP_WITHOUT_FFMPEG_LAVFI()                                                                    \
    if (const QString& ffmpegLavfiWhy = ::kalmo::test::ffmpegLavfiMissing(); !ffmpegLavfiWhy.isEmpty()) \
    GTEST_SKIP() << ffmpegLavfiWhy.toStdString()
