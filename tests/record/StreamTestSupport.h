#pragma once

// Helpers of the stream tests: a private nginx RTMP server on loopback (started by
// scripts/rtmp-server), a transport that records what it is given, and a log catcher
// for every category.

#include "record/RTMPTransport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTcpServer>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace kalmo::test {

// nginx with its RTMP module on 127.0.0.1, in a private folder; `ok()` false when it
// could not start (the test then skips).
// With `record`, it writes each published stream as it arrives (recorded()).
class RTMPServer {
public:
    explicit RTMPServer(bool record = false) {
        for (int attempt = 0; attempt < 3 && !ok_; ++attempt) {
            QTcpServer probe;
            if (!probe.listen(QHostAddress::LocalHost, 0)) continue;
            port_ = probe.serverPort();
            probe.close();
            QStringList args{"start", dir_.path(), QString::number(port_)};
            if (record) args << "record";
            ok_ = run(args);
        }
    }
    // What the server received of the stream published as `name`, so far (FLV).
    QString recorded(const QString& name) const { return QDir(dir_.path()).filePath("record/" + name + ".flv"); }
    ~RTMPServer() { stop(); }
    bool ok() const { return ok_; }
    int port() const { return port_; }
    QString url(const QString& application = QStringLiteral("live")) const {
        return QStringLiteral("rtmp://127.0.0.1:%1/%2").arg(port_).arg(application);
    }
    void stop() {
        if (ok_) run({"stop", dir_.path()});
        ok_ = false;
    }
    // The server's process id (for freezing it).
    qint64 pid() const {
        QFile f(QDir(dir_.path()).filePath("nginx.pid"));
        if (!f.open(QIODevice::ReadOnly)) return 0;
        return f.readAll().trimmed().toLongLong();
    }

    static QString script() { return QStringLiteral(KALMO_SOURCE_DIR "/scripts/rtmp-server"); }

private:
    bool run(const QStringList& args) {
        QProcess p;
        p.start(script(), args);
        return p.waitForFinished(15000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }
    QTemporaryDir dir_;
    int port_ = 0;
    bool ok_ = false;
};

// A transport that keeps what it is given and lets the test play the server's part.
class FakeTransport : public RTMPTransport {
public:
    void start(const RTMPPublishRequest& r, Handlers h) override {
        request = r;
        handlers = std::move(h);
        ++starts;
    }
    bool appendVideo(FramePtr, std::int64_t pts) override {
        if (closed) ++appendsAfterClose;
        videoTimes.push_back(pts);
        return takesPictures;
    }
    // False: the transport is behind and lets every picture go.
    bool takesPictures = true;
    void appendAudio(AudioBufferPtr buffer, std::int64_t position) override {
        if (closed) ++appendsAfterClose;
        audio.push_back({position, buffer});
    }
    void close() override {
        closed = true;
        ++closes;
    }
    // A server that never confirms the end keeps whoever waits for the whole time.
    bool waitUntilClosed(double seconds) override {
        if (closed && !confirmsClose) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        return closed && confirmsClose;
    }
    std::int64_t framesDropped() const override { return 0; }
    RTMPBacklog backlog() const override { return leftOut; }
    // What the link "let go" so far.
    RTMPBacklog leftOut;

    RTMPPublishRequest request;
    Handlers handlers;
    int starts = 0;
    int closes = 0;
    bool closed = false;
    bool confirmsClose = true;
    int appendsAfterClose = 0;
    std::vector<std::int64_t> videoTimes;
    std::vector<std::pair<std::int64_t, AudioBufferPtr>> audio;
};

// Every log message of every category, from any thread.
class AllLogs {
public:
    AllLogs() {
        instance() = this;
        previous_ = qInstallMessageHandler(&AllLogs::handle);
    }
    ~AllLogs() {
        qInstallMessageHandler(previous_);
        instance() = nullptr;
    }
    QStringList messages() {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    // When each of messages() came, in the same order.
    std::vector<std::chrono::steady_clock::time_point> times() {
        std::lock_guard lock(mutex_);
        return times_;
    }
    bool contains(const QString& text) {
        for (const QString& m : messages())
            if (m.contains(text)) return true;
        return false;
    }

private:
    static AllLogs*& instance() {
        static AllLogs* current = nullptr;
        return current;
    }
    static void handle(QtMsgType, const QMessageLogContext& context, const QString& message) {
        AllLogs* self = instance();
        if (!self) return;
        std::lock_guard lock(self->mutex_);
        self->messages_.push_back(QString::fromUtf8(context.category ? context.category : "") + ": " + message);
        self->times_.push_back(std::chrono::steady_clock::now());
    }
    QtMessageHandler previous_ = nullptr;
    std::mutex mutex_;
    QStringList messages_;
    std::vector<std::chrono::steady_clock::time_point> times_;
};

} // namespace kalmo::test
