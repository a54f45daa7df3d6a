#pragma once

#include <QString>
#include <QStringList>

namespace kalmo {

// The FFmpeg libraries' own messages (warnings and errors only) go to the debug
// category "kalmo.FFmpeg" instead of standard error, with every secret in use masked
// (FfmpegSecretMask.h). Installed once per process.
void routeFfmpegMessages();

// While it lives, the error messages FFmpeg writes on this thread are kept here instead
// of being logged: a network peer's explanation of a refusal reaches the caller, who
// decides what of it may be shown. One per thread at a time; not copyable.
class FfmpegMessageCapture {
public:
    FfmpegMessageCapture();
    ~FfmpegMessageCapture();
    FfmpegMessageCapture(const FfmpegMessageCapture&) = delete;
    FfmpegMessageCapture& operator=(const FfmpegMessageCapture&) = delete;

    // The error lines caught so far, oldest first, trimmed.
    const QStringList& errors() const { return errors_; }
    void add(const QString& line) { errors_.push_back(line); }

private:
    FfmpegMessageCapture* previous_;
    QStringList errors_;
};

} // namespace kalmo
