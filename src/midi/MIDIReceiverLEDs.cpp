/*
 * Keeps the controllers' lights in step with the mixer and the recorder. State changes arrive
 * through subscriptions and are compared with the stored lit state; a difference is turned into a
 * bound trigger and sent three times through the scheduler. The lit state is what was last asked
 * for, not what a device confirmed, so resyncLEDs forgets it and lights everything again. Each
 * send is also stamped in recentLEDSends_, by which the input side recognises echoes.
 */
#include "midi/MIDILog.h"
#include "midi/MIDIPort.h"
#include "midi/MIDIReceiver.h"

#include "control/RemoteRecorder.h"
#include "core/Scheduler.h"
#include "mixer/MixerState.h"

namespace kalmo {

namespace {

QString positionText(const OptionalPosition& p) { return p ? QString::number(*p) : QStringLiteral("none"); }

// Positions count from 1 and a null entry keeps its place: in the list A, null, C the input C is
// at 3. An id that is not in the list gives no position, which turns the light off.
OptionalPosition positionOf(const OptionalId& id, const InputList& inputs) {
    if (!id) return std::nullopt;
    for (std::size_t i = 0; i < inputs.size(); ++i)
        if (inputs[i] && inputs[i]->id() == *id) return static_cast<qint64>(i + 1);
    return std::nullopt;
}

// Moves a position light: off at the old position's button, on at the new one's.
template <typename Send>
void movePositionLight(const char* tag, OptionalPosition& lit, const OptionalPosition& next, Send send) {
    if (next == lit) {
        qCInfo(midiLog()).noquote() << QStringLiteral("LED %1 skip (already %2)").arg(QLatin1String(tag), positionText(next));
        return;
    }
    qCInfo(midiLog()).noquote()
        << QStringLiteral("LED %1 %2 -> %3").arg(QLatin1String(tag), positionText(lit), positionText(next));
    if (lit) send(lit, false);
    if (next) send(next, true);
    // Stored even if no button is bound to the position, so adding a binding later lights nothing
    // until the position changes or resyncLEDs runs.
    lit = next;
}

} // namespace

OptionalMIDITrigger MIDIReceiver::positionTrigger(const MIDIIndexedBindings& table, const OptionalPosition& position) {
    if (!position) return std::nullopt;
    const auto it = table.find(*position);
    if (it == table.end()) return std::nullopt;
    return it->second;
}

void MIDIReceiver::installLEDSubscriptions() {
    // Old connections go first; otherwise a second call would make each update run twice.
    for (const auto& c : ledConnections_) disconnect(c);
    ledConnections_.clear();
    ledSyncCancellables_.clear();
    if (MixerState* mixer = mixer_.data()) {
        auto program = [this] {
            if (MixerState* m = mixer_.data()) updateProgramLED(m->programInputID(), m->inputs());
        };
        auto preview = [this] {
            if (MixerState* m = mixer_.data()) updatePreviewLED(m->previewInputID(), m->inputs());
        };
        // Both position lights also follow inputsChanged, because reordering moves an input to
        // another position while its id stays the same.
        ledConnections_ = {
            connect(mixer, &MixerState::programInputIDChanged, this, program),
            connect(mixer, &MixerState::inputsChanged, this, program),
            connect(mixer, &MixerState::previewInputIDChanged, this, preview),
            connect(mixer, &MixerState::inputsChanged, this, preview),
            connect(mixer, &MixerState::pipMixEnabledChanged, this,
                    [this](bool on) { updateFlagLED(on, LitFlag::pipMix, MIDIAction::togglePIPMix); }),
        };
        program();
        preview();
        updateFlagLED(mixer->pipMixEnabled(), LitFlag::pipMix, MIDIAction::togglePIPMix);
    }
    if (auto recorder = recordingManager_.lock()) {
        // This observer is not a Qt connection tied to the receiver, so it checks for itself that
        // the receiver still exists.
        QPointer<MIDIReceiver> self(this);
        auto recording = [self] {
            if (!self) return;
            if (auto r = self->recordingManager_.lock())
                self->updateFlagLED(r->isRecording(), LitFlag::record, MIDIAction::record);
        };
        ledSyncCancellables_.push_back(recorder->observeState(recording));
        recording();
    }
}

void MIDIReceiver::updateProgramLED(const OptionalId& programInputID, const InputList& inputs) {
    movePositionLight("PGM", litProgramPosition_, positionOf(programInputID, inputs),
                      [this](const OptionalPosition& p, bool on) { sendLEDRepeated(positionTrigger(positionBindings_, p), on); });
}

void MIDIReceiver::updatePreviewLED(const OptionalId& previewInputID, const InputList& inputs) {
    movePositionLight("PVW", litPreviewPosition_, positionOf(previewInputID, inputs), [this](const OptionalPosition& p, bool on) {
        sendLEDRepeated(positionTrigger(previewPositionBindings_, p), on);
    });
}

void MIDIReceiver::updateFlagLED(bool value, LitFlag flag, MIDIAction action) {
    bool& lit = flag == LitFlag::pipMix ? litPIPMixOn_ : litRecordOn_;
    if (value == lit) return;
    sendLEDRepeated(binding(MIDILearnTarget::action(action)), value);
    lit = value;
}

// The trigger is copied into the delayed sends, so rebinding meanwhile does not redirect them.
// Runs may overlap: on at 0 s and off at 0.02 s have their last sends due at 0.10 s and 0.12 s, so
// the later state wins.
void MIDIReceiver::sendLEDRepeated(const OptionalMIDITrigger& trigger, bool on) {
    QPointer<MIDIReceiver> self(this);
    for (int k = 0; k < ledRepeatCount; ++k)
        scheduler_.after(k * ledRepeatInterval, [self, trigger, on] {
            if (self) self->sendLED(trigger, on);
        });
}

// Controller and note-off bindings are lit by a note-on too. Channel 2, number 60, on gives the
// bytes 0x92, 60, 127.
MIDIMessage MIDIReceiver::ledMessage(const MIDITrigger& t, bool on) {
    return {static_cast<std::uint8_t>(0x90 | (t.channel & 0x0F)), static_cast<std::uint8_t>(t.number & 0x7F),
            static_cast<std::uint8_t>(on ? 127 : 0)};
}

void MIDIReceiver::sendLED(const OptionalMIDITrigger& trigger, bool on) {
    if (!trigger) {
        qCInfo(midiLog()).noquote() << "OUT skip: no trigger bound";
        return;
    }
    if (!hasOutputPort_) {
        qCInfo(midiLog()).noquote() << "OUT skip: no output port";
        return;
    }
    const MIDIMessage message = ledMessage(*trigger, on);
    // The controller's echo of this message comes back as exactly these bytes.
    const double now = scheduler_.now();
    // Stamped before sending, so even an instant echo falls inside the span. A gap of 0.05 s
    // extends the run; one of echoWindow or more starts a new run.
    const auto [it, isNew] = recentLEDSends_.try_emplace(message, SendSpan{now, now});
    if (!isNew) {
        if (now - it->second.last >= echoWindow) it->second.first = now;
        it->second.last = now;
    }

    const int n = port_->destinationCount();
    qCInfo(midiLog()).noquote() << QStringLiteral("OUT ch=%1 num=%2 vel=%3 -> %4 destination(s)")
                                       .arg(trigger->channel)
                                       .arg(trigger->number)
                                       .arg(message.data2)
                                       .arg(n);
    // A failing status is only logged, so the remaining destinations still get the message.
    for (int i = 0; i < n; ++i) {
        const QString name = port_->destinationName(i).value_or(QStringLiteral("?"));
        const int status = port_->send(i, message);
        qCInfo(midiLog()).noquote() << QStringLiteral("OUT   -> [%1] %2 result=%3").arg(i).arg(name).arg(status);
    }
}

void MIDIReceiver::resyncLEDs() {
    MixerState* mixer = mixer_.data();
    if (!mixer) return;
    // Forgotten first so that the updates below find nothing lit. Otherwise a newly connected
    // controller would stay dark, because the state would look unchanged.
    litProgramPosition_.reset();
    litPreviewPosition_.reset();
    litPIPMixOn_ = false;
    litRecordOn_ = false;
    updateProgramLED(mixer->programInputID(), mixer->inputs());
    updatePreviewLED(mixer->previewInputID(), mixer->inputs());
    if (mixer->pipMixEnabled()) {
        sendLEDRepeated(binding(MIDILearnTarget::action(MIDIAction::togglePIPMix)), true);
        litPIPMixOn_ = true;
    }
    if (auto recorder = recordingManager_.lock(); recorder && recorder->isRecording()) {
        sendLEDRepeated(binding(MIDILearnTarget::action(MIDIAction::record)), true);
        litRecordOn_ = true;
    }
}

} // namespace kalmo
