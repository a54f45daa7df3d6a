/*
 * Looks up one scene by its id in the mixer's list, afresh at each call, so a scene that moved in
 * the list is still found. An edit is a round trip: get the whole scene, change a field, set it,
 * and the complete list goes back to the mixer.
 */
#include "ui/main/SceneBinding.h"

#include "mixer/MixerState.h"

#include <QPointer>
#include <algorithm>

namespace kalmo {

MixerScene readLiveScene(const MixerState& mixer, const MixerScene& fallback) {
    const SceneList& scenes = mixer.scenes();
    const auto it = std::find_if(scenes.begin(), scenes.end(),
                                 [&](const MixerScene& s) { return s.id == fallback.id; });
    return it == scenes.end() ? fallback : *it;
}

bool writeLiveScene(MixerState& mixer, const MixerScene& scene) {
    SceneList scenes = mixer.scenes();
    const auto it = std::find_if(scenes.begin(), scenes.end(),
                                 [&](const MixerScene& s) { return s.id == scene.id; });
    if (it == scenes.end()) return false;
    *it = scene;
    mixer.setScenes(scenes);
    return true;
}

SceneBinding liveSceneBinding(MixerState& mixer, std::function<MixerScene()> copy) {
    // The closures hold the mixer weakly and may outlive it: reads then give copy() and writes do
    // nothing.
    QPointer<MixerState> weak(&mixer);
    SceneBinding binding;
    binding.get = [weak, copy] { return weak ? readLiveScene(*weak, copy()) : copy(); };
    binding.set = [weak](const MixerScene& scene) {
        if (weak) writeLiveScene(*weak, scene);
    };
    return binding;
}

} // namespace kalmo
