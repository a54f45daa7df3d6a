/*
 * Installs one FFmpeg log callback for the process, which masks secrets and hands each line either
 * to the capture on the calling thread or to the debug log. Captures link back through previous_,
 * so they must end on the thread that made them, the newest first.
 */
#include "platform/FfmpegMessages.h"

#include "core/Log.h"
#include "platform/FfmpegSecretMask.h"

#include <cstdarg>
#include <mutex>

extern "C" {
#include <libavutil/log.h>
}

namespace kalmo {

namespace {
thread_local FfmpegMessageCapture* currentCapture = nullptr;
} // namespace

void routeFfmpegMessages() {
    static std::once_flag once;
    std::call_once(once, [] {
        av_log_set_callback([](void* context, int level, const char* format, va_list args) {
            // FFmpeg's level numbers rise as severity falls, so this drops info and debug lines.
            if (level > AV_LOG_WARNING) return;
            char line[1024];
            int printPrefix = 1;
            av_log_format_line(context, level, format, args, line, sizeof line, &printPrefix);
            // A secret in use (the stream key) never reaches a log or a caller.
            const QString text = FfmpegSecretMask::maskedByAll(QString::fromUtf8(line).trimmed());
            if (currentCapture) {
                // During a capture warnings are neither kept nor logged.
                if (level <= AV_LOG_ERROR) currentCapture->add(text);
                return;
            }
            qCDebug(logCategory("FFmpeg")) << text;
        });
    });
}

FfmpegMessageCapture::FfmpegMessageCapture() : previous_(currentCapture) {
    routeFfmpegMessages();
    currentCapture = this;
}

FfmpegMessageCapture::~FfmpegMessageCapture() { currentCapture = previous_; }

} // namespace kalmo
