/*
 * Funnels change signals from the mixer, its inputs and three observed project parts into
 * noteChange(), which raises a flag and a counter. Mixer and input signals are held as Qt
 * connections, the other three as tokens whose callbacks reach the tracker through a QPointer. The
 * set of watched inputs follows the mixer's list, so it is rebuilt by difference whenever that
 * list changes. Starting or stopping a watch does not itself count as a change; markSaved() lowers
 * the flag again.
 */
#include "project/ShowChangeTracker.h"

#include "mixer/MixerState.h"
#include "project/ProjectMIDIBindings.h"
#include "project/ProjectMusicPlaylist.h"
#include "project/ProjectOutputScreens.h"
#include "sources/MediaFileInput.h"

namespace kalmo {

ShowChangeTracker::ShowChangeTracker(QObject* parent) : QObject(parent) {}

ShowChangeTracker::~ShowChangeTracker() {
    for (auto& c : mixerConnections_) disconnect(c);
    watchInputs({});
}

void ShowChangeTracker::watchMixer(MixerState* mixer) {
    for (auto& c : mixerConnections_) disconnect(c);
    mixerConnections_.clear();
    mixer_ = mixer;
    if (!mixer) {
        watchInputs({});
        return;
    }
    auto note = [this] { noteChange(); };
    auto& m = mixerConnections_;
    m.push_back(connect(mixer, &ShowInputState::inputsChanged, this, [this](const InputList& inputs) {
        // Inputs are rewatched before the change is noted, so a listener told of it finds the new
        // inputs already followed.
        watchInputs(inputs);
        noteChange();
    }));
    m.push_back(connect(mixer, &ShowInputState::previewInputIDChanged, this, note));
    m.push_back(connect(mixer, &ShowInputState::programInputIDChanged, this, note));
    m.push_back(connect(mixer, &ShowInputState::canvasModeChanged, this, note));
    m.push_back(connect(mixer, &MixerState::defaultFadeDurationChanged, this, note));
    m.push_back(connect(mixer, &MixerState::outputRoutingChanged, this, note));
    m.push_back(connect(mixer, &MixerState::thumbnailAspectModesChanged, this, note));
    m.push_back(connect(mixer, &MixerState::faderGainsChanged, this, note));
    m.push_back(connect(mixer, &MixerState::frameRateChanged, this, note));
    m.push_back(connect(mixer, &MixerState::dual4KOutputResolutionChanged, this, note));
    m.push_back(connect(mixer, &MixerState::pictureInPicturesChanged, this, note));
    m.push_back(connect(mixer, &MixerState::scenesChanged, this, note));
    m.push_back(connect(mixer, &MixerState::dskInputIDsChanged, this, note));
    m.push_back(connect(mixer, &MixerState::outputBusSelectionsChanged, this, note));
    m.push_back(connect(mixer, &MixerState::outputNDIEnabledChanged, this, note));
    m.push_back(connect(mixer, &MixerState::outputOMTEnabledChanged, this, note));
    m.push_back(connect(mixer, &MixerState::ndiUseHXChanged, this, note));
    // The signal reports only later lists, so the inputs already there are taken up here, without
    // noting a change.
    watchInputs(mixer->inputs());
}

void ShowChangeTracker::watchInputs(const InputList& inputs) {
    QHash<QUuid, InputSource*> wanted;
    wanted.reserve(qsizetype(inputs.size()));
    for (const InputRef& in : inputs)
        if (in) wanted.insert(in->id(), in->base().get());
    for (auto it = inputs_.begin(); it != inputs_.end();) {
        const auto w = wanted.constFind(it.key());
        // The id alone is not enough: an input replaced by another object under the same id must
        // be connected anew. The QPointer reads null once its object is destroyed, so a new object
        // at the same address is not mistaken for the old one.
        if (w != wanted.cend() && it.value().base == w.value()) {
            ++it;
            continue;
        }
        // Dropping a connection handle does not disconnect it, so this must come before the entry
        // is erased.
        for (auto& c : it.value().connections) disconnect(c);
        it = inputs_.erase(it);
    }
    auto note = [this] { noteChange(); };
    for (auto it = wanted.cbegin(); it != wanted.cend(); ++it) {
        // Entries left after the loop above match their objects; connecting them again would note
        // each change twice.
        if (inputs_.contains(it.key())) continue;
        InputSource* base = it.value();
        WatchedInput& w = inputs_[it.key()];
        w.base = base;
        w.connections.push_back(connect(base, &InputSource::nameChanged, this, note));
        w.connections.push_back(connect(base, &InputSource::isMutedChanged, this, note));
        if (auto* media = qobject_cast<MediaFileInput*>(base)) {
            w.connections.push_back(connect(media, &MediaFileInput::markInChanged, this, note));
            w.connections.push_back(connect(media, &MediaFileInput::markOutChanged, this, note));
        }
    }
}

void ShowChangeTracker::watchMIDI(ProjectMIDIBindings* midi) {
    QPointer<ShowChangeTracker> self(this);
    midiToken_ = midi ? midi->observeTables([self] {
        if (self) self->noteChange();
    })
                      : nullptr;
}

void ShowChangeTracker::watchMusic(ProjectMusicPlaylist* music) {
    QPointer<ShowChangeTracker> self(this);
    musicToken_ = music ? music->observePlaylist([self] {
        if (self) self->noteChange();
    })
                        : nullptr;
}

void ShowChangeTracker::watchScreens(ProjectOutputScreens* screens) {
    QPointer<ShowChangeTracker> self(this);
    screensToken_ = screens ? screens->observeAssignments([self] {
        if (self) self->noteChange();
    })
                            : nullptr;
}

// Three changes after a save raise the count by three but emit the signal once, on the first.
void ShowChangeTracker::noteChange() {
    ++changeCount_;
    if (unsaved_) return;
    unsaved_ = true;
    emit hasUnsavedChangesChanged(true);
}

// The count is left as it is, so a number read before a save can still be compared afterwards.
void ShowChangeTracker::markSaved() {
    if (!unsaved_) return;
    unsaved_ = false;
    emit hasUnsavedChangesChanged(false);
}

} // namespace kalmo
