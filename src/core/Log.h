#pragma once

#include <QLoggingCategory>
#include <QString>

namespace kalmo {

// The logging category "kalmo.<name>", made once and kept for the life of the process.
// Use with qCInfo(kalmo::logCategory("RecordingManager")) << ...;
const QLoggingCategory& logCategory(const char* name);

// Sends Qt's messages to the systemd journal (subsystem "com.mervaloft.kalmo", the
// category as a field) when the journal is there, else to standard error; repeats fold
// and each category's lines a second are bounded (LogFolder).
void installLogHandler();

// A trace line for the console (standard output), flushed at once; folded and bounded
// like the log's lines (LogFolder), under the category LogFolder::consoleCategory.
void consoleLine(const QString& line);

} // namespace kalmo
