// The stream section of the settings sheet on a real stream manager with a transport
// that plays the server.

#include "core/ManualScheduler.h"
#include "core/MemorySettings.h"
#include "platform/MemorySecretStore.h"
#include "record/KeyringTestSupport.h"
#include "record/RTMPStreamManager.h"
#include "record/RecordTestSupport.h"
#include "record/StreamTestSupport.h"
#include "ui/main/StreamControl.h"
#include "ui/record/StreamSettingsSection.h"
#include "ui/style/ConsoleButton.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace kalmo::test {
namespace {

using State = StreamStatus::State;

// The fixture wires a real stream manager and the settings section to a hand-driven clock,
// in-memory settings and a fake transport, so a test plays both the operator and the server. A
// click or a saved-settings start goes to the manager, which asks the factory for a transport; the
// test then reads that transport's request, fires its handlers and checks the widgets. Time passes
// only when a test advances the scheduler. Settings and the transport list outlive a rebuilt
// manager, so values stored earlier in a test are still there afterwards.
class StreamSettingsSectionTest : public ::testing::Test {
protected:
    StreamSettingsSectionTest() { make(&keys); }
    // Replaces the manager and opens a new section on it. The old section goes first because it
    // was built on a reference to the old manager. A null store stands for a machine without a
    // keyring.
    void make(SecretStore* store) {
        section.reset();
        manager = std::make_unique<RTMPStreamManager>(
            scheduler, settings, store,
            [this] {
                // The list shares ownership with the manager, so a test can still read the request
                // and call the handlers whatever the manager does with its own pointer. The size
                // of the list also tells how many times a start got as far as a transport.
                auto t = std::make_shared<FakeTransport>();
                transports.push_back(t);
                return t;
            },
            std::make_unique<SchedulerTicker>(scheduler));
        reopen();
    }
    // The sheet closed and opened again.
    void reopen() {
        // The new section is built before the assignment destroys the old one, so for a moment two
        // sections exist on the same manager.
        section = std::make_unique<StreamSettingsSection>(*manager, settings);
        // isVisible() is true only inside a shown parent, and the width decides how the status
        // text wraps, so both are fixed before a test looks.
        section->resize(400, 600);
        section->show();
    }
    void type(QLineEdit* field, const QString& text) {
        // A reopened section fills its fields from what is stored; without clearing, the
        // keystrokes would be added to that text.
        field->clear();
        QTest::keyClicks(field, text);
    }
    void clickButton() { QTest::mouseClick(section->button(), Qt::LeftButton); }

