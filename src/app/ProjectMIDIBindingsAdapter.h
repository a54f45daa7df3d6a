#pragma once

#include "project/ProjectMIDIBindings.h"

#include <QPointer>

namespace kalmo {

class MIDIReceiver;

// The show file's MIDI tables on the MIDI receiver: the nine tables a show saves, restored
// whole and followed for unsaved changes. Holds the receiver weakly; once it is gone the
// tables are empty and a restore does nothing. Main thread.
class ProjectMIDIBindingsAdapter final : public ProjectMIDIBindings {
public:
    explicit ProjectMIDIBindingsAdapter(MIDIReceiver& receiver);

    MIDIBindingTables tablesToSave() const override;
    void restoreTables(const MIDIBindingTables& tables) override;
    std::shared_ptr<void> observeTables(std::function<void()> onChange) override;

private:
    QPointer<MIDIReceiver> receiver_;
};

} // namespace kalmo
