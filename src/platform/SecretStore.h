#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace kalmo {

// Passwords kept by the desktop, each found by a service and an account name (a
// generic-password item). Values never go to a plain file or a log. Main thread.
class SecretStore {
public:
    virtual ~SecretStore() = default;

    // The stored value; none when there is none or the store cannot be reached.
    virtual std::optional<QByteArray> find(const QString& service, const QString& account) = 0;
    // Deletes every item of service and account; an empty value stops there, any other
    // is then stored. True when the store now holds what was asked.
    virtual bool replace(const QString& service, const QString& account, const QByteArray& value) = 0;
    // Whether what is stored outlives this run.
    virtual bool isPersistent() const = 0;
};

} // namespace kalmo
