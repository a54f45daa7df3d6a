#pragma once

#include "platform/SecretStore.h"

#include <memory>

namespace kalmo {

// The desktop's secret service (libsecret, over the session bus): items of a schema of
// our own with the attributes "service" and "account", in the default collection.
class SecretServiceStore : public SecretStore {
public:
    // A store on the secret service when one answers on the session bus, else none.
    static std::unique_ptr<SecretServiceStore> connect();

    std::optional<QByteArray> find(const QString& service, const QString& account) override;
    bool replace(const QString& service, const QString& account, const QByteArray& value) override;
    bool isPersistent() const override { return true; }

private:
    SecretServiceStore() = default;
};

} // namespace kalmo
