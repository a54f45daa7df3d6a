#include "audio/QtAudioBackend.h"

#include "core/Log.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QIODevice>
#include <QMediaDevices>
#include <QThread>
#include <cstring>
#include <vector>

namespace kalmo {

namespace {

AudioDeviceInfo infoOf(const QAudioDevice& device) {
    const QString id = QString::fromUtf8(device.id());
    return AudioDeviceInfo{id, device.description(), id};
}

QList<AudioDeviceInfo> infosOf(const QList<QAudioDevice>& devices) {
    QList<AudioDeviceInfo> list;
    for (const auto& d : devices) list.push_back(infoOf(d));
    return list;
}

// Hands the sink whatever the mix renders, converted to the sink's sample format.
class PullDevice final : public QIODevice {
public:
    PullDevice(AudioBackend::RenderFn render, QAudioFormat::SampleFormat format)
        : render_(std::move(render)), format_(format) {}
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return 1 << 16; }

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        const int bytesPerSample = format_ == QAudioFormat::Float ? 4 : 2;
        const int frames = static_cast<int>(maxSize / (2 * bytesPerSample));
        if (frames <= 0) return 0;
        if (format_ == QAudioFormat::Float) {
            std::memset(data, 0, static_cast<std::size_t>(frames) * 8);
            render_(reinterpret_cast<float*>(data), frames);
        } else {
            scratch_.assign(static_cast<std::size_t>(frames) * 2, 0.0f);
            render_(scratch_.data(), frames);
            auto* out = reinterpret_cast<qint16*>(data);
            for (std::size_t i = 0; i < scratch_.size(); ++i)
                out[i] = static_cast<qint16>(scratch_[i] * 32767.0f);
        }
        return static_cast<qint64>(frames) * 2 * bytesPerSample;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    AudioBackend::RenderFn render_;
    QAudioFormat::SampleFormat format_;
    std::vector<float> scratch_;
};

// Lives on the audio thread; made and destroyed there.
class SinkHolder final : public QObject {
public:
    SinkHolder(const QAudioDevice& device, AudioBackend::RenderFn render) {
        QAudioFormat format;
        format.setSampleRate(AudioBackend::sampleRate);
        format.setChannelCount(AudioBackend::channelCount);
        format.setSampleFormat(QAudioFormat::Float);
        if (!device.isFormatSupported(format)) format.setSampleFormat(QAudioFormat::Int16);
        pull_ = std::make_unique<PullDevice>(std::move(render), format.sampleFormat());
        // Unbuffered: the sink reads what it asks for, nothing is mixed ahead of it. The
        // sink keeps its own buffer size: a smaller one can leave the server waiting for
        // a pre-buffer the sink never fills.
        pull_->open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        sink_ = std::make_unique<QAudioSink>(device, format);
        sink_->start(pull_.get());
        if (sink_->error() != QAudio::NoError)
            qCWarning(logCategory("AudioEngine")).noquote()
                << QStringLiteral("[%1] output did not start (error %2)")
                       .arg(device.description())
                       .arg(static_cast<int>(sink_->error()));
    }
    ~SinkHolder() override {
        if (sink_) sink_->stop();
        sink_.reset();
        pull_.reset();
    }

private:
    std::unique_ptr<PullDevice> pull_;
    std::unique_ptr<QAudioSink> sink_;
};

class QtOutputStream final : public AudioOutputStream {
public:
    QtOutputStream(QThread* thread, const QAudioDevice& device, AudioBackend::RenderFn render)
        : deviceId_(QString::fromUtf8(device.id())), anchor_(new QObject) {
        anchor_->moveToThread(thread);
        QObject* anchor = anchor_;
        QMetaObject::invokeMethod(
            anchor_,
            [anchor, device, render = std::move(render)]() {
                auto* holder = new SinkHolder(device, render);
                holder->setParent(anchor);
            },
            Qt::QueuedConnection);
    }
    ~QtOutputStream() override {
        // Stop the sink on its own thread and wait, so no render call outlives us.
        QObject* anchor = anchor_;
        if (anchor->thread()->isRunning())
            QMetaObject::invokeMethod(anchor, [anchor]() { delete anchor; },
                                      Qt::BlockingQueuedConnection);
        else
            delete anchor;
    }
    QString deviceId() const override { return deviceId_; }

private:
    QString deviceId_;
    QObject* anchor_;
};

} // namespace

QtAudioBackend::QtAudioBackend() : devices_(std::make_unique<QMediaDevices>()) {
    connect(devices_.get(), &QMediaDevices::audioOutputsChanged, this,
            [this]() { notifyDevicesChanged(); });
    connect(devices_.get(), &QMediaDevices::audioInputsChanged, this,
            [this]() { notifyDevicesChanged(); });
}

QtAudioBackend::~QtAudioBackend() {
    if (thread_) {
        thread_->quit();
        thread_->wait();
        delete thread_;
    }
}

QList<AudioDeviceInfo> QtAudioBackend::outputDevices() const {
    return infosOf(QMediaDevices::audioOutputs());
}

QList<AudioDeviceInfo> QtAudioBackend::inputDevices() const {
    return infosOf(QMediaDevices::audioInputs());
}

QString QtAudioBackend::defaultOutputId() const {
    const auto d = QMediaDevices::defaultAudioOutput();
    return d.isNull() ? QString() : QString::fromUtf8(d.id());
}

QString QtAudioBackend::defaultInputId() const {
    const auto d = QMediaDevices::defaultAudioInput();
    return d.isNull() ? QString() : QString::fromUtf8(d.id());
}

QThread* QtAudioBackend::audioThread() {
    if (!thread_) {
        thread_ = new QThread;
        thread_->setObjectName(QStringLiteral("com.mervaloft.kalmo.audio.output"));
        thread_->start(QThread::TimeCriticalPriority);
    }
    return thread_;
}

std::unique_ptr<AudioOutputStream> QtAudioBackend::openOutput(const QString& deviceId,
                                                              RenderFn render) {
    const QString id = deviceId.isEmpty() ? defaultOutputId() : deviceId;
    for (const auto& device : QMediaDevices::audioOutputs()) {
        if (QString::fromUtf8(device.id()) == id)
            return std::make_unique<QtOutputStream>(audioThread(), device, std::move(render));
    }
    return nullptr;
}

} // namespace kalmo
