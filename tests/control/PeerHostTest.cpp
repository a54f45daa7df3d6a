// The host a network peer counts as: its IPv4 address, or its IPv6 /64.
#include "control/PeerHost.h"

#include <gtest/gtest.h>

using namespace kalmo;

TEST(PeerHost, AnIPv4AddressIsItsOwnAndAnIPv6AddressCountsByItsSlash64) {
    struct Row {
        const char* address;
        const char* host;
    };
    const Row rows[] = {
        {"192.0.2.7", "192.0.2.7"},
        {"127.0.0.2", "127.0.0.2"},
        {"::ffff:192.0.2.7", "192.0.2.7"},
        {"2001:db8:1:2::1", "2001:db8:1:2::"},
        {"2001:db8:1:2:ffff:ffff:ffff:ffff", "2001:db8:1:2::"},
        {"2001:db8:1:2:a1b2:c3d4:e5f6:789", "2001:db8:1:2::"},
        {"2001:db8:1:3::1", "2001:db8:1:3::"},
        {"fe80::1:2:3:4%1", "fe80::"},
        {"::1", "::"},
    };
    for (const Row& row : rows) {
        const QHostAddress host = PeerHost::key(QHostAddress(QString::fromLatin1(row.address)));
        EXPECT_EQ(host.toString(), QString::fromLatin1(row.host)) << row.address;
    }
    EXPECT_TRUE(PeerHost::key(QHostAddress()).isNull());
    // Two addresses of one /64 are one host to a table keyed by it; the next /64 is not.
    EXPECT_EQ(PeerHost::key(QHostAddress("2001:db8::5")), PeerHost::key(QHostAddress("2001:db8::9:8:7:6")));
    EXPECT_NE(PeerHost::key(QHostAddress("2001:db8::5")), PeerHost::key(QHostAddress("2001:db8:0:1::5")));
    EXPECT_EQ(qHash(PeerHost::key(QHostAddress("::ffff:10.0.0.1"))), qHash(PeerHost::key(QHostAddress("10.0.0.1"))));
}
