#include "audio/QtAudioBackend.h"

#include "core/HandedOver.h"
#include "core/LiveThreadPriority.h"
#include "core/Log.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QAudioSource>
#include <QIODevice>
#include <QMediaDevices>
#include <QThread>
#include <atomic>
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

// Lives on the audio thread; made and destroyed there. `failed` is raised when the sink
// cannot start or stops with an error, so the engine can report and retry the device.
class SinkHolder final : public QObject {
public:
    SinkHolder(const QAudioDevice& device, AudioBackend::RenderFn render,
               std::shared_ptr<std::atomic<bool>> failed)
        : failed_(std::move(failed)) {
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
        const QString name = device.description();
        QObject::connect(sink_.get(), &QAudioSink::stateChanged, this, [this, name](QAudio::State state) {
            const auto error = sink_->error();
            if (state == QAudio::StoppedState && error != QAudio::NoError && error != QAudio::UnderrunError)
                fail(name, error);
        });
        sink_->start(pull_.get());
        if (sink_->error() != QAudio::NoError) fail(name, sink_->error());
    }
    ~SinkHolder() override {
        if (sink_) {
            sink_->disconnect(this);
            sink_->stop();
        }
        sink_.reset();
        pull_.reset();
    }

private:
    void fail(const QString& name, QAudio::Error error) {
        if (failed_->exchange(true)) return;
        qCWarning(logCategory("AudioEngine")).noquote()
            << QStringLiteral("[%1] output did not start or stopped (error %2)").arg(name).arg(static_cast<int>(error));
    }

    std::shared_ptr<std::atomic<bool>> failed_;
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
            HandedOver([anchor, device, render = std::move(render), failed = failed_]() {
                auto* holder = new SinkHolder(device, render, failed);
                holder->setParent(anchor);
            }),
            Qt::QueuedConnection);
    }
    ~QtOutputStream() override {
        // Stop the sink on its own thread and wait, so no render call outlives us.
        QObject* anchor = anchor_;
        if (anchor->thread()->isRunning())
            QMetaObject::invokeMethod(anchor, HandedOver([anchor]() { delete anchor; }),
                                      Qt::BlockingQueuedConnection);
        else
            delete anchor;
    }
    QString deviceId() const override { return deviceId_; }
    bool hasFailed() const override { return failed_->load(); }

private:
    QString deviceId_;
    std::shared_ptr<std::atomic<bool>> failed_ = std::make_shared<std::atomic<bool>>(false);
    QObject* anchor_;
};

// Takes what the source writes (interleaved, in the device's sample format) and hands
// it on as float planar blocks of at least 10 ms with every channel of the device.
class CaptureDevice final : public QIODevice {
public:
    CaptureDevice(const QAudioFormat& format, AudioBackend::CaptureFn captured)
        : format_(format), captured_(std::move(captured)) {}
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override {
        const int channels = format_.channelCount();
        const int bytesPerFrame = format_.bytesPerFrame();
        if (channels <= 0 || bytesPerFrame <= 0) return size;
        pending_.append(data, static_cast<qsizetype>(size));
        const int frames = static_cast<int>(pending_.size() / bytesPerFrame);
        // The server may write a few frames at a time; blocks of at least 10 ms keep
        // the work per second (and every reader's queue of blocks) reasonable.
        if (frames == 0 || frames < format_.sampleRate() / 100) return size;
        auto block = AudioBuffer::make(format_.sampleRate(), channels, frames);
        if (block) {
            const int bytesPerSample = format_.bytesPerSample();
            const char* frame = pending_.constData();
            for (int i = 0; i < frames; ++i, frame += bytesPerFrame)
                for (int c = 0; c < channels; ++c)
                    block->channel(c)[i] = format_.normalizedSampleValue(frame + c * bytesPerSample);
            captured_(block);
        }
        pending_.remove(0, static_cast<qsizetype>(frames) * bytesPerFrame);
        return size;
    }

private:
    QAudioFormat format_;
    AudioBackend::CaptureFn captured_;
    QByteArray pending_;  // an incomplete frame waits for the rest of its bytes
};

QString captureErrorText(QAudio::Error error) {
    switch (error) {
    case QAudio::OpenError: return QStringLiteral("the device could not be opened (busy or gone)");
    case QAudio::IOError: return QStringLiteral("the device stopped delivering (unplugged?)");
    case QAudio::FatalError: return QStringLiteral("the audio server failed");
    default: return QStringLiteral("capture error %1").arg(static_cast<int>(error));
    }
}

