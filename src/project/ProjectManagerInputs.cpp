#include "core/Log.h"
#include "mixer/MixerState.h"
#include "project/ProjectAttached.h"
#include "project/ProjectLimits.h"
#include "project/ProjectManager.h"
#include "project/ProjectRecall.h"
#include "project/StillPictureLoader.h"
#include "sources/AudioInputManager.h"
#include "sources/CaptureInputManager.h"
#include "sources/MediaFileInput.h"
#include "sources/MissingSourceInput.h"
#include "sources/NDIInputManager.h"
#include "sources/OMTInputManager.h"
#include "sources/StillImageInput.h"

#include <QUrl>

namespace kalmo {

namespace {

void trace(const QString& line) { consoleLine(QStringLiteral("📂 ") + line); }

QString orNil(const std::optional<QString>& text) { return text ? *text : QStringLiteral("nil"); }

// The first listed source whose locator equals the saved one.
template <typename List, typename Locator>
auto firstMatching(const List& list, const std::optional<QString>& saved, Locator locator) ->
    typename List::value_type {
    if (!saved) return nullptr;
    for (const auto& source : list)
        if (source && locator(*source) == *saved) return source;
    return nullptr;
}

} // namespace

QUuid ProjectManager::makeMissingInput(const SavedInput& saved) {
    SavedSourceIdentifiers ids;
    ids.deviceUniqueID = saved.deviceUniqueID;
    ids.ndiSourceName = saved.ndiSourceName;
    ids.omtAddress = saved.omtAddress;
    ids.mediaRelativePath = saved.mediaRelativePath;
    ids.mediaAbsolutePath = saved.mediaAbsolutePath;
    auto placeholder = std::make_shared<MissingSourceInput>(saved.name, saved.kind, std::move(ids));
    mixer_->addInput(std::make_shared<AnyInputSource>(placeholder));
    return placeholder->id();
}

std::vector<QString> ProjectManager::picturePaths(const std::vector<SavedInput>& saved, const QString& mediaFolder) {
    std::vector<QString> paths;
    for (std::size_t i = 0; i < saved.size() && i < std::size_t(projectlimits::maxInputs); ++i)
        if (saved[i].kind == QLatin1String("stillImage"))
            if (const auto path = ProjectMediaFolder::resolve(saved[i].mediaRelativePath, saved[i].mediaAbsolutePath,
                                                              mediaFolder))
                paths.push_back(*path);
    return paths;
}

ProjectManager::InputKeyMap ProjectManager::restoreInputs(const std::vector<SavedInput>& saved,
                                                          const QString& mediaFolder) {
    Recall r;
    r.file.inputs = saved;
    r.mediaFolder = mediaFolder;
    r.pictures = StillPictureLoader::load(picturePaths(saved, mediaFolder), stillPictureBudget_);
    r.stage = Recall::Stage::restoring;
    while (!restoreNextInput(r)) {
    }
    return r.idMap;
}

bool ProjectManager::restoreNextInput(Recall& r) {
    const std::vector<SavedInput>& saved = r.file.inputs;
    if (r.nextInput >= saved.size()) return true;
    const SavedInput& s = saved[r.nextInput++];
    InputKeyMap& map = r.idMap;
    MixerState& m = *mixer_;
    const auto add = [&](const std::shared_ptr<InputSource>& source) {
        m.addInput(std::make_shared<AnyInputSource>(source));
        map[s.key] = source->id();
    };
    const auto addMissing = [&] { map[s.key] = makeMissingInput(s); };

    trace(QStringLiteral("restoring input '%1' kind=%2").arg(s.name, s.kind));
    if (r.nextInput > std::size_t(projectlimits::maxInputs)) {
        trace(QStringLiteral("too many inputs in the file — the rest are left out"));
        r.nextInput = saved.size();
        return true;
    }
    if (s.kind == QLatin1String("captureDevice")) {
        const auto device =
            captureManager_ ? firstMatching(captureManager_->devices(), s.deviceUniqueID,
                                            [](const CaptureDeviceInput& d) { return d.device().uniqueID; })
                            : nullptr;
        if (device) {
            add(device);
            trace(QStringLiteral("capture device matched and added"));
        } else {
            trace(QStringLiteral("capture device NOT matched (uid=%1) — adding as missing").arg(orNil(s.deviceUniqueID)));
            addMissing();
        }
    } else if (s.kind == QLatin1String("ndi")) {
        const auto source = ndiManager_ ? firstMatching(ndiManager_->sources(), s.ndiSourceName,
                                                        [](const NDIStreamInput& in) { return in.ndiSourceName(); })
                                        : nullptr;
        if (source) {
            add(source);
            trace(QStringLiteral("NDI source matched and added"));
        } else {
            trace(QStringLiteral("NDI source NOT matched (name=%1) — adding as missing").arg(orNil(s.ndiSourceName)));
            addMissing();
        }
    } else if (s.kind == QLatin1String("omt")) {
        const auto source = omtManager_ ? firstMatching(omtManager_->sources(), s.omtAddress,
                                                        [](const OMTStreamInput& in) { return in.omtAddress(); })
                                        : nullptr;
        if (source) {
            add(source);
            trace(QStringLiteral("OMT source matched and added"));
        } else {
            trace(QStringLiteral("OMT source NOT matched (address=%1) — adding as missing").arg(orNil(s.omtAddress)));
            addMissing();
        }
    } else if (s.kind == QLatin1String("audioDevice")) {
        const auto device =
            audioInputManager_ ? firstMatching(audioInputManager_->devices(), s.deviceUniqueID,
                                               [](const AudioDeviceInput& d) { return d.device().uid; })
                               : nullptr;
        if (device) {
            add(device);
            trace(QStringLiteral("audio device matched and added"));
        } else {
            trace(QStringLiteral("audio device NOT matched (uid=%1) — adding as missing").arg(orNil(s.deviceUniqueID)));
            addMissing();
        }
    } else if (s.kind == QLatin1String("mediaFile")) {
        const auto path = ProjectMediaFolder::resolve(s.mediaRelativePath, s.mediaAbsolutePath, r.mediaFolder);
        const auto input = path && openMediaFile_ ? openMediaFile_(*path) : nullptr;
        if (!input) {
            trace(QStringLiteral("media file NOT resolved — adding as missing"));
            addMissing();
        } else {
            trace(QStringLiteral("loading media file at ") + *path);
            if (const auto markIn = projectlimits::mark(s.markIn)) input->setMarkIn(markIn);
            if (const auto markOut = projectlimits::mark(s.markOut)) input->setMarkOut(markOut);
            // The operator's name for the input, not only the name of its file.
            if (!s.name.trimmed().isEmpty()) input->setName(s.name);
            add(input);
            trace(QStringLiteral("media file added"));
        }
    } else if (s.kind == QLatin1String("stillImage")) {
        // The picture was read and made ready on a worker thread before this step.
        const auto path = ProjectMediaFolder::resolve(s.mediaRelativePath, s.mediaAbsolutePath, r.mediaFolder);
        const auto picture = path ? r.pictures.find(*path) : r.pictures.end();
        FramePtr frame = picture != r.pictures.end() ? picture->second : nullptr;
        if (!frame) {
            trace(QStringLiteral("still image NOT resolved — adding as missing"));
            addMissing();
        } else {
            add(std::make_shared<StillImageInput>(s.name, std::move(frame), QUrl::fromLocalFile(*path)));
            trace(QStringLiteral("still image added"));
        }
    }
    // Any other kind ("missing" among them) is not restored.
    return r.nextInput >= saved.size();
}

} // namespace kalmo
