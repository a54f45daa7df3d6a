#pragma once

#include "record/RecordingBitrateTier.h"
#include "record/RecordingFormat.h"

#include <QObject>
#include <QString>
#include <QUuid>
#include <optional>
#include <set>

namespace kalmo {

class Settings;

using InputIDSet = std::set<QUuid>;

// What a recording writes: the movie format, the bit-rate tier of H.264 and H.265,
// whether Program gets a file of its own, splitting into parts, the folder, and the
// inputs armed for ISO recording. Every setting but the folder and the ISO set is
// written to the user-defaults store on every assignment, changed or not; the folder
// is stored only when the operator chooses one (storeFolder()); the ISO set is never
// stored. Each property has a change signal sent after every assignment. Main thread.
class RecordingSettings : public QObject {
    Q_OBJECT
public:
    static const QString folderPathKey;
    static const QString formatKey;
    static const QString bitrateTierKey;
    static const QString recordProgramEnabledKey;
    static const QString splitEnabledKey;
    static const QString splitMinutesKey;

    // Starts from the defaults (ProRes 422, Standard, Program on, no split, 30 minutes,
    // no folder, nothing armed), then reads what the store holds: a folder only when it
    // still names a directory, a format or tier only when it is one of the raw values,
    // the flags and the minutes only when something is stored under their keys.
    explicit RecordingSettings(Settings& store, QObject* parent = nullptr);

    RecordingFormat recordingFormat() const { return recordingFormat_; }
    void setRecordingFormat(RecordingFormat format);
    RecordingBitrateTier recordingBitrateTier() const { return recordingBitrateTier_; }
    void setRecordingBitrateTier(RecordingBitrateTier tier);
    bool recordProgramEnabled() const { return recordProgramEnabled_; }
    void setRecordProgramEnabled(bool enabled);
    bool recordSplitEnabled() const { return recordSplitEnabled_; }
    void setRecordSplitEnabled(bool enabled);
    // Split lengths the operator can choose, in minutes, and the step between them.
    static constexpr qint64 minSplitMinutes = 5;
    static constexpr qint64 maxSplitMinutes = 180;
    static constexpr qint64 splitStepMinutes = 5;
    // Stored as given, without a clamp.
    qint64 recordSplitMinutes() const { return recordSplitMinutes_; }
    // The split length a recording uses and the settings window shows: the stored
    // length, at least one minute (0 or less splits every minute). A length stored
    // outside the operator's choices (by an older settings file) is used as it is.
    qint64 splitMinutesInForce() const;
    void setRecordSplitMinutes(qint64 minutes);
    // The folder's path; absent until one is chosen (or loaded).
    const std::optional<QString>& recordingFolderURL() const { return recordingFolderURL_; }
    // Sets the folder for this run only; nothing is stored.
    void setRecordingFolderURL(const std::optional<QString>& path);
    // Sets the folder and remembers it in the store.
    void storeFolder(const QString& path);
    const InputIDSet& isoEnabledInputIDs() const { return isoEnabledInputIDs_; }
    void setIsoEnabledInputIDs(const InputIDSet& ids);

signals:
    void recordingFormatChanged(kalmo::RecordingFormat format);
    void recordingBitrateTierChanged(kalmo::RecordingBitrateTier tier);
    void recordProgramEnabledChanged(bool enabled);
    void recordSplitEnabledChanged(bool enabled);
    void recordSplitMinutesChanged(qint64 minutes);
    void recordingFolderURLChanged(const std::optional<QString>& path);
    void isoEnabledInputIDsChanged(const kalmo::InputIDSet& ids);

private:
    Settings& store_;
    RecordingFormat recordingFormat_ = RecordingFormat::proRes422;
    RecordingBitrateTier recordingBitrateTier_ = RecordingBitrateTier::standard;
    bool recordProgramEnabled_ = true;
    bool recordSplitEnabled_ = false;
    qint64 recordSplitMinutes_ = 30;
    std::optional<QString> recordingFolderURL_;
    InputIDSet isoEnabledInputIDs_;
};

} // namespace kalmo