    // Members are destroyed in reverse order: the section goes before the manager, and both before
    // the store, settings and scheduler they were given.
    ManualScheduler scheduler;
    MemorySettings settings;
    MemorySecretStore keys;
    std::unique_ptr<RTMPStreamManager> manager;
    std::unique_ptr<StreamSettingsSection> section;
    std::vector<std::shared_ptr<FakeTransport>> transports;
};

TEST_F(StreamSettingsSectionTest, StartNeedsAURLAndAKeyTakenAsTyped) {
    EXPECT_EQ(section->urlField()->placeholderText(), "rtmp://a.rtmp.youtube.com/live2");
    EXPECT_EQ(section->keyField()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(section->qualityMenu()->currentText(), "1080p — 4500 kbps");
    EXPECT_FALSE(section->statusLine()->isVisible());
    EXPECT_EQ(section->button()->title(), "Start");
    EXPECT_TRUE(section->button()->isDisabled());
    EXPECT_FALSE(section->button()->isActive());
    EXPECT_FALSE(settings.contains("kalmo.rtmp.url")) << "the placeholder is never stored";

    // A URL alone is not enough: the button stays disabled until the key field has text too.
    type(section->urlField(), "  ");
    EXPECT_TRUE(section->button()->isDisabled());
    type(section->keyField(), " ");
    EXPECT_FALSE(section->button()->isDisabled()) << "spaces count as filled";
    EXPECT_TRUE(section->button()->isActive());
    EXPECT_EQ(settings.value("kalmo.rtmp.url").toString(), "  ");
    clickButton();
    ASSERT_EQ(transports.size(), 1u);
    // The request carries the two spaces and the one space unchanged, so nothing is trimmed
    // between the field and the transport.
    EXPECT_EQ(transports[0]->request.url, "  ");
    EXPECT_EQ(transports[0]->request.streamKey, " ");
}

TEST_F(StreamSettingsSectionTest, StartStoresTheKeyFirstThenRunsAndShowsTheStatus) {
    section->qualityMenu()->setCurrentIndex(2);
    // Qt emits activated only for a choice made by the user, not for setCurrentIndex, so the test
    // emits it by hand to have the choice stored.
    emit section->qualityMenu()->activated(2);
    EXPECT_EQ(settings.value("kalmo.rtmp.settingsID").toString(), "720-3000");
    type(section->urlField(), "rtmp://127.0.0.1/live");
    type(section->keyField(), "new-key");
    clickButton();
    // The typed key was never saved by the test itself; reading it back through the manager shows
    // that the click handed it over.
    EXPECT_EQ(loadedKey(*manager, scheduler), QString("new-key"));
    ASSERT_EQ(transports.size(), 1u);
    EXPECT_EQ(transports[0]->request.settings.id, "720-3000");
    EXPECT_EQ(section->statusText()->text(), "Connecting…");
    EXPECT_TRUE(section->statusLine()->isVisible());
    for (QWidget* w : {static_cast<QWidget*>(section->urlField()), static_cast<QWidget*>(section->keyField()),
                       static_cast<QWidget*>(section->qualityMenu())})
        EXPECT_FALSE(w->isEnabled());
    EXPECT_EQ(section->button()->title(), "Stop");

    // The status turns to live once the server has accepted the stream and data flows. The clock
    // reads minutes and seconds below an hour and gains an hours part after it: 5 s gives 00:05,
    // and 5 + 3600 = 3605 s gives 1:00:05.
    transports[0]->handlers.published();
    transports[0]->handlers.flowing();
    scheduler.advance(5.0);
    EXPECT_EQ(section->statusText()->text(), "Live — 00:05");
    scheduler.advance(3600.0);
    EXPECT_EQ(section->statusText()->text(), "Live — 1:00:05");

    // Losing the connection does not return the section to idle: the reason stays, the fields stay
    // locked and the button still says Stop until the operator clicks it.
    transports[0]->handlers.connectionStatus({"NetConnection.Connect.Failed", "error", "Lost the server"});
    EXPECT_EQ(section->statusText()->text(), "Lost the server");
    EXPECT_FALSE(section->urlField()->isEnabled());
    EXPECT_EQ(section->button()->title(), "Stop");
    clickButton();
    EXPECT_EQ(manager->status().state, State::idle);
    EXPECT_FALSE(section->statusLine()->isVisible());
    EXPECT_TRUE(section->urlField()->isEnabled());
    EXPECT_EQ(section->button()->title(), "Start");
}

TEST_F(StreamSettingsSectionTest, AKeyTypedButNeverStartedIsNotKept) {
    manager->saveStreamKey("stored");
    reopen();
    EXPECT_EQ(section->keyField()->text(), "stored");
    type(section->keyField(), "typed-only");
    // Typing alone saves nothing, unlike the URL field, which is stored as it is typed. Only a
    // start hands the key to the manager.
    reopen();
    EXPECT_EQ(section->keyField()->text(), "stored");
}

// A start from OSC without a URL or a key: the sheet opened afterwards shows why, whole.
TEST_F(StreamSettingsSectionTest, ASheetOpenedAfterARefusedStartShowsWhyInFull) {
    // No key is stored in either row, so the first one also shows that a missing URL is reported
    // before a missing key.
    for (const auto& [url, why] : std::vector<std::pair<QString, QString>>{
             {"", RTMPStreamManager::noServerURLText},
             {"rtmp://127.0.0.1/live", RTMPStreamManager::noStreamKeyText}}) {
        SCOPED_TRACE(why.toStdString());
        settings.setValue("kalmo.rtmp.url", url);
        manager->startWithSavedSettings();
        // The section is built after the refusal, so it has to read the manager's present status
        // when it opens; no later change will tell it.
        reopen();
        EXPECT_TRUE(section->statusLine()->isVisible());
        EXPECT_EQ(section->statusText()->text(), why);
        EXPECT_EQ(section->button()->title(), "Stop");
        // Stop clears the refusal and brings the manager back to idle for the next row. The empty
        // transport list shows that neither start reached a server.
        clickButton();
        EXPECT_FALSE(section->statusLine()->isVisible());
        EXPECT_TRUE(transports.empty());
    }
}

// A stream started from OSC that fails shows why on the stream control itself, where
// the operator looks, not only "STREAM FAILED": a start refused for want of a URL or a
// key, and one the server refused. Stopping clears it.
TEST_F(StreamSettingsSectionTest, TheStreamControlShowsWhyAStartFromOSCFailed) {
    QWidget window;
    auto* control = new StreamControl(manager.get(), &window);
    window.resize(200, 200);
    window.show();
    // A recognisable key is stored so that the check for "secret" below can catch it leaking into
    // the reason shown.
    manager->saveStreamKey(QStringLiteral("live_0123_secret"));
    struct Row {
        const char* what;
        QString url;
        bool key;
        QString serverSays;  // empty: the start is refused before it reaches a server
        QString shown;
    };
    const Row rows[] = {
        {"no URL stored", "", true, {}, RTMPStreamManager::noServerURLText},
        {"no key stored", "rtmp://127.0.0.1/live", false, {}, RTMPStreamManager::noStreamKeyText},
        {"the server refuses", "rtmp://127.0.0.1/live", true, "Connection refused", "Connection refused"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        settings.setValue("kalmo.rtmp.url", row.url);
        // Saving a null string removes the key for this row; the end of the loop puts it back for
        // the next.
        if (!row.key) manager->saveStreamKey(QString());
        static_cast<RemoteStream&>(*manager).startWithSavedSettings();
        if (!row.serverSays.isEmpty()) {
            // back() on an empty vector is undefined, so the test stops here if no transport was
            // made. The newest transport belongs to this row's start.
            ASSERT_FALSE(transports.empty());
            transports.back()->handlers.startFailed(row.serverSays);
        }
        // Queued work runs only when the scheduler is told to, so it is drained before the labels
        // are read.
        scheduler.runPending();
        // isVisibleTo asks whether the widget would show if the window did, so the result does not
        // depend on the window really being on screen.
        EXPECT_TRUE(control->failedButton()->isVisibleTo(&window));
        EXPECT_TRUE(control->failureReasonLabel()->isVisibleTo(&window));
        EXPECT_EQ(control->failureReasonLabel()->text(), row.shown);
        EXPECT_FALSE(control->failureReasonLabel()->text().contains("secret"));
        manager->stop();
        EXPECT_FALSE(control->failureReasonLabel()->isVisibleTo(&window));
        manager->saveStreamKey(QStringLiteral("live_0123_secret"));
    }
}

TEST_F(StreamSettingsSectionTest, AnUnknownStoredQualityStartsWithTheDefault) {
    // The id matches no known quality, so the section falls back to 1080-4500 instead of showing
    // an empty choice.
    settings.setValue("kalmo.rtmp.settingsID", "4k-9000");
    reopen();
    EXPECT_EQ(section->selectedSettings().id, "1080-4500");
    EXPECT_EQ(section->qualityMenu()->currentText(), "1080p — 4500 kbps");
}

TEST_F(StreamSettingsSectionTest, ALongErrorIsCutAfterThreeLines) {
    type(section->urlField(), "rtmp://127.0.0.1/live");
    type(section->keyField(), "k");
    clickButton();
    // The sentence has 32 characters with its last space, so 30 copies make 960, far more than
    // three lines hold at this width.
    const QString longMessage = QString("The server said something long. ").repeated(30);
    transports[0]->handlers.startFailed(longMessage);
    const QLabel* text = section->statusText();
    const int lines = text->fontMetrics().lineSpacing();
    // The height is measured at the label's present width, with two pixels of slack: a line
    // spacing of 15 would allow 47. The tooltip keeps the whole message, so the cut loses nothing.
    EXPECT_LE(text->heightForWidth(text->width()), lines * 3 + 2);
    EXPECT_TRUE(text->text().endsWith("…"));
    EXPECT_EQ(text->toolTip(), longMessage);
}

TEST_F(StreamSettingsSectionTest, WithoutAKeyringTheSectionSaysTheKeyIsNotSaved) {
    EXPECT_FALSE(section->keyNote()->isVisible());
    // The fixture's own store gave no note; the same section on a manager without a store shows it
    // at once.
    make(nullptr);
    EXPECT_TRUE(section->keyNote()->isVisible());
    EXPECT_EQ(section->keyNote()->text(), StreamSettingsSection::noKeyringText);
    type(section->urlField(), "rtmp://127.0.0.1/live");
    type(section->keyField(), "run-only");
    clickButton();
    // With nowhere to save it, the manager still holds the key for this run, and it must not end
    // up in the plain settings.
    EXPECT_EQ(loadedKey(*manager, scheduler), QString("run-only"));
    EXPECT_FALSE(settings.value("kalmo.rtmp.url").toString().contains("run-only"));
}

// The sheet opened while the keyring asks its owner for its password: the key field
// shows that it loads (empty, disabled) while the rest of the section works, then the
// stored key, or, where the keyring stays locked or fails, an empty field and why.
TEST_F(StreamSettingsSectionTest, TheKeyFieldLoadsFromASlowKeyringAndSaysWhyItCouldNot) {
    using Outcome = SecretStore::Answer::Outcome;
    struct Row {
        const char* what;
        Outcome prompt;
        QString key;
        QString note;  // empty: hidden
    };
    const Row rows[] = {
        {"the owner gives the password", Outcome::done, "stored", {}},
        {"the owner dismisses the prompt", Outcome::locked, {}, RTMPStreamManager::keyringLockedText + "."},
        {"the keyring fails", Outcome::failed, {}, "The keyring could not be read (no service)."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        SlowKeyring keyring(scheduler);
        keyring.outcome = row.prompt;
        keyring.failure = "no service";
        // The keyring holds the key in all three rows, so only the way the prompt ends decides
        // what the field shows. It is filled before make(), because opening the section starts the
        // load.
        keyring.kept.replace(StreamSettings::keyService, StreamSettings::keyAccount, "stored");
        make(&keyring);
        EXPECT_TRUE(section->isLoadingKey());
        EXPECT_TRUE(section->keyField()->text().isEmpty());
        EXPECT_FALSE(section->keyField()->isEnabled());
        EXPECT_EQ(section->keyField()->placeholderText(), StreamSettingsSection::keyLoadingPlaceholder);
        EXPECT_FALSE(section->keyNote()->isVisible());
        type(section->urlField(), "rtmp://127.0.0.1/live");
        EXPECT_EQ(settings.value("kalmo.rtmp.url").toString(), "rtmp://127.0.0.1/live");
        EXPECT_TRUE(section->button()->isDisabled()) << "no key yet";

        // Five seconds are enough for the slow keyring to answer; until then the section must stay
        // in its loading state.
        scheduler.advance(5.0);
        EXPECT_FALSE(section->isLoadingKey());
        EXPECT_EQ(section->keyField()->text(), row.key);
        EXPECT_TRUE(section->keyField()->isEnabled());
        EXPECT_EQ(section->keyField()->placeholderText(), "Stream key");
        EXPECT_EQ(section->keyNote()->isVisible(), !row.note.isEmpty());
        if (!row.note.isEmpty()) {
            EXPECT_EQ(section->keyNote()->text(), row.note);
        }
        // The URL is filled in by now, so the key alone decides: the button is enabled in the
        // first row and disabled in the other two.
        EXPECT_EQ(section->button()->isDisabled(), row.key.isEmpty());

        // A sheet closed before the keyring answers is gone when the answer comes.
        reopen();
        // Nothing is asserted here: an answer still due arrives while no section exists, and must
        // not touch the destroyed one.
        section.reset();
        scheduler.advance(5.0);
        // The manager was given a pointer to this row's keyring, so it is replaced before that
        // local goes out of scope.
        make(&keys);
    }
}

// Start with a typed key while the keyring asks for its password before it keeps it:
// the stream connects at once with the typed key; a keyring that stays locked leaves
// the key kept for this run, and says so.
TEST_F(StreamSettingsSectionTest, StartConnectsAtOnceWhileTheKeyringSavesTheKey) {
    SlowKeyring keyring(scheduler);
    keyring.outcome = SecretStore::Answer::Outcome::locked;
    make(&keyring);
    // The load for the opened section ends first, with the locked note, so the later change of the
    // note can only come from the save.
    scheduler.advance(5.0);
    EXPECT_EQ(section->keyNote()->text(), RTMPStreamManager::keyringLockedText + ".");
    type(section->urlField(), "rtmp://127.0.0.1/live");
    type(section->keyField(), "typed");
    clickButton();
    ASSERT_EQ(transports.size(), 1u);
    EXPECT_EQ(transports[0]->request.streamKey, "typed");
    EXPECT_EQ(section->statusText()->text(), "Connecting…");
    EXPECT_FALSE(section->keyNote()->isVisible()) << "the keyring has not answered the save yet";
    // The keyring is still locked, so the save fails after the stream has already begun to
    // connect. The note changes to say so, and the manager goes on holding the typed key.
    scheduler.advance(5.0);
    EXPECT_TRUE(section->keyNote()->isVisible());
    EXPECT_EQ(section->keyNote()->text(), StreamSettingsSection::keyNotSavedText);
    EXPECT_EQ(loadedKey(*manager, scheduler), QString("typed"));
}

// A start from OSC while the keyring asks for its password: the stream control and the
// section say the stream waits for the keyring, then connect; a prompt dismissed shows
// why under "STREAM FAILED"; Stop while waiting ends the start.
TEST_F(StreamSettingsSectionTest, TheStreamControlSaysAStartWaitsForTheKeyring) {
    SlowKeyring keyring(scheduler);
    keyring.kept.replace(StreamSettings::keyService, StreamSettings::keyAccount, "live_0123_secret");
    make(&keyring);
    // The section's own load is finished first, so the waiting seen below belongs to the start.
    // The manager asks the keyring again for that start.
    scheduler.advance(5.0);
    QWidget window;
    auto* control = new StreamControl(manager.get(), &window);
    window.resize(200, 200);
    window.show();
    settings.setValue("kalmo.rtmp.url", "rtmp://127.0.0.1/live");

    static_cast<RemoteStream&>(*manager).startWithSavedSettings();
    EXPECT_TRUE(control->connectingLabel()->isVisibleTo(&window));
    EXPECT_EQ(control->connectingLabel()->text(), "WAITING FOR KEYRING…");
    EXPECT_EQ(section->statusText()->text(), "Waiting for the keyring…");
    EXPECT_EQ(section->button()->title(), "Stop");
    // The keyring's answer lets the start go on, and only now is a transport made.
    scheduler.advance(5.0);
    ASSERT_EQ(transports.size(), 1u);
    EXPECT_EQ(control->connectingLabel()->text(), "CONNECTING…");
    EXPECT_EQ(section->statusText()->text(), "Connecting…");
    manager->stop();

    keyring.outcome = SecretStore::Answer::Outcome::locked;
    manager->startWithSavedSettings();
    scheduler.advance(5.0);
    EXPECT_TRUE(control->failedButton()->isVisibleTo(&window));
    // Both places show the reason as it stands; only the note under the key field adds a full stop
    // to it.
    EXPECT_EQ(control->failureReasonLabel()->text(), RTMPStreamManager::keyringLockedText);
    EXPECT_EQ(section->statusText()->text(), RTMPStreamManager::keyringLockedText);
    manager->stop();

    manager->startWithSavedSettings();
    EXPECT_EQ(control->connectingLabel()->text(), "WAITING FOR KEYRING…");
    // The start is stopped while the keyring's answer is still due.
    clickButton();
    EXPECT_EQ(manager->status().state, State::idle);
    EXPECT_FALSE(control->connectingLabel()->isVisibleTo(&window));
    // The prompt's end must not revive the stopped start: the state stays idle and the count stays
    // at 1, the transport of the first start. Neither the locked start nor the stopped one made
    // another.
    keyring.outcome = SecretStore::Answer::Outcome::done;
    scheduler.advance(5.0);
    EXPECT_EQ(manager->status().state, State::idle);
    EXPECT_EQ(transports.size(), 1u);
}

} // namespace
} // namespace kalmo::test
