/*
 * Keeps secrets in a map under the pair of service and account. The overloads with a callback do
 * their work through the plain ones, then call it on the caller's thread.
 */
#include "platform/MemorySecretStore.h"

namespace kalmo {

void MemorySecretStore::find(const QString& service, const QString& account, Answered answer) {
    Answer found;
    found.value = find(service, account);
    if (answer) answer(found);
}

void MemorySecretStore::replace(const QString& service, const QString& account, const QByteArray& value,
                                Answered answer) {
    replace(service, account, value);
    if (answer) answer(Answer{});
}

std::optional<QByteArray> MemorySecretStore::find(const QString& service, const QString& account) const {
    const auto it = items_.find({service, account});
    if (it == items_.end()) return std::nullopt;
    return it->second;
}

bool MemorySecretStore::replace(const QString& service, const QString& account, const QByteArray& value) {
    // The old entry goes first, so an empty value amounts to a deletion and is never stored.
    items_.erase({service, account});
    if (!value.isEmpty()) items_[{service, account}] = value;
    return true;
}

} // namespace kalmo