// Lives on its stream's thread; made and destroyed there.
class SourceHolder final : public QObject {
public:
    SourceHolder(const QAudioDevice& device, AudioBackend::CaptureFn captured,
                 AudioBackend::CaptureFailedFn failed)
        : failed_(std::move(failed)) {
        QAudioFormat format = device.preferredFormat();
        if (format.sampleFormat() == QAudioFormat::Unknown) format.setSampleFormat(QAudioFormat::Float);
        if (format.sampleRate() <= 0) format.setSampleRate(AudioBackend::sampleRate);
        if (format.channelCount() <= 0) format.setChannelCount(AudioBackend::channelCount);
        sink_ = std::make_unique<CaptureDevice>(format, std::move(captured));
        sink_->open(QIODevice::WriteOnly | QIODevice::Unbuffered);
        source_ = std::make_unique<QAudioSource>(device, format);
        QObject::connect(source_.get(), &QAudioSource::stateChanged, this, [this](QAudio::State) {
            const auto error = source_->error();
            if (error != QAudio::NoError && error != QAudio::UnderrunError) fail(error);
        });
        source_->start(sink_.get());
        if (source_->error() != QAudio::NoError) fail(source_->error());
    }
    ~SourceHolder() override {
        if (source_) {
            source_->disconnect(this);
            source_->stop();
        }
        source_.reset();
        sink_.reset();
    }

private:
    void fail(QAudio::Error error) {
        if (failedOnce_) return;
        failedOnce_ = true;
        if (failed_) failed_(captureErrorText(error));
    }

    AudioBackend::CaptureFailedFn failed_;
    bool failedOnce_ = false;
    std::unique_ptr<CaptureDevice> sink_;
    std::unique_ptr<QAudioSource> source_;
};

class QtInputStream final : public AudioInputStream {
public:
    QtInputStream(const QAudioDevice& device, AudioBackend::CaptureFn captured,
                  AudioBackend::CaptureFailedFn failed)
        : deviceId_(QString::fromUtf8(device.id())), thread_(new QThread), anchor_(new QObject) {
        thread_->setObjectName(QStringLiteral("kalmo.audioDeviceInput.sample"));
        thread_->start(QThread::TimeCriticalPriority);
        anchor_->moveToThread(thread_);
        QObject* anchor = anchor_;
        QMetaObject::invokeMethod(
            anchor_,
            HandedOver([anchor, device, captured = std::move(captured), failed = std::move(failed)]() {
                auto* holder = new SourceHolder(device, captured, failed);
                holder->setParent(anchor);
            }),
            Qt::QueuedConnection);
    }
    ~QtInputStream() override {
        // Stop the source on its own thread and wait, so no callback outlives us.
        QObject* anchor = anchor_;
        QMetaObject::invokeMethod(anchor, HandedOver([anchor]() { delete anchor; }),
                                  Qt::BlockingQueuedConnection);
        thread_->quit();
        thread_->wait();
        delete thread_;
    }
    QString deviceId() const override { return deviceId_; }

private:
    QString deviceId_;
    QThread* thread_;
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
    // The server answers the streams closed above with events of its own (the sink or
    // source going idle), which Qt's PulseAudio connection reads on its own thread. Qt
    // 6.4 drops that connection at exit without holding its main loop's lock, so an
    // answer still arriving then corrupts it and the process aborts on its way out.
    // Closing is the last thing an ending process does with audio: the answers, sent at
    // once, are given the time to arrive while the process still runs.
    if (openedStreams_) QThread::msleep(settleAfterClosingMs);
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
        QObject::connect(thread_, &QThread::started, [] { LiveThreadPriority::raise(); });
        thread_->start(QThread::TimeCriticalPriority);
    }
    return thread_;
}

std::unique_ptr<AudioOutputStream> QtAudioBackend::openOutput(const QString& deviceId,
                                                              RenderFn render) {
    const QString id = deviceId.isEmpty() ? defaultOutputId() : deviceId;
    for (const auto& device : QMediaDevices::audioOutputs()) {
        if (QString::fromUtf8(device.id()) == id) {
            openedStreams_ = true;
            return std::make_unique<QtOutputStream>(audioThread(), device, std::move(render));
        }
    }
    return nullptr;
}

std::unique_ptr<AudioInputStream> QtAudioBackend::openInput(const QString& deviceId,
                                                           CaptureFn captured,
                                                           CaptureFailedFn failed) {
    for (const auto& device : QMediaDevices::audioInputs()) {
        if (QString::fromUtf8(device.id()) == deviceId) {
            openedStreams_ = true;
            return std::make_unique<QtInputStream>(device, std::move(captured), std::move(failed));
        }
    }
    return nullptr;
}

} // namespace kalmo
