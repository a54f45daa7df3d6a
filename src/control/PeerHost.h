#pragma once

#include <QHostAddress>

namespace kalmo {

// The host a network peer nobody vouches for is counted as, so that one host holds one
// share of a bounded table however many ports or addresses it speaks from: an IPv4
// address as it is (an IPv4-mapped IPv6 address as its IPv4 one), an IPv6 address by
// its /64 network, which one host is handed whole (its temporary and derived addresses
// all lie in it). The OSC peers and the tally clients are counted this way.
class PeerHost {
public:
    // The address that stands for `address`'s host: an IPv4 address, or an IPv6 one
    // with its low 64 bits (and its scope) cleared. A null address stays null.
    static QHostAddress key(const QHostAddress& address);
};

} // namespace kalmo
