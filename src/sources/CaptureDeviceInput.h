#pragma once

#include "core/Frame.h"
#include "model/FrameProvider.h"
#include "model/InputSource.h"
#include "sources/CaptureDeviceInfo.h"

#include <QImage>
#include <memory>

namespace kalmo {

class CaptureRegistry;

// A camera or capture card as an input of the show. Its pictures come from the shared
// capture of its device (one per device, whatever the number of inputs showing it);
// the input keeps only the newest one, in the device's own pixel layout. It captures no
// sound. Start and stop return at once; the work runs on the capture session queue.
class CaptureDeviceInput : public InputSource, public FrameProvider {
    Q_OBJECT
public:
    CaptureDeviceInput(CaptureDeviceInfo device, std::shared_ptr<CaptureRegistry> registry);
    ~CaptureDeviceInput() override;

    InputKind kind() const override { return InputKind::captureDevice; }
    bool hasAudio() const override { return device_.hasAudio; }
    const CaptureDeviceInfo& device() const { return device_; }

    // Joins (or opens) the device's capture. On a running input it only prints that it
    // skipped.
    void startSession();
    // Leaves the device's capture; the device closes when no other input shows it. The
    // last picture stays.
    void stopSession();
    // Joining the show joins the device's capture; leaving it (removed or replaced)
    // leaves it.
    void start() override { startSession(); }
    void stop() override { stopSession(); }

    // The newest picture, safe from any thread; null before the first one and while the
    // device is gone.
    FramePtr latestFrame() const;
    // --- FrameProvider: latestFrame(), still in the device's layout (converted when composed).
    FramePtr currentFrame() const override { return latestFrame(); }
    // The newest picture as premultiplied BGRA; a null image when there is none.
    QImage snapshotImage() const;

private:
    struct Session;

    const CaptureDeviceInfo device_;
    std::shared_ptr<CaptureRegistry> registry_;
    std::shared_ptr<Session> session_;
};

} // namespace kalmo
