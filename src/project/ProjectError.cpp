#include "project/ProjectError.h"

namespace kalmo {

ProjectError::ProjectError(Kind kind, const QString& subject)
    : std::runtime_error(descriptionOf(kind, subject).toStdString()), kind_(kind) {}

QString ProjectError::descriptionOf(Kind kind, const QString& subject) {
    switch (kind) {
    case Kind::notAttached:
        return QStringLiteral("Kalmo isn't ready yet \u2014 try again in a moment.");
    case Kind::decodeFailed:
        return QStringLiteral("That file doesn't look like a Kalmo project.");
    case Kind::stillImageNotWritten:
        return QStringLiteral("The still \u201C%1\u201D couldn't be saved as a picture file, so the show was not saved.")
            .arg(subject);
    }
    return {};
}

FileSystemError::FileSystemError(const QString& description) : std::runtime_error(description.toStdString()) {}

} // namespace kalmo
