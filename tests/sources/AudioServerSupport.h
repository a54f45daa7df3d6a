#pragma once

// The PulseAudio daemon that scripts/run-tests starts for the tests: whether it runs,
// modules loaded on it for one test, and inputs the audio system lists.

#include "audio/AudioEngine.h"
#include "sources/AudioDeviceInput.h"
#include "sources/AudioInputManager.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>
#include <QThread>
#include <memory>

namespace kalmo::test {

inline bool pactl(const QStringList& args, QString* out = nullptr) {
    QProcess p;
    p.start(QStringLiteral("pactl"), args);
    if (!p.waitForFinished(5000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return false;
    if (out) *out = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    return true;
}

inline bool audioServerRuns() { return !qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") && pactl({"info"}); }

// A module loaded on the test's audio server for the life of this object.
struct ServerModule {
    QString index;
    explicit ServerModule(const QStringList& args) { pactl(QStringList{"load-module"} + args, &index); }
    ~ServerModule() { unload(); }
    bool loaded() const { return !index.isEmpty(); }
    void unload() {
        if (loaded()) pactl({"unload-module", index});
        index.clear();
    }
};

// An ordinary source made of a sink's monitor (Qt Multimedia lists no monitor sources).
struct RemappedMonitor : ServerModule {
    RemappedMonitor(const QString& name, const QStringList& options,
                    const QString& sink = QStringLiteral("kalmo_null"))
        : ServerModule(QStringList{"module-remap-source", "master=" + sink + ".monitor",
                                   "source_name=" + name} +
                       options) {}
};

// The input the manager offers for `id`, once the audio system lists it (within 5 s).
inline std::shared_ptr<AudioDeviceInput> listedInput(QCoreApplication& app, AudioEngine& engine,
                                              AudioInputManager& manager, const QString& id) {
    QElapsedTimer timer;
    timer.start();
    while (!engine.inputDevice(id) && timer.elapsed() < 5000) {
        app.processEvents();
        QThread::msleep(5);
    }
    manager.refreshDevices();
    for (const auto& d : manager.devices())
        if (d->device().id == id) return d;
    return nullptr;
}

} // namespace kalmo::test
