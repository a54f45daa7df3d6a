#include "platform/omt/Discovery.h"

#include "platform/ndi/Library.h"

namespace kalmo::omt {

LoopbackNetwork& network() {
    // Never destroyed: senders and receivers may outlive static destruction order.
    static LoopbackNetwork* net = new LoopbackNetwork();
    return *net;
}

std::vector<std::string> discoveryAddresses() { return network().sourceNames(); }

std::string fullAddress(const std::string& name) { return ndi::machineName() + " (" + name + ")"; }

} // namespace kalmo::omt
