#pragma once

#include "model/InputKind.h"

#include <QDateTime>
#include <QString>
#include <QUuid>
#include <set>
#include <vector>

namespace kalmo {

// One ISO file of a recording: the input it records, the base of its file names and
// whether the input delivers sound to record with it.
struct ISOChannel {
    QUuid inputID;
    QString safeName;
    bool expectsAudio = false;
    bool operator==(const ISOChannel&) const = default;
};

// What the ISO channel list needs of one input of the strip.
struct ISOCandidate {
    QUuid id;
    QString name;
    InputKind kind = InputKind::missing;
    bool hasRecordableAudio = false;
};

// The naming of recording files. Every file and part of one recording carries the
// date stamp of its start; names come out of input names, so they are made safe for
// the file system first.
class RecordingFileNames {
public:
    // The longest file name made, in UTF-8 bytes.
    static constexpr int maxFileNameBytes = 200;
    // The base name of the Program file.
    static const QString programBaseName;

    // "yyyy-MM-dd HH.mm.ss" in the system's time zone.
    static QString stamp(const QDateTime& date);

    // An input's name as a file's base name: "/" becomes "-", control characters go,
    // and the result is cut (at a character boundary) so that a whole file name stays
    // within maxFileNameBytes.
    static QString safeBaseName(const QString& name);

    // "<base> <stamp>.<ext>", or "<base> <stamp> part<n>.<ext>" for a split recording
    // (its first part included).
    static QString fileName(const QString& base, const QString& stamp, bool split, qint64 part,
                            const QString& extension);
    // The name tried when `fileName` is taken: " (<n>)" before the extension, n >= 2.
    static QString numberedFileName(const QString& fileName, int n);

    // The ISO files of a recording that starts now, from the armed inputs in strip
    // order: inputs no longer in the strip are skipped, and only network sources and
    // cameras get a file (an audio device has no picture, and a file opens with its
    // first picture; media files, stills and missing sources are never recorded apart).
    // A base name that is taken (by "Program" while Program is recorded, or by an
    // earlier channel) becomes "<name> (2)", "<name> (3)", ...
    static std::vector<ISOChannel> isoChannels(const std::vector<ISOCandidate>& strip, const std::set<QUuid>& armed,
                                               bool recordProgramEnabled);
    // Whether an armed input of this kind gets an ISO file.
    static bool kindWritesISOFile(InputKind kind);
};

} // namespace kalmo
