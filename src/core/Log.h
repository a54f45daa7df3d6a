#pragma once

#include <QLoggingCategory>
#include <QString>

namespace kalmo {

// The logging category "kalmo.<name>", made once and kept for the life of the process.
// Use with qCInfo(kalmo::logCategory("RecordingManager")) << ...;
const QLoggingCategory& logCategory(const char* name);

// Sends Qt's messages to the systemd journal (subsystem "com.mervaloft.kalmo", the
// category as a field) when the journal is there, else to standard error.
void installLogHandler();

// A trace line for the console (standard output), flushed at once.
void consoleLine(const QString& line);

} // namespace kalmo
