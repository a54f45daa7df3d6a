/*
 * Turns a chosen file into a source and puts it in the place of an existing input.
 * replaceWithFile() gets a path, sourceForFile() builds the still or video source from it, and
 * replace() swaps it in the mixer before moving the MIDI bindings and the ISO arming to the new
 * id. A still is swapped at once, while a video first waits for VideoFileVerdict, whose callback
 * may run after replaceWithFile() has returned. That callback therefore carries its own copy of
 * the environment, the old id and the file name.
 */
#include "ui/strip/SourceReplacement.h"

#include "core/Log.h"
#include "mixer/MixerState.h"
#include "sources/MediaFileInput.h"
#include "sources/MediaFileKind.h"
#include "sources/StillImageInput.h"
#include "ui/strip/ISOArming.h"
#include "ui/strip/InputBindingRemapper.h"
#include "ui/strip/VideoFileVerdict.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>

namespace kalmo {

const QString SourceReplacement::unreadableImageTitle = QStringLiteral("Cannot Replace Source");

QString SourceReplacement::unreadableImageText(const QString& fileName) {
    return QStringLiteral("The image \u201C%1\u201D could not be read. The input keeps its source.")
        .arg(fileName);
}

QString SourceReplacement::unplayableVideoText(const QString& fileName, const QString& reason) {
    // Both values go into one arg() call, which substitutes in a single pass, so a file called
    // "take%2.mov" keeps its name. With chained calls the reason would be written into the name as
    // well.
    return QStringLiteral("\u201C%1\u201D was not used. %2 The input keeps its source.").arg(fileName, reason);
}

namespace {
// The log line comes first because the warning box blocks until it is closed. `parent` may be null
// here when the widget went away during a video check.
void tellNotReplaced(const SourceEditEnvironment& env, QWidget* parent, const QString& why) {
    qCInfo(logCategory("InputStrip")).noquote() << "Not replaced:" << why;
    if (env.alert)
        env.alert(parent, SourceReplacement::unreadableImageTitle, why);
    else
        QMessageBox::warning(parent, SourceReplacement::unreadableImageTitle, why);
}
} // namespace

SourceReplacement::FileSource SourceReplacement::sourceForFile(const QString& path,
                                                               const SourceEditEnvironment& env) {
    const QFileInfo info(path);
    if (mediaFileKindForPath(path) == MediaFileKind::stillImage) {
        const QImage image = StillImageInput::loadImage(path);
        if (image.isNull()) return {nullptr, unreadableImageText(info.fileName())};
        return {std::make_shared<StillImageInput>(inputNameForPath(path), image, QUrl::fromLocalFile(path)), {}};
    }
    // The text returned here reaches the operator through the same alert as an unreadable image.
    if (!env.openMediaFile) return {nullptr, QStringLiteral("Video files cannot be opened here.")};
    return {env.openMediaFile(path), {}};
}

std::optional<QUuid> SourceReplacement::replace(const SourceEditEnvironment& env, const QUuid& oldID,
                                                const std::shared_ptr<InputSource>& source) {
    // Both refusals come before the mixer is touched, so an absent result from them leaves the
    // show as it was.
    if (!env.mixer || !source) return std::nullopt;
    // A source that is already an input would appear twice under one id.
    if (env.mixer->input(source->id())) return std::nullopt;
    const std::optional<QUuid> newID = env.mixer->replaceInput(oldID, source);
    if (!newID) return std::nullopt;
    // The bindings and the arming move only after the mixer has accepted the swap, since they need
    // the new id and must not leave an input that is still in the show.
    if (env.midiBindings) env.midiBindings->remapInputBindings(oldID, *newID);
    if (env.isoArming) keepISOArming(*env.isoArming, oldID, newID);
    return newID;
}

std::optional<QUuid> SourceReplacement::replaceWithFile(const SourceEditEnvironment& env, const QUuid& oldID,
                                                        QWidget* parent) {
    const std::optional<QString> path = env.chooseFile ? env.chooseFile(parent) : chooseFileWithDialog(parent);
    if (!path || path->isEmpty()) return std::nullopt;
    const FileSource made = sourceForFile(*path, env);
    if (!made.source) {
        tellNotReplaced(env, parent, made.error);
        return std::nullopt;
    }
    // The cast is null for a still, which has nothing left to find out. Without a mixer there is
    // no verdict to wait for either, and replace() then answers absent.
    auto media = std::dynamic_pointer_cast<MediaFileInput>(made.source);
    if (!media || !env.mixer) return replace(env, oldID, made.source);
    // A video file takes the input's place only once its player has found a picture or
    // sound in it, as Add video does: a file that holds neither leaves the working source
    // where it is, and the operator is told why.
    auto outcome = std::make_shared<std::optional<std::optional<QUuid>>>();
    const QString fileName = QFileInfo(*path).fileName();
    // The callback can run inside this call or later, so its result lives in a shared object and
    // not on the stack. The outer optional says whether a verdict has come, the inner one holds
    // the new id, if any. The QPointer turns null if the parent widget is destroyed during the
    // wait.
    VideoFileVerdict::whenKnown(
        media, env.mixer, env.scheduler,
        [env, oldID, fileName, outcome, parent = QPointer<QWidget>(parent)](const std::shared_ptr<MediaFileInput>& m) {
            // An empty failure reason means the file plays. replace() then checks the show as it
            // is at that moment, so an input removed during the wait gives an absent result.
            if (!m->failureReason().isEmpty()) {
                tellNotReplaced(env, parent, unplayableVideoText(fileName, m->failureReason()));
                *outcome = std::optional<QUuid>();
                return;
            }
            *outcome = replace(env, oldID, m);
        });
    // Still waiting and refused both come out as absent; only a swap finished by now returns an
    // id.
    return outcome->value_or(std::nullopt);
}

QStringList SourceReplacement::fileDialogFilters() {
    return {QStringLiteral("Movies and images (*.mov *.mp4 *.m4v *.avi *.mkv *.mpg *.mpeg *.webm *.mxf "
                           "*.png *.jpg *.jpeg *.tif *.tiff *.bmp *.gif *.webp *.heic)")};
}

std::optional<QString> SourceReplacement::chooseFileWithDialog(QWidget* parent) {
    const QString path = QFileDialog::getOpenFileName(parent, QString(), QString(),
                                                      fileDialogFilters().join(QStringLiteral(";;")));
    // A cancelled dialog returns an empty string, which becomes an absent path here.
    if (path.isEmpty()) return std::nullopt;
    return path;
}

} // namespace kalmo
