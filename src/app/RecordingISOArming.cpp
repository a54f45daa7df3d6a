/*
 * Presents the recording manager's armed inputs without keeping a copy: reads and toggles go
 * straight to the manager.
 */
#include "app/RecordingISOArming.h"

#include "record/RecordingManager.h"

namespace kalmo {

RecordingISOArming::RecordingISOArming(RecordingManager& manager) : ISOArming(&manager), manager_(manager) {
    // The new set is dropped from the signal, so listeners fetch it through isoEnabledInputIDs().
    connect(&manager.settings(), &RecordingSettings::isoEnabledInputIDsChanged, this,
            [this](const InputIDSet&) { emit isoEnabledInputIDsChanged(); });
}

std::set<QUuid> RecordingISOArming::isoEnabledInputIDs() const { return manager_.settings().isoEnabledInputIDs(); }

void RecordingISOArming::toggleISO(const QUuid& inputID) { manager_.toggleISO(inputID); }

} // namespace kalmo
