#pragma once

#include <QString>
#include <functional>
#include <optional>

namespace kalmo {

// What the main window asks of the show file's keeper: saving, recalling and starting a
// new show. Each operation returns the text of its failure, absent on success; the
// state of the show after a failure is whatever the keeper leaves. A save, a recall and
// a new show may go on after their call returned: each then ends by calling its
// `finished` once,
// in a later main-thread turn, with the text of a failure or nothing when it succeeded
// (not when the application closes first). Main thread.
class ProjectFileService {
public:
    using Failure = std::optional<QString>;

    virtual ~ProjectFileService() = default;

    // The show file last saved or recalled; absent after a new show.
    virtual std::optional<QString> currentProjectPath() const = 0;
    // Whether that file was saved with its media copied beside it.
    virtual bool currentProjectIncludesMediaCopies() const = 0;
    // Whether the show changed since it was last saved, recalled or started.
    virtual bool hasUnsavedChanges() const = 0;

    // Why no show operation can start now (a recall or a save still under way); absent when they
    // can. Asked before any question or panel, so the operator is not asked for nothing.
    virtual Failure busyReason() const { return std::nullopt; }

    using Finished = std::function<void(const Failure& failure)>;
    // The end of a save: its failure, or when the show is written, what the operator
    // should still read of it (the files it did not copy beside the show), each absent
    // when there is none.
    using SaveFinished = std::function<void(const Failure& failure, const std::optional<QString>& notice)>;

    virtual Failure save(const QString& path, bool includeMedia, SaveFinished finished) = 0;
    virtual Failure load(const QString& path, Finished finished) = 0;
    virtual Failure newShow(Finished finished) = 0;
};

} // namespace kalmo
