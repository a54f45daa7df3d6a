#pragma once

#include <QString>
#include <QUuid>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace kalmo {

// One MIDI binding as the show file carries it: a note-on, note-off or control-change
// message on a channel (0...15) with a note or controller number (0...127).
struct ProjectMIDITrigger {
    enum class Kind { noteOn, noteOff, controlChange };
    Kind kind = Kind::noteOn;
    int channel = 0;
    int number = 0;

    bool operator==(const ProjectMIDITrigger&) const = default;
};

// The nine binding tables of the MIDI receiver that a show file saves and restores.
// Actions are keyed by their raw text ("cut", "fade", ...); PIP Mix positions and PIP
// slots by their 1-based number.
struct MIDIBindingTables {
    using InputTable = std::map<QUuid, ProjectMIDITrigger>;
    using NumberTable = std::map<qint64, ProjectMIDITrigger>;

    InputTable bindings;
    InputTable previewBindings;
    InputTable dsk1Bindings;
    InputTable dsk2Bindings;
    std::map<QUuid, ProjectMIDITrigger> sceneBindings;
    std::map<QString, ProjectMIDITrigger> actionBindings;
    std::optional<ProjectMIDITrigger> faderBinding;
    NumberTable pipMixPositionBindings;
    NumberTable pipToggleBindings;

    bool operator==(const MIDIBindingTables&) const = default;
};

// What the project manager asks of the MIDI receiver: the tables to save, and restoring
// them from a show. Main thread.
class ProjectMIDIBindings {
public:
    virtual ~ProjectMIDIBindings() = default;

    virtual MIDIBindingTables tablesToSave() const = 0;
    // Replaces each of the nine tables whole, in the order of the record (bindings,
    // actions, scenes, preview, DSK 1, DSK 2, fader, PIP Mix positions, PIP toggles), then
    // sends every LED state again. An action text that names no action is dropped.
    virtual void restoreTables(const MIDIBindingTables& tables) = 0;
    // Calls `onChange` after every change of one of the nine tables, for as long as the
    // returned token is held.
    virtual std::shared_ptr<void> observeTables(std::function<void()> onChange) = 0;
    // Moves the bindings of input `from` (Direct, Preview, DSK 1 and DSK 2) to input `to`,
    // as when a source takes the place of another.
    virtual void remapInputBindings(const QUuid& from, const QUuid& to) {
        MIDIBindingTables tables = tablesToSave();
        for (MIDIBindingTables::InputTable* table :
             {&tables.bindings, &tables.previewBindings, &tables.dsk1Bindings, &tables.dsk2Bindings}) {
            const auto it = table->find(from);
            if (it == table->end()) continue;
            const ProjectMIDITrigger trigger = it->second;
            table->erase(it);
            (*table)[to] = trigger;
        }
        restoreTables(tables);
    }
};

} // namespace kalmo
