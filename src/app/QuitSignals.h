#pragma once

#include <QObject>
#include <functional>

class QSocketNotifier;

namespace kalmo {

// Brings SIGTERM and SIGINT into the event loop: the handler only writes the signal's
// number into a pipe (all a handler may safely do), and the loop reads it and calls
// `onSignal` on the main thread. Each handler is reset by its own delivery, so a second
// signal while the shut-down runs ends the process at once, as it would without us.
// One instance per process; destroying it puts the default handlers back.
class QuitSignals : public QObject {
    Q_OBJECT
public:
    explicit QuitSignals(std::function<void(int signal)> onSignal, QObject* parent = nullptr);
    ~QuitSignals() override;

    // False when the pipe could not be made: the signals then keep their default action.
    bool isInstalled() const { return notifier_ != nullptr; }

private:
    void readSignals();

    std::function<void(int)> onSignal_;
    int readFd_ = -1;
    int writeFd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace kalmo
