/*
 * Composes the alert text when an error is made: the ProjectError constructor runs descriptionOf
 * and hands the UTF-8 result to std::runtime_error, from which description() later reads it back.
 */
#include "project/ProjectError.h"

namespace kalmo {

ProjectError::ProjectError(Kind kind, const QString& subject)
    : std::runtime_error(descriptionOf(kind, subject).toStdString()), kind_(kind) {}

// The subject goes into the two texts that have a %1 and is ignored for the other kinds. Left
// empty, it leaves empty quotation marks in those two.
QString ProjectError::descriptionOf(Kind kind, const QString& subject) {
    switch (kind) {
    case Kind::notAttached:
        return QStringLiteral("Kalmo isn't ready yet \u2014 try again in a moment.");
    case Kind::decodeFailed:
        return QStringLiteral("That file doesn't look like a Kalmo project.");
    case Kind::stillImageNotWritten:
        return QStringLiteral("The still \u201C%1\u201D couldn't be saved as a picture file, so the show was not saved.")
            .arg(subject);
    case Kind::recallInProgress:
        return QStringLiteral("A show is still being recalled — try again when it is in.");
    case Kind::saveInProgress:
        return QStringLiteral("The show is still being saved \u2014 try again when it is written.");
    case Kind::recallDropped:
        return QStringLiteral("The recall of \u201C%1\u201D was given up: its file was still being read when "
                              "another show command started. The show is as it was.")
            .arg(subject);
    }
    // Reached just for a value outside the enumerators, since each case above returns.
    return {};
}

FileSystemError::FileSystemError(const QString& description) : std::runtime_error(description.toStdString()) {}

} // namespace kalmo
