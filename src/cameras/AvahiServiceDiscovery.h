#pragma once

#include "cameras/ServiceDiscovery.h"

#include <memory>

namespace kalmo {

class Scheduler;

// Service discovery through the Avahi daemon. The client library runs on a thread of
// its own ("kalmo.avahi"); results reach the main thread through the scheduler. The
// daemon is reached on the first browse or announcement; when it is not there, both
// return null and unavailableReason() says why; a later call tries again. When the
// daemon goes away, every browse reports its failure and the next call reconnects.
class AvahiServiceDiscovery final : public ServiceDiscovery {
public:
    explicit AvahiServiceDiscovery(Scheduler& scheduler);
    ~AvahiServiceDiscovery() override;
    AvahiServiceDiscovery(const AvahiServiceDiscovery&) = delete;
    AvahiServiceDiscovery& operator=(const AvahiServiceDiscovery&) = delete;

    std::shared_ptr<void> browse(const QString& type, BrowseHandler onChange, FailureHandler onFailure) override;
    std::shared_ptr<void> announce(const QString& name, const QString& type, quint16 port) override;
    QString unavailableReason() const override;

    struct Core;
    struct Browse;
    struct Announcement;

private:
    std::shared_ptr<Core> core_;
};

} // namespace kalmo
