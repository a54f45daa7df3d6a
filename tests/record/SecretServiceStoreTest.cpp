// The stream key in a real secret service: run by scripts/with-secret-service on a
// private bus with its own keyring; elsewhere (no session bus) the cases skip.

#include "platform/SecretServiceStore.h"
#include "record/StreamSettings.h"

#include <gtest/gtest.h>

namespace kalmo::test {
namespace {

TEST(SecretServiceStoreTest, KeepsReplacesAndRemovesTheKey) {
    auto store = SecretServiceStore::connect();
    if (!store) GTEST_SKIP() << "no secret service on a session bus here";
    const QString service = StreamSettings::keyService;
    const QString account = StreamSettings::keyAccount;
    EXPECT_TRUE(store->isPersistent());
    ASSERT_TRUE(store->replace(service, account, "first-key"));
    EXPECT_EQ(store->find(service, account), QByteArray("first-key"));
    ASSERT_TRUE(store->replace(service, account, "clé-2"));
    EXPECT_EQ(store->find(service, account), QString("clé-2").toUtf8());
    // Another account is another item.
    EXPECT_FALSE(store->find(service, "other"));
    EXPECT_TRUE(store->replace(service, account, {}));
    EXPECT_FALSE(store->find(service, account));
}

} // namespace
} // namespace kalmo::test
