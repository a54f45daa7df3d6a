#pragma once

#include "platform/omt/Types.h"
#include "sources/NetworkStreamInput.h"
#include "sources/OMTReceiver.h"

#include <QString>
#include <memory>

namespace kalmo {

// An OMT source on the network as an input of the show. It receives while it runs an
// OMTReceiver for its full address, and sends its tally and the receive quality it
// suggests to the sender through that receiver.
class OMTStreamInput final : public NetworkStreamInput {
    Q_OBJECT
public:
    // `omtAddress` is the source's full address, "MACHINE (name)"; `id` null makes a new one.
    OMTStreamInput(const QString& name, const QString& omtAddress, Scheduler& scheduler,
                   AudioEngine* audioEngine, const QUuid& id = QUuid());
    ~OMTStreamInput() override;

    InputKind kind() const override { return InputKind::omt; }
    const QString& omtAddress() const { return omtAddress_; }

    // The quality suggested to the sender: stored, and sent at once when it changes
    // while a receiver runs (and whenever a receiver starts).
    omt::Quality suggestedQuality() const { return suggestedQuality_; }
    void setSuggestedQuality(omt::Quality quality);

    // The running receiver; null while the input does not receive.
    OMTReceiver* receiver() const { return receiver_.get(); }

protected:
    bool openReceiver(FrameCallback onFrame, AudioCallback onAudioFrame) override;
    void closeReceiver() override;
    void sendTally() override;
    void reserveReceivedPictures(std::size_t count) override;

private:
    const QString omtAddress_;
    omt::Quality suggestedQuality_ = omt::Quality::defaultQuality;
    std::unique_ptr<OMTReceiver> receiver_;
};

} // namespace kalmo
