#pragma once

// Helpers of the stream key's tests: a keyring whose owner takes a while to answer its
// prompt, on the scheduler's time, and the key as the stream manager loads it.

#include "core/ManualScheduler.h"
#include "platform/MemorySecretStore.h"
#include "record/RTMPStreamManager.h"

#include <algorithm>
#include <vector>

namespace kalmo::test {

// A keyring that is locked: each request waits `delay` seconds of the scheduler's time
// for its owner to answer the prompt, one request after the other as the real one
// does, and then ends as `outcome` says (the password given: done; the prompt
// dismissed: locked; the service gone: failed). What it keeps is in `kept`.
class SlowKeyring : public SecretStore {
public:
    explicit SlowKeyring(Scheduler& scheduler, double delay = 5.0) : scheduler_(scheduler), delay_(delay) {}
    ~SlowKeyring() override {
        for (TimerHandle& t : pending_) t.cancel();
    }

    void find(const QString& service, const QString& account, Answered answer) override {
        ++finds;
        later([this, service, account, answer] {
            Answer a = ending();
            if (a.outcome == Answer::Outcome::done) a.value = kept.find(service, account);
            answer(a);
        });
    }
    void replace(const QString& service, const QString& account, const QByteArray& value,
                 Answered answer) override {
        ++replaces;
        later([this, service, account, value, answer] {
            const Answer a = ending();
            if (a.outcome == Answer::Outcome::done) kept.replace(service, account, value);
            answer(a);
        });
    }
    bool isPersistent() const override { return true; }

    MemorySecretStore kept;
    Answer::Outcome outcome = Answer::Outcome::done;
    QString failure = QStringLiteral("The name org.freedesktop.secrets was not provided by any .service files");
    int finds = 0;
    int replaces = 0;

private:
    Answer ending() const {
        Answer a;
        a.outcome = outcome;
        if (outcome == Answer::Outcome::failed) a.failure = failure;
        return a;
    }
    void later(std::function<void()> answer) {
        const double due = std::max(scheduler_.now(), lastDue_) + delay_;
        lastDue_ = due;
        pending_.push_back(scheduler_.after(due - scheduler_.now(), std::move(answer)));
    }

    Scheduler& scheduler_;
    double delay_;
    double lastDue_ = 0;
    std::vector<TimerHandle> pending_;
};

// The key the manager loads from a store that answers at once (in memory, or none).
inline std::optional<QString> loadedKey(RTMPStreamManager& manager, ManualScheduler& scheduler) {
    std::optional<RTMPStreamManager::KeyLoad> load;
    manager.loadStreamKey([&load](const RTMPStreamManager::KeyLoad& l) { load = l; });
    scheduler.runPending();
    return load ? load->key : std::nullopt;
}

} // namespace kalmo::test
