#pragma once

#include "audio/AudioBackend.h"

#include <QObject>
#include <memory>

class QMediaDevices;
class QThread;

namespace kalmo {

// The backend over Qt Multimedia (PulseAudio or PipeWire underneath): device lists
// from QMediaDevices, output streams as QAudioSink in pull mode on one audio thread,
// capture streams as QAudioSource in the device's preferred format, each on a thread
// of its own.
// Device ids are the backend's id strings; the uid is the same string.
class QtAudioBackend final : public QObject, public AudioBackend {
    Q_OBJECT
public:
    QtAudioBackend();
    ~QtAudioBackend() override;

    QString name() const override { return QStringLiteral("qt"); }
    QList<AudioDeviceInfo> outputDevices() const override;
    QList<AudioDeviceInfo> inputDevices() const override;
    QString defaultOutputId() const override;
    QString defaultInputId() const override;
    std::unique_ptr<AudioOutputStream> openOutput(const QString& deviceId,
                                                  RenderFn render) override;
    std::unique_ptr<AudioInputStream> openInput(const QString& deviceId, CaptureFn captured,
                                                CaptureFailedFn failed) override;

private:
    // How long an ending backend that opened streams waits for the server's answers to
    // their closing (see the destructor).
    static constexpr unsigned long settleAfterClosingMs = 150;

    QThread* audioThread();

    std::unique_ptr<QMediaDevices> devices_;
    QThread* thread_ = nullptr;
    bool openedStreams_ = false;
};

} // namespace kalmo
