/*
 * Reduces a peer address to the key of its host, trying IPv4 first.
 */
#include "control/PeerHost.h"

namespace kalmo {

QHostAddress PeerHost::key(const QHostAddress& address) {
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    if (isV4) return QHostAddress(v4);
    if (address.protocol() != QAbstractSocket::IPv6Protocol) return address;
    Q_IPV6ADDR bytes = address.toIPv6Address();
    // IPv4-mapped addresses have returned by now; clearing these bytes would give them all one
    // key.
    for (int i = 8; i < 16; ++i) bytes[i] = 0;
    return QHostAddress(bytes);
}

} // namespace kalmo
