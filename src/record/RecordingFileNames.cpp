/*
 * Builds the names of recording files out of input names, a start stamp and a part number. The ISO
 * channel list is worked out first and settles a distinct base name per input; file names are then
 * put together from those bases, and a number is added when a name is taken.
 */
#include "record/RecordingFileNames.h"

#include <algorithm>

namespace kalmo {

namespace {
// Room kept for " <stamp> part<n> (<n>).<ext>" after the base name.
constexpr int suffixRoomBytes = 48;

// Covers both control ranges, 0x00 to 0x1F and 0x7F to 0x9F.
bool isControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

// The longest prefix of `text` whose UTF-8 form fits in `bytes`.
QString fitUtf8(const QString& text, int bytes) {
    QString out;
    int used = 0;
    // Goes by whole code points, so neither a surrogate pair nor a UTF-8 sequence is split. It
    // stops at the first one that does not fit, even if a later, shorter one would.
    for (const char32_t c : text.toUcs4()) {
        const QString piece = QString::fromUcs4(&c, 1);
        const int size = static_cast<int>(piece.toUtf8().size());
        if (used + size > bytes) break;
        out += piece;
        used += size;
    }
    return out;
}
} // namespace

const QString RecordingFileNames::programBaseName = QStringLiteral("Program");

QString RecordingFileNames::stamp(const QDateTime& date) {
    return date.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH.mm.ss"));
}

QString RecordingFileNames::safeBaseName(const QString& name) {
    QString out;
    for (const char32_t c : name.toUcs4()) {
        if (isControl(c)) continue;
        out += c == U'/' ? QStringLiteral("-") : QString::fromUcs4(&c, 1);
    }
    // Leaves 152 of the 200 bytes to the base. The stamp with its space takes 20, and " part12",
    // two " (2)" and ".mp4" another 19, which stays within the 48 kept free.
    return fitUtf8(out, maxFileNameBytes - suffixRoomBytes);
}

QString RecordingFileNames::fileName(const QString& base, const QString& stamp, bool split, qint64 part,
                                     const QString& extension) {
    QString name = base + QLatin1Char(' ') + stamp;
    if (split) name += QStringLiteral(" part") + QString::number(part);
    return name + QLatin1Char('.') + extension;
}

QString RecordingFileNames::numberedFileName(const QString& fileName, int n) {
    // The last dot is the one before the extension; the stamp has dots of its own.
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    const QString suffix = QStringLiteral(" (%1)").arg(n);
    // Without a dot, or with only a leading one, there is no extension to keep and the number goes
    // to the end.
    if (dot <= 0) return fileName + suffix;
    return fileName.left(dot) + suffix + fileName.mid(dot);
}

bool RecordingFileNames::kindWritesISOFile(InputKind kind) {
    return kind == InputKind::ndi || kind == InputKind::omt || kind == InputKind::captureDevice;
}

std::vector<ISOChannel> RecordingFileNames::isoChannels(const std::vector<ISOCandidate>& strip,
                                                        const std::set<QUuid>& armed, bool recordProgramEnabled) {
    std::set<QString> taken;
    if (recordProgramEnabled) taken.insert(programBaseName);
    std::vector<ISOChannel> channels;
    std::set<QUuid> seen;
    for (const ISOCandidate& input : strip) {
        // An id that appears twice in the strip gets one channel, at its first place.
        if (!armed.count(input.id) || !seen.insert(input.id).second) continue;
        if (!kindWritesISOFile(input.kind)) continue;
        const QString first = safeBaseName(input.name);
        QString name = first;
        // Two inputs called "Cam" become "Cam" and "Cam (2)". The number is always added to the
        // original name, so a third is "Cam (3)", not "Cam (2) (3)".
        for (int n = 2; taken.count(name); ++n) name = first + QStringLiteral(" (%1)").arg(n);
        taken.insert(name);
        channels.push_back(ISOChannel{input.id, name, input.hasRecordableAudio});
    }
    return channels;
}

} // namespace kalmo
