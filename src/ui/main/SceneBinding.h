#pragma once

#include "model/MixerScene.h"

#include <functional>

namespace kalmo {

class MixerState;

// A two-way binding to one scene of the show: reads give the live scene, writes replace
// it in the scene list in one write. Main thread.
struct SceneBinding {
    std::function<MixerScene()> get;
    std::function<void(const MixerScene&)> set;
};

// The live scene with the id of `fallback`, or `fallback` itself once no scene has that
// id (deleted, or the show replaced).
MixerScene readLiveScene(const MixerState& mixer, const MixerScene& fallback);
// Replaces the first scene with the id of `scene`; returns false, changing nothing, when
// no scene has that id.
bool writeLiveScene(MixerState& mixer, const MixerScene& scene);

// The binding a chip gives its editor; `copy` gives the chip's own copy of the scene at
// the time of each read.
SceneBinding liveSceneBinding(MixerState& mixer, std::function<MixerScene()> copy);

} // namespace kalmo
