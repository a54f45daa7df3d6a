/*
 * Derives the file extension and the use of a bit-rate hint from one test, so the two cannot
 * disagree.
 */
#include "record/RecordingFormat.h"

namespace kalmo {

bool writesMPEG4(RecordingFormat format) {
    return format == RecordingFormat::h264 || format == RecordingFormat::h265;
}

QString recordingFileExtension(RecordingFormat format) {
    return writesMPEG4(format) ? QStringLiteral("mp4") : QStringLiteral("mov");
}

bool usesBitRateHint(RecordingFormat format) { return writesMPEG4(format); }

} // namespace kalmo
