/*
 * Keeps the recording options in memory and mirrors the lasting ones into the store. A typical
 * setter assigns the member, writes the store, then emits, so a directly connected slot that reads
 * either place finds the new value. The constructor sends stored values through those same
 * setters, while the folder is loaded straight into its member. The ISO set touches memory and its
 * signal alone.
 */
#include "record/RecordingSettings.h"

#include "core/Settings.h"

#include <QFileInfo>
#include <algorithm>

namespace kalmo {

// These strings are the names under which existing stores hold the values: with a changed key the
// old value is no longer found and the default applies.
const QString RecordingSettings::folderPathKey = QStringLiteral("kalmo.recording.folderPath");
const QString RecordingSettings::formatKey = QStringLiteral("kalmo.recording.format");
const QString RecordingSettings::bitrateTierKey = QStringLiteral("kalmo.recording.bitrateTier");
const QString RecordingSettings::recordProgramEnabledKey = QStringLiteral("kalmo.recording.recordProgramEnabled");
const QString RecordingSettings::splitEnabledKey = QStringLiteral("kalmo.recording.splitEnabled");
const QString RecordingSettings::splitMinutesKey = QStringLiteral("kalmo.recording.splitMinutes");

RecordingSettings::RecordingSettings(Settings& store, QObject* parent) : QObject(parent), store_(store) {
    // The member is set directly, so loading neither emits nor writes. A folder on an absent drive
    // is therefore skipped for this run and looked for again at the next start.
    if (const auto path = store_.stringValue(folderPathKey)) {
        // A folder that is gone, or a path that now names a file, is not used; the
        // stored text is left as it is.
        const QFileInfo info(*path);
        if (!path->isEmpty() && info.exists() && info.isDir()) recordingFolderURL_ = *path;
    }
    // Each value read is assigned through its property, so it is written back.
    if (const auto raw = store_.stringValue(formatKey))
        if (const auto format = fromRaw<RecordingFormat>(*raw)) setRecordingFormat(*format);
    // Text that matches no tier leaves the default standing and the stored text untouched.
    if (const auto raw = store_.stringValue(bitrateTierKey))
        if (const auto tier = fromRaw<RecordingBitrateTier>(*raw)) setRecordingBitrateTier(*tier);
    // The inner test asks whether a value was read, not whether it is true: a stored false gets
    // through and turns Program off.
    if (store_.contains(recordProgramEnabledKey))
        if (const auto v = store_.boolValue(recordProgramEnabledKey)) setRecordProgramEnabled(*v);
    if (store_.contains(splitEnabledKey))
        if (const auto v = store_.boolValue(splitEnabledKey)) setRecordSplitEnabled(*v);
    if (store_.contains(splitMinutesKey))
        if (const auto v = store_.intValue(splitMinutesKey)) setRecordSplitMinutes(*v);
}

void RecordingSettings::setRecordingFormat(RecordingFormat format) {
    recordingFormat_ = format;
    store_.setValue(formatKey, toRaw(format));
    emit recordingFormatChanged(format);
}

void RecordingSettings::setRecordingBitrateTier(RecordingBitrateTier tier) {
    recordingBitrateTier_ = tier;
    store_.setValue(bitrateTierKey, toRaw(tier));
    emit recordingBitrateTierChanged(tier);
}

void RecordingSettings::setRecordProgramEnabled(bool enabled) {
    recordProgramEnabled_ = enabled;
    store_.setValue(recordProgramEnabledKey, enabled);
    emit recordProgramEnabledChanged(enabled);
}

void RecordingSettings::setRecordSplitEnabled(bool enabled) {
    recordSplitEnabled_ = enabled;
    store_.setValue(splitEnabledKey, enabled);
    emit recordSplitEnabledChanged(enabled);
}

// Bounds the value on reading, not on storing: 0 and -5 give 1, 7 stays 7 and 200 stays 200.
qint64 RecordingSettings::splitMinutesInForce() const {
    return std::max<qint64>(1, recordSplitMinutes_);
}

void RecordingSettings::setRecordSplitMinutes(qint64 minutes) {
    recordSplitMinutes_ = minutes;
    store_.setValue(splitMinutesKey, minutes);
    emit recordSplitMinutesChanged(minutes);
}

// An absent path clears the folder for this run, yet a path stored earlier is read again at the
// next start.
void RecordingSettings::setRecordingFolderURL(const std::optional<QString>& path) {
    recordingFolderURL_ = path;
    emit recordingFolderURLChanged(path);
}

void RecordingSettings::storeFolder(const QString& path) {
    setRecordingFolderURL(path);
    // Written after the signal, unlike the other settings: a directly connected slot that reads
    // this key still finds the former path.
    store_.setValue(folderPathKey, path);
}

void RecordingSettings::setIsoEnabledInputIDs(const InputIDSet& ids) {
    isoEnabledInputIDs_ = ids;
    emit isoEnabledInputIDsChanged(ids);
}

} // namespace kalmo
