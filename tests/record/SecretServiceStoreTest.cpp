// The stream key in a real secret service: run by scripts/with-secret-service on a
// private bus with its own keyring (under Xvfb where it is installed, so that the
// keyring can show its prompt); elsewhere (no session bus) the cases skip.

#include "RecordTestSupport.h"
#include "StreamTestSupport.h"
#include "core/ManualScheduler.h"
#include "core/MemorySettings.h"
#include "platform/SecretServiceStore.h"
#include "record/RTMPStreamManager.h"
#include "record/StreamSettings.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <csignal>
#include <thread>

namespace kalmo::test {
namespace {

using Answer = SecretStore::Answer;
const QString service = StreamSettings::keyService;
const QString account = StreamSettings::keyAccount;

// Turns of the main thread until `done`, for at most `seconds`.
bool turnUntil(ManualScheduler& scheduler, const std::function<bool()>& done, double seconds) {
    QDeadlineTimer deadline(static_cast<qint64>(seconds * 1000));
    while (!done() && !deadline.hasExpired()) {
        scheduler.runPending();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
}

Answer answered(ManualScheduler& scheduler, const std::function<void(SecretStore::Answered)>& request) {
    std::optional<Answer> answer;
    request([&answer](const Answer& a) { answer = a; });
    EXPECT_TRUE(turnUntil(scheduler, [&] { return answer.has_value(); }, 30)) << "the keyring did not answer";
    return answer.value_or(Answer{Answer::Outcome::failed, {}, "no answer"});
}

// A call to the private session bus; its printed reply.
QString busCall(const QStringList& args) {
    QProcess p;
    p.start("dbus-send", QStringList{"--session", "--print-reply"} + args);
    if (!p.waitForFinished(10000) || p.exitCode() != 0) return {};
    return QString::fromUtf8(p.readAllStandardOutput());
}

bool lockTheKeyring() {
    return busCall({"--dest=org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service.Lock",
                    "array:objpath:/org/freedesktop/secrets/collection/login"})
        .contains("/org/freedesktop/secrets/collection/login");
}

// The process of the keyring's password prompt, while one is up; 0 otherwise.
pid_t prompter() {
    const QString reply = busCall({"--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                   "org.freedesktop.DBus.GetConnectionUnixProcessID",
                                   "string:org.gnome.keyring.SystemPrompter"});
    const auto match = QRegularExpression("uint32 (\\d+)").match(reply);
    return match.hasMatch() ? static_cast<pid_t>(match.captured(1).toLongLong()) : 0;
}

// Locking the keyring of the bus the tests run on is only done to the private one.
#define NEED_PRIVATE_KEYRING(store)                                                                            \
    if (!store) GTEST_SKIP() << "no secret service on a session bus here";                                    \
    if (qEnvironmentVariable("KALMO_PRIVATE_KEYRING") != "1")                                                  \
        GTEST_SKIP() << "the keyring is locked only on the private bus of scripts/with-secret-service";       \
    if (!lockTheKeyring()) GTEST_SKIP() << "the keyring cannot be locked here"

TEST(SecretServiceStoreTest, KeepsReplacesAndRemovesTheKey) {
    ManualScheduler scheduler;
    auto store = SecretServiceStore::connect(scheduler);
    if (!store) GTEST_SKIP() << "no secret service on a session bus here";
    const auto find = [&](const QString& a) {
        return answered(scheduler, [&](SecretStore::Answered to) { store->find(service, a, to); });
    };
    const auto replace = [&](const QByteArray& value) {
        return answered(scheduler, [&](SecretStore::Answered to) { store->replace(service, account, value, to); });
    };
    EXPECT_TRUE(store->isPersistent());
    ASSERT_EQ(replace("first-key"), Answer{});
    EXPECT_EQ(find(account).value, QByteArray("first-key"));
    ASSERT_EQ(replace(QString("clé-2").toUtf8()), Answer{});
    EXPECT_EQ(find(account).value, QString("clé-2").toUtf8());
    // Another account is another item.
    EXPECT_EQ(find("other"), Answer{});
    EXPECT_EQ(replace({}), Answer{});
    EXPECT_EQ(find(account), Answer{});

    // Requests are answered in the order they were made, without waiting in between.
    std::vector<QByteArray> seen;
    store->replace(service, account, "one", {});
    store->find(service, account, [&](const Answer& a) { seen.push_back(a.value.value_or("none")); });
    store->replace(service, account, "two", {});
    store->find(service, account, [&](const Answer& a) { seen.push_back(a.value.value_or("none")); });
    EXPECT_TRUE(turnUntil(scheduler, [&] { return seen.size() == 2; }, 30));
    EXPECT_EQ(seen, (std::vector<QByteArray>{"one", "two"}));
    replace({});
}

// The keyring locked, as after an automatic login: every request makes the keyring ask
// for its password and is answered only when that prompt ends, while the main thread
// turns on. Where a display runs, each prompt stays up until the test dismisses it;
// elsewhere it cannot show and ends at once. One keyring for the whole case: once
// locked, it stays so.
TEST(SecretServiceStoreTest, ALockedKeyringAsksOffTheMainThreadAndNothingWaitsForIt) {
    ManualScheduler scheduler;
    auto store = SecretServiceStore::connect(scheduler);
    if (store) answered(scheduler, [&](SecretStore::Answered to) { store->replace(service, account, "live_k3y", to); });
    NEED_PRIVATE_KEYRING(store);
    const bool canPrompt = !qEnvironmentVariableIsEmpty("DISPLAY");
    // Waits for the prompt, checks `waiting` while it is up, and dismisses it.
    const auto dismissThePrompt = [&](const std::function<void()>& waiting, double upSeconds) {
        if (!canPrompt) return;
        pid_t shown = 0;
        ASSERT_TRUE(turnUntil(scheduler, [&] { return (shown = prompter()) != 0; }, 30)) << "no prompt came up";
        turnUntil(scheduler, [] { return false; }, upSeconds);
        waiting();
        ::kill(shown, SIGTERM);
        // Gone from the bus before the next prompt is looked for.
        ASSERT_TRUE(turnUntil(scheduler, [] { return prompter() == 0; }, 30));
    };

    SCOPED_TRACE("a look-up: the keyring stayed locked");
    std::optional<Answer> found;
    store->find(service, account, [&](const Answer& a) { found = a; });
    dismissThePrompt([&] { EXPECT_FALSE(found) << "answered while the prompt was up"; }, 5);
    ASSERT_TRUE(turnUntil(scheduler, [&] { return found.has_value(); }, 30));
    EXPECT_EQ(found->outcome, Answer::Outcome::locked);
    EXPECT_FALSE(found->value);

    SCOPED_TRACE("a save: the keyring stayed locked");
    std::optional<Answer> saved;
    store->replace(service, account, "new-key", [&](const Answer& a) { saved = a; });
    dismissThePrompt([&] { EXPECT_FALSE(saved); }, 0);
    ASSERT_TRUE(turnUntil(scheduler, [&] { return saved.has_value(); }, 30));
    EXPECT_EQ(saved->outcome, Answer::Outcome::locked);

    {
        SCOPED_TRACE("a stream started from the saved settings: it waits, then says why");
        MemorySettings settings;
        settings.setValue("kalmo.rtmp.url", "rtmp://127.0.0.1/live");
        int transports = 0;
        RTMPStreamManager manager(
            scheduler, settings, store.get(),
            [&transports] {
                ++transports;
                return std::make_shared<FakeTransport>();
            },
            std::make_unique<SchedulerTicker>(scheduler));
        AllLogs logs;
        manager.startWithSavedSettings();
        EXPECT_EQ(manager.status(), (StreamStatus{StreamStatus::State::connecting, {}, true}));
        dismissThePrompt([&] { EXPECT_TRUE(manager.status().waitsForKeyring); }, 1);
        ASSERT_TRUE(turnUntil(scheduler, [&] { return !manager.status().waitsForKeyring; }, 30));
        EXPECT_EQ(manager.status(), (StreamStatus{StreamStatus::State::error, RTMPStreamManager::keyringLockedText}));
        EXPECT_EQ(transports, 0);
        EXPECT_FALSE(logs.contains("live_k3y"));
    }

    if (!canPrompt) return;
    SCOPED_TRACE("quitting while the prompt is up dismisses it and waits for nothing");
    bool answeredAfterQuit = false;
    store->find(service, account, [&](const Answer&) { answeredAfterQuit = true; });
    ASSERT_TRUE(turnUntil(scheduler, [&] { return prompter() != 0; }, 30));
    AllLogs logs;
    store.reset();
    EXPECT_FALSE(logs.contains("did not stop")) << "the keyring's thread was left running";
    scheduler.runPending();
    EXPECT_FALSE(answeredAfterQuit);
}

} // namespace
} // namespace kalmo::test
