#pragma once

#include "sources/NDIReceiver.h"
#include "sources/NetworkStreamInput.h"

#include <QPointer>
#include <QString>
#include <memory>

namespace kalmo {

class NDIInputManager;

// An NDI source on the network as an input of the show. It receives while it runs an
// NDIReceiver for its full source name, at the bandwidth its manager asks for (the
// highest when the manager is gone), and sends its tally through that receiver.
class NDIStreamInput final : public NetworkStreamInput {
    Q_OBJECT
public:
    // `ndiSourceName` is the source's full name, "MACHINE (name)"; `id` null makes a new one.
    NDIStreamInput(const QString& name, const QString& ndiSourceName, Scheduler& scheduler,
                   AudioEngine* audioEngine, const QUuid& id = QUuid());
    ~NDIStreamInput() override;

    InputKind kind() const override { return InputKind::ndi; }
    const QString& ndiSourceName() const { return ndiSourceName_; }

    NDIInputManager* manager() const { return manager_; }
    void setManager(NDIInputManager* manager) { manager_ = manager; }

    // The running receiver; null while the input does not receive.
    NDIReceiver* receiver() const { return receiver_.get(); }

protected:
    bool openReceiver(FrameCallback onFrame, AudioCallback onAudioFrame) override;
    void closeReceiver() override;
    void sendTally() override;
    void reserveReceivedPictures(std::size_t count) override;

private:
    const QString ndiSourceName_;
    QPointer<NDIInputManager> manager_;
    std::unique_ptr<NDIReceiver> receiver_;
};

} // namespace kalmo
