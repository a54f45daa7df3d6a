#pragma once

#include "platform/SecretStore.h"

#include <memory>

namespace kalmo {

class Scheduler;
class StoppableWorker;

// The desktop's secret service (libsecret, over the session bus): items of a schema of
// our own with the attributes "service" and "account", in the default collection.
//
// A locked keyring makes the service ask its owner for the keyring's password, and a
// call waits for as long as that prompt is up: every call into the library is made on
// one thread of this store's own ("kalmo.keyring"), in the order asked, and its answer
// is posted to the main thread through the scheduler. Destroying the store dismisses a
// prompt that is up and answers nothing more; it waits for the thread within the
// worker's stop limit only.
class SecretServiceStore : public SecretStore {
public:
    // A store on the secret service when one answers on the session bus, else none.
    // Waits for that answer (no prompt is involved).
    static std::unique_ptr<SecretServiceStore> connect(Scheduler& scheduler);
    ~SecretServiceStore() override;

    void find(const QString& service, const QString& account, Answered answer) override;
    void replace(const QString& service, const QString& account, const QByteArray& value,
                 Answered answer) override;
    bool isPersistent() const override { return true; }

    struct Requests;

private:
    explicit SecretServiceStore(Scheduler& scheduler);

    std::shared_ptr<Requests> requests_;
    std::unique_ptr<StoppableWorker> worker_;
};

} // namespace kalmo
