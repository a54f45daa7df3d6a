#pragma once

#include "platform/SecretStore.h"

#include <map>
#include <utility>

namespace kalmo {

// Secrets kept for this run only, in memory: where no secret service is reachable, and
// in tests.
class MemorySecretStore : public SecretStore {
public:
    std::optional<QByteArray> find(const QString& service, const QString& account) override;
    bool replace(const QString& service, const QString& account, const QByteArray& value) override;
    bool isPersistent() const override { return false; }

private:
    std::map<std::pair<QString, QString>, QByteArray> items_;
};

} // namespace kalmo
