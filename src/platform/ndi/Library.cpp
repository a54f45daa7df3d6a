/*
 * Counts start-ups and switches the one in-process network online with the first and offline with
 * the last. The finder, receivers and senders test that switch through isInitialized() before they
 * are made, then work on network(). Names for publishing come from fullSourceName().
 */
#include "platform/ndi/Library.h"

#include <QString>
#include <mutex>
#include <unistd.h>

namespace kalmo::ndi {

namespace {
std::mutex& initMutex() {
    static std::mutex m;
    return m;
}
int initCount = 0;  // guarded by initMutex()
} // namespace

LoopbackNetwork& network() {
    // Never destroyed: senders and receivers may outlive static destruction order.
    static LoopbackNetwork* net = [] {
        auto* n = new LoopbackNetwork();
        n->setOnline(false);
        return n;
    }();
    return *net;
}

bool initialize() {
    std::lock_guard lock(initMutex());
    if (initCount++ == 0) network().setOnline(true);
    return true;
}

void destroy() {
    std::lock_guard lock(initMutex());
    // An unmatched destroy() is ignored: a count below zero would keep the next initialize() from
    // switching the network on.
    if (initCount == 0) return;
    if (--initCount == 0) network().setOnline(false);
}

bool isInitialized() { return network().isOnline(); }

std::string machineName() {
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') return "LOCALHOST";
    return QString::fromUtf8(host).section('.', 0, 0).toUpper().toStdString();
}

std::string fullSourceName(const std::string& name) { return machineName() + " (" + name + ")"; }

} // namespace kalmo::ndi
