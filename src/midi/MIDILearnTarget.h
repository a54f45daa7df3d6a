#pragma once

#include "midi/MIDIAction.h"

#include <QUuid>
#include <QtGlobal>
#include <variant>

namespace kalmo {

// What the next received MIDI trigger is bound to while the operator is learning.
// Two targets are equal when they are the same case with an equal payload.
class MIDILearnTarget {
public:
    enum class Kind {
        input,                 // input id: cuts the input to Program
        inputPreview,          // input id: loads it into Preview
        inputDSK1,             // input id: toggles it on DSK 1
        inputDSK2,             // input id: toggles it on DSK 2
        action,                // a MIDIAction
        scene,                 // scene id: recalls the scene
        pipMixPosition,        // 1-based strip position armed for PIP Mix
        pipToggle,             // PIP slot 1-5 switched on or off
        countdownTimerPreset,  // 0-based preset index
        fader,                 // the transition fader (no payload)
    };

    static MIDILearnTarget input(const QUuid& id) { return {Kind::input, id}; }
    static MIDILearnTarget inputPreview(const QUuid& id) { return {Kind::inputPreview, id}; }
    static MIDILearnTarget inputDSK1(const QUuid& id) { return {Kind::inputDSK1, id}; }
    static MIDILearnTarget inputDSK2(const QUuid& id) { return {Kind::inputDSK2, id}; }
    static MIDILearnTarget action(MIDIAction action) { return {Kind::action, action}; }
    static MIDILearnTarget scene(const QUuid& id) { return {Kind::scene, id}; }
    static MIDILearnTarget pipMixPosition(qint64 position) { return {Kind::pipMixPosition, position}; }
    static MIDILearnTarget pipToggle(qint64 slot) { return {Kind::pipToggle, slot}; }
    static MIDILearnTarget countdownTimerPreset(qint64 index) { return {Kind::countdownTimerPreset, index}; }
    static MIDILearnTarget fader() { return {Kind::fader, std::monostate{}}; }

    Kind kind() const { return kind_; }
    // The payload of the input, preview, DSK and scene cases; a null id otherwise.
    QUuid id() const { return std::holds_alternative<QUuid>(payload_) ? std::get<QUuid>(payload_) : QUuid(); }
    // The payload of the action case; cut otherwise.
    MIDIAction actionValue() const {
        return std::holds_alternative<MIDIAction>(payload_) ? std::get<MIDIAction>(payload_) : MIDIAction::cut;
    }
    // The payload of the position, slot and preset cases; 0 otherwise.
    qint64 index() const { return std::holds_alternative<qint64>(payload_) ? std::get<qint64>(payload_) : 0; }

    bool operator==(const MIDILearnTarget&) const = default;

private:
    using Payload = std::variant<std::monostate, QUuid, MIDIAction, qint64>;
    MIDILearnTarget(Kind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}

    Kind kind_;
    Payload payload_;
};

} // namespace kalmo
