#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <vector>

namespace kalmo {

// One service found on the local network, with the address it resolved to.
struct DiscoveredService {
    QString name;
    QString host;  // an address text, ready to connect to
    quint16 port = 0;
    bool operator==(const DiscoveredService&) const = default;
};

// DNS service discovery on the local network (browsing, resolving, announcing). The
// application's implementation talks to the system's mDNS daemon; tests use an
// in-process fake. Handlers run on the main thread.
class ServiceDiscovery {
public:
    // Every change reports the complete set of resolved services of the type, at most
    // one per service name.
    using BrowseHandler = std::function<void(const std::vector<DiscoveredService>&)>;
    // The browse stopped working (the daemon went away); it reports nothing more.
    using FailureHandler = std::function<void()>;

    virtual ~ServiceDiscovery() = default;

    // Starts browsing for `type` (e.g. "_svc._tcp") in the default domain. Dropping the
    // returned handle ends the browse. Null when discovery is not available here.
    virtual std::shared_ptr<void> browse(const QString& type, BrowseHandler onChange, FailureHandler onFailure) = 0;
    // Announces a service of `type` named `name` on `port`, default domain, no TXT
    // record, for as long as the returned handle lives. Null when discovery is not
    // available here.
    virtual std::shared_ptr<void> announce(const QString& name, const QString& type, quint16 port) = 0;
    // Why discovery is not available (empty while it is).
    virtual QString unavailableReason() const = 0;
};

} // namespace kalmo
