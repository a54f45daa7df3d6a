#pragma once

#include "platform/SecretStore.h"

#include <map>
#include <utility>

namespace kalmo {

// Secrets kept for this run only, in memory: where no secret service is reachable, and
// in tests. It never waits, so it answers every request before the request returns;
// find() and replace() without an answer give the same at once.
class MemorySecretStore : public SecretStore {
public:
    void find(const QString& service, const QString& account, Answered answer) override;
    void replace(const QString& service, const QString& account, const QByteArray& value,
                 Answered answer) override;
    bool isPersistent() const override { return false; }

    std::optional<QByteArray> find(const QString& service, const QString& account) const;
    // Always true: memory takes every value.
    bool replace(const QString& service, const QString& account, const QByteArray& value);

private:
    std::map<std::pair<QString, QString>, QByteArray> items_;
};

} // namespace kalmo
