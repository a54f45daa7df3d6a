#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

namespace kalmo {

// Passwords kept by the desktop, each found by a service and an account name (a
// generic-password item). Values never go to a plain file or a log.
//
// A keyring that is locked asks its owner for its password before it answers, for as
// long as the owner takes: the requests are asked from the main thread and answered on
// it, but never waited for there. Each answer runs once, on the main thread, in the
// order the requests were made: in a later turn where the store has to wait, or before
// the request returns where it never does (in memory). A store that goes away answers
// what is left never.
class SecretStore {
public:
    // How a request ended.
    struct Answer {
        enum class Outcome {
            // The store did what was asked: a look-up has its value, or none is stored.
            done,
            // The keyring stayed locked: its owner dismissed the prompt for its password,
            // or no prompt could be shown. Nothing was read or changed.
            locked,
            // The store could not be reached or refused the request; `failure` says why.
            failed,
        };
        Outcome outcome = Outcome::done;
        // A look-up's stored value (done only).
        std::optional<QByteArray> value;
        QString failure;

        bool operator==(const Answer&) const = default;
    };
    using Answered = std::function<void(const Answer&)>;

    virtual ~SecretStore() = default;

    // Looks up the value stored for service and account.
    virtual void find(const QString& service, const QString& account, Answered answer) = 0;
    // Deletes every item of service and account; an empty value stops there, any other
    // is then stored. Done when the store now holds what was asked.
    virtual void replace(const QString& service, const QString& account, const QByteArray& value,
                         Answered answer) = 0;
    // Whether what is stored outlives this run.
    virtual bool isPersistent() const = 0;
};

} // namespace kalmo
