/*
 * Creates, deletes, records and recalls scenes. Recording copies the Program input, the slots, the
 * DSK inputs and the playing track into a stored scene. A recall takes the input first, marks the
 * scene active and sets its key on the scheduler's next turn, and starts the slot change shortly
 * after; the later steps work from a copy of the scene made at the call.
 */
#include "mixer/MixerState.h"

#include "core/Log.h"
#include "mixer/MusicPlaylist.h"

#include <algorithm>
#include <charconv>

namespace kalmo {

namespace {

// The shortest text that reads back as the same number, always with a fraction or an
// exponent: 0.5 stays "0.5", 2 becomes "2.0".
QString shortestText(double value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    // std::to_chars writes no terminator, so the length comes from result.ptr. 100000 comes out as
    // 1e+05 and is left without a suffix.
    QString text = QString::fromLatin1(buffer, static_cast<int>(result.ptr - buffer));
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')) &&
        !text.contains(QLatin1String("inf")) && !text.contains(QLatin1String("nan")))
        text += QLatin1String(".0");
    return text;
}

qint64 enabledCount(const PictureInPictureList& boxes) {
    return std::count_if(boxes.begin(), boxes.end(),
                         [](const PictureInPictureConfig& s) { return s.isEnabled; });
}

} // namespace

QUuid MixerState::addScene(const std::optional<QString>& name) {
    MixerScene scene;
    scene.id = QUuid::createUuid();
    // The number follows the count, so names can repeat after a deletion; the id tells scenes
    // apart.
    scene.name = name ? *name : QStringLiteral("Scene %1").arg(scenes_.size() + 1);
    scene.fadeDuration = 0.5;
    scene.keying = ChromaKeyConfig{};
    SceneList list = scenes_;
    list.push_back(scene);
    setScenes(list);
    return scene.id;
}

void MixerState::deleteScene(QUuid id) {
    SceneList list = scenes_;
    std::erase_if(list, [&](const MixerScene& s) { return s.id == id; });
    setScenes(list);
    // The key came with the scene and leaves with it; the Program input and the slots stay as they
    // are.
    if (activeSceneID_ == id) {
        setActiveSceneID(std::nullopt);
        setProgramKeying(std::nullopt);
    }
}

void MixerState::recordCurrentOutput(QUuid sceneID) {
    const auto it = std::find_if(scenes_.begin(), scenes_.end(),
                                 [&](const MixerScene& s) { return s.id == sceneID; });
    if (it == scenes_.end()) return;
    // An index is kept, not the iterator, because each write replaces scenes_. Name, fade duration
    // and key of the scene are left alone.
    const std::size_t index = static_cast<std::size_t>(it - scenes_.begin());
    auto write = [&](auto change) {
        SceneList list = scenes_;
        change(list[index]);
        setScenes(list);
    };
    write([&](MixerScene& s) { s.inputID = programInputID_; });
    write([&](MixerScene& s) { s.pictureInPictures = pictureInPictures_; });
    write([&](MixerScene& s) { s.dskInputIDs = dskInputIDs_; });
    const auto music = musicPlaylist();
    // With the music stopped this stores no track, replacing an earlier one, and a recall then
    // leaves the playlist alone.
    const OptionalId track =
        music && music->isPlaying() ? music->currentTrackID() : std::nullopt;
    write([&](MixerScene& s) { s.musicTrackID = track; });

    const bool hasSlot2 = pictureInPictures_.size() >= 2;
    qCDebug(logCategory("PIPDiag")).noquote()
        << QStringLiteral("recordCurrentOutput '%1' pip2=%2 enabled=%3")
               .arg(scenes_[index].name,
                    debugLabel(hasSlot2 ? pictureInPictures_[1].inputID : std::nullopt))
               .arg(hasSlot2 && pictureInPictures_[1].isEnabled ? QStringLiteral("true")
                                                                 : QStringLiteral("false"));
}

void MixerState::recallScene(QUuid id) {
    const std::optional<MixerScene> found = scene(id);
    // Without an input that still exists nothing is recalled, neither slots nor music.
    if (!found || !found->inputID || !input(*found->inputID)) return;
    const MixerScene recalled = *found;
    const bool fades = recalled.fadeDuration > 0;
    consoleLine(QStringLiteral("🎬 recallScene '%1' fadeDuration=%2 -> style=%3")
                    .arg(recalled.name, shortestText(recalled.fadeDuration),
                         fades ? QStringLiteral("fade") : QStringLiteral("cut")));

    takeTo(*recalled.inputID, fades ? std::optional<double>(recalled.fadeDuration) : std::nullopt,
           TakeOrigin::sceneRecall);

    if (recalled.musicTrackID)
        if (const auto music = musicPlaylist()) music->playTrack(*recalled.musicTrackID);

    QPointer<MixerState> self(this);
    // A take made within takeTo clears the active scene and the key, so both are set afterwards;
    // set before it, they would be lost.
    scheduler_.post([self, recalled] {
        if (!self) return;
        self->setActiveSceneID(recalled.id);
        self->setProgramKeying(recalled.keying.isEnabled ? OptionalKey(recalled.keying)
                                                         : std::nullopt);
        if (recalled.dskInputIDs) self->setDskInputIDs(*recalled.dskInputIDs);
    });

    if (recalled.pictureInPictures) {
        scheduler_.after(0.01, [self, recalled] {
            if (!self) return;
            consoleLine(QStringLiteral("🎬 PIP restore firing, duration=%1, recordedPIPs "
                                       "enabled-count=%2, current enabled-count=%3")
                            .arg(shortestText(recalled.fadeDuration))
                            .arg(enabledCount(*recalled.pictureInPictures))
                            .arg(enabledCount(self->pictureInPictures())));
            // The layout is compared with the slots as they are now. A fade duration of 0 makes
            // the change immediate, matching the cut above.
            self->beginPIPTransition(*recalled.pictureInPictures, recalled.fadeDuration);
        });
    }
}

} // namespace kalmo
