#include "cameras/AvahiServiceDiscovery.h"
#include "core/ManualScheduler.h"

#include <gtest/gtest.h>

using namespace kalmo;

// Where no Avahi daemon runs (as here): every call says so and the next one tries again,
// which is what the companion client's browse restart relies on; nothing is left behind.
TEST(AvahiWithoutItsDaemon, EveryCallTriesAgainAndReportsWhy) {
    ManualScheduler scheduler;
    AvahiServiceDiscovery discovery(scheduler);
    for (int attempt = 0; attempt < 3; ++attempt) {
        int changes = 0;
        if (discovery.browse(QStringLiteral("_drovikptz._tcp"), [&](const auto&) { ++changes; }, [] {}))
            GTEST_SKIP() << "an Avahi daemon runs here";
        EXPECT_EQ(discovery.announce(QStringLiteral("Kalmo"), QStringLiteral("_kalmotally._tcp"), 4000), nullptr);
        EXPECT_FALSE(discovery.unavailableReason().isEmpty()) << attempt;
        scheduler.advance(5.0);
        EXPECT_EQ(changes, 0);
    }
}
