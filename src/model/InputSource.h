#pragma once

#include "model/InputKind.h"

#include <QObject>
#include <QString>
#include <QUuid>

namespace kalmo {

// What every input of the show is, whatever its class: identity, display name, kind,
// audio and availability flags, and the mute switch. Every published property has its
// own change signal, sent after the change with the new value, and then `changed()`,
// which is what wrappers and views of the whole input listen to.
class InputSource : public QObject {
    Q_OBJECT
public:
    ~InputSource() override;

    QUuid id() const { return id_; }
    QString name() const { return name_; }
    virtual InputKind kind() const = 0;
    virtual bool hasAudio() const = 0;
    bool isAvailable() const { return isAvailable_; }
    bool isMuted() const { return isMuted_; }

    void setName(const QString& name);
    // Classes that carry audio extend this to silence their output.
    virtual void setMuted(bool muted);
    // Starts what the input runs (capture session, receiver, device) when it joins the
    // show; nothing when it runs already. An input with nothing to run keeps this default.
    virtual void start() {}
    // Ends what the input runs (capture session, receiver, device, playback) when it
    // leaves the show. An input with nothing running keeps this default.
    virtual void stop() {}

    // The show's hold on the input, counted: the first join starts it and the last leave
    // stops it, so an input that leaves and joins again, or joins a second list before
    // it leaves the first, runs for as long as any holds it. The mixer joins an input
    // as it enters its list and leaves it as it goes. Main thread.
    void joinShow();
    void leaveShow();
    bool isInShow() const { return showCount_ > 0; }

signals:
    void nameChanged(const QString& name);
    void isAvailableChanged(bool available);
    void isMutedChanged(bool muted);
    // Any published property of the input changed (its own or a subclass's).
    void changed();

protected:
    // `id` is made new by the caller for a new input, or kept from a saved show.
    InputSource(const QUuid& id, const QString& name, bool isAvailable);
    void setAvailable(bool available);
    // Subclasses call this after changing one of their own published properties.
    void notifyChanged() { emit changed(); }

private:
    const QUuid id_;
    QString name_;
    bool isAvailable_;
    bool isMuted_ = false;
    int showCount_ = 0;
};

} // namespace kalmo
