/*
 * Drives the OSC receiver with hand-built datagrams and checks what reaches the mixer and the fake
 * timer, recorder, focus, music, stream and lower thirds. The command tests call handle()
 * directly; the feedback tests go through real loopback sockets, where controllers read what the
 * receiver sends back. Delayed work sits in a scheduler that moves only when a test calls
 * runPending() or advance(), so a fade of seconds takes no real time. Socket traffic needs the Qt
 * event loop instead, which is why the network tests often need both before they check a result.
 */
#include "control/OSCReceiver.h"
#include "control/ControlTestSupport.h"
#include "control/OSCFakes.h"
#include "mixer/MixerFakes.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QNetworkDatagram>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QUdpSocket>
#include <cstring>

using namespace kalmo;
using namespace kalmo::test;

namespace {
QByteArray withInt(const QString& address, std::int32_t v) { return OSCReceiver::encodeMessage(address, v); }
// Builds the message by hand: padded address, padded type tag, then the four bytes of the float
// with the highest first, as OSC wants. 1.0 gives 3F 80 00 00. Copying the bits with memcpy keeps
// NaN and -0.0 exactly as they were passed in.
QByteArray withFloat(const QString& address, float v) {
    QByteArray m = bare(address);
    OSCReceiver::appendPaddedString(QStringLiteral(",f"), m);
    std::uint32_t bits;
    std::memcpy(&bits, &v, 4);
    const char b[4] = {char(bits >> 24), char(bits >> 16), char(bits >> 8), char(bits)};
    m.append(b, 4);
    return m;
}
// A message whose only argument is a double or an int64.
QByteArray with64(const QString& address, char tag, std::uint64_t bits) {
    // The caller passes raw bits, so one function serves both eight-byte types: tag d for a
    // double, h for an int64.
    QByteArray m = bare(address);
    OSCReceiver::appendPaddedString(QStringLiteral(",") + QLatin1Char(tag), m);
    // Runs from the top byte down to shift 0, eight bytes in all; the cast to char keeps the low
    // eight bits of each shifted value.
    for (int shift = 56; shift >= 0; shift -= 8) m.append(char(bits >> shift));
    return m;
}
QByteArray withDouble(const QString& address, double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, 8);
    return with64(address, 'd', bits);
}
QByteArray withInt64(const QString& address, std::int64_t v) { return with64(address, 'h', std::uint64_t(v)); }
// A message whose only argument is a tag without bytes (True, False).
QByteArray withTag(const QString& address, char tag) {
    // The value is in the tag itself, so the message ends after the padded tag string and has no
    // argument bytes.
    QByteArray m = bare(address);
    OSCReceiver::appendPaddedString(QStringLiteral(",") + QLatin1Char(tag), m);
    return m;
}

} // namespace

// The receiver wired to a mixer with four inputs and to a fake for each other target. Inputs are
// addressed by position from 1 and shown by label, so position 3 is C; "-" stands for no input.
// The fakes log their calls as text, which the tests compare.
class OSCCommands : public MixerFixture {
protected:
    OSCCommands() {
        addPlainInputs(4);
        receiver.configure(mixer.get(), timer, recorder, focus, music, stream, lowerThirds);
        // Runs what the set-up has scheduled, so that a test starts with nothing of it pending.
        scheduler.runPending();
    }
    QString program() const { return label(mixer->programInputID()); }
    QString preview() const { return label(mixer->previewInputID()); }

    std::shared_ptr<FakeTimer> timer = std::make_shared<FakeTimer>();
    std::shared_ptr<FakeRecorder> recorder = std::make_shared<FakeRecorder>();
    std::shared_ptr<FakeFocus> focus = std::make_shared<FakeFocus>();
    std::shared_ptr<FakeMusic> music = std::make_shared<FakeMusic>();
    std::shared_ptr<FakeStream> stream = std::make_shared<FakeStream>();
    std::shared_ptr<FakeLowerThirds> lowerThirds = std::make_shared<FakeLowerThirds>();
    // Declared after the targets, so it is destroyed before the fixture lets go of them.
    OSCReceiver receiver{scheduler};
};

TEST_F(OSCCommands, TakeAddressingTable) {
    struct Case {
        const char* what;
        QByteArray datagram;
        const char* program;  // "-" when nothing is taken
    };
    // A position in the address is used before an argument is looked at, and a bad one there is
    // final: play/x with argument 3 takes nothing. A float argument is rounded, so 2.6 means input
    // 3. The most negative 64-bit number is listed because subtracting one from it to get an index
    // would overflow.
    const Case cases[] = {
        {"index in the address", bare("/kalmo/play/3"), "C"},
        {"integer argument", withInt("/kalmo/play", 3), "C"},
        {"float argument rounds", withFloat("/kalmo/play", 2.6f), "C"},
        {"the address wins over the argument", withInt("/kalmo/play/3", 1), "C"},
        {"no fallback to the argument", withInt("/kalmo/play/x", 3), "-"},
        {"no argument", bare("/kalmo/play"), "-"},
        {"zero", bare("/kalmo/play/0"), "-"},
        {"negative", bare("/kalmo/play/-2"), "-"},
        {"most negative 64-bit", bare("/kalmo/play/-9223372036854775808"), "-"},
        {"beyond the strip", bare("/kalmo/play/5"), "-"},
        {"plus sign", bare("/kalmo/play/+3"), "C"},
        {"extra components", bare("/kalmo/play/3/extra"), "C"},
        {"NaN argument", withFloat("/kalmo/play", std::numeric_limits<float>::quiet_NaN()), "-"},
        {"infinite argument", withFloat("/kalmo/play", std::numeric_limits<float>::infinity()), "-"},
        {"word is case-sensitive", bare("/kalmo/Play/3"), "-"},
        {"root is case-sensitive", bare("/KALMO/play/3"), "-"},
        {"wrong root", bare("/other/play/3"), "-"},
    };
    for (const auto& c : cases) {
        // A new mixer for each case, so that "-" means this datagram took nothing and not that an
        // earlier take is still showing. The receiver was given a plain pointer to the old mixer,
        // so it has to be configured again before it handles the case.
        makeMixer();
        byName.clear();
        addPlainInputs(4);
        receiver.configure(mixer.get(), timer, recorder, focus, music, stream, lowerThirds);
        receiver.handle(c.datagram);
        // Five seconds on the scheduler's clock, so a take that fades has ended before Program is
        // read.
        scheduler.advance(5);
        EXPECT_EQ(program(), c.program) << c.what;
    }
}

TEST_F(OSCCommands, CutPreviewAndSlashes) {
    receiver.handle(bare("/kalmo/preview/2"));
    EXPECT_EQ(preview(), "B");
    // Cut with a capital is not the word cut, so Program is still empty.
    receiver.handle(bare("/kalmo/Cut"));
    EXPECT_EQ(program(), "-");
    // Empty parts between slashes are skipped, so this is read as /kalmo/cut.
    receiver.handle(bare("//kalmo//cut/"));
    EXPECT_EQ(program(), "B");
    // An address with no command word does nothing to the mixer but is still noted as the last one
    // received.
    receiver.handle(bare("/kalmo"));
    EXPECT_EQ(receiver.lastAddress(), QString("/kalmo"));
}

TEST_F(OSCCommands, FaderNeedsAValue) {
    receiver.handle(bare("/kalmo/preview/2"));
    // For the fader a number in the address does not count, unlike for play: the position has to
    // be an argument.
    receiver.handle(bare("/kalmo/fader/0.5"));
    EXPECT_FALSE(mixer->manualTransitionProgress().has_value());
    receiver.handle(withFloat("/kalmo/fader", std::numeric_limits<float>::quiet_NaN()));
    EXPECT_FALSE(mixer->manualTransitionProgress().has_value()) << "NaN is no position";
    receiver.handle(withFloat("/kalmo/fader", 0.5f));
    ASSERT_TRUE(mixer->manualTransitionProgress().has_value());
    EXPECT_DOUBLE_EQ(*mixer->manualTransitionProgress(), 0.5);
    receiver.handle(withFloat("/kalmo/fader", std::numeric_limits<float>::quiet_NaN()));
    ASSERT_TRUE(mixer->manualTransitionProgress().has_value());
    EXPECT_DOUBLE_EQ(*mixer->manualTransitionProgress(), 0.5) << "NaN leaves the T-bar where it is";
}

TEST_F(OSCCommands, InfiniteFaderValuesAreClampedToTheEnds) {
    const float inf = std::numeric_limits<float>::infinity();
    // +inf is the end of the T-bar: the take completes.
    receiver.handle(bare("/kalmo/preview/2"));
    // Infinity is limited to 1, the far end, where NaN is ignored. Reaching the end finishes the
    // take, so no manual progress is left afterwards.
    receiver.handle(withFloat("/kalmo/fader", inf));
    EXPECT_EQ(program(), "B");
    EXPECT_FALSE(mixer->manualTransitionProgress().has_value());

    // -inf is the start: a move under way goes back and Program stays.
    receiver.handle(bare("/kalmo/preview/3"));
    receiver.handle(withFloat("/kalmo/fader", 0.0f));  // back at the bottom before the next move
    receiver.handle(withFloat("/kalmo/fader", 0.4f));
    ASSERT_TRUE(mixer->manualTransitionProgress().has_value());
    // Limited to 0, so this has the same effect as pulling the T-bar back: the move from B towards
    // C is dropped and both inputs stay where they were.
    receiver.handle(withFloat("/kalmo/fader", -inf));
    EXPECT_FALSE(mixer->manualTransitionProgress().has_value());
    EXPECT_EQ(program(), "B");
    EXPECT_EQ(preview(), "C");
}

TEST_F(OSCCommands, ScenesAreNumberedInListOrder) {
    receiver.handle(bare("/kalmo/scene/1"));
    EXPECT_FALSE(mixer->activeSceneID().has_value()) << "no saved scenes: nothing";
    // Scene One is recorded with B on Program and scene Two with C.
    mixer->selectPreview(2);
    mixer->cut();
    mixer->recordCurrentOutput(mixer->addScene(QStringLiteral("One")));
    mixer->selectPreview(3);
    mixer->cut();
    const QUuid second = mixer->addScene(QStringLiteral("Two"));
    mixer->recordCurrentOutput(second);
    // Puts A on Program, so that C can only come back through the recall of scene 2.
    mixer->selectPreview(1);
    mixer->cut();
    receiver.handle(bare("/kalmo/scene/2"));
    scheduler.advance(5);
    EXPECT_EQ(mixer->activeSceneID(), second);
    EXPECT_EQ(program(), "C");
    // There are two scenes, so number 3 must leave the active one alone.
    receiver.handle(bare("/kalmo/scene/3"));
    scheduler.advance(5);
    EXPECT_EQ(mixer->activeSceneID(), second);
}

TEST_F(OSCCommands, TargetsOfOtherSubsystems) {
    struct Case {
        QByteArray datagram;
        std::function<QStringList()> calls;
        QStringList expected;
    };
    music->list = {{QUuid::createUuid(), "Intro"}, {QUuid::createUuid(), "Outro"}};
    // The rows share one set of fakes whose logs only grow, so their order matters and each
    // expected list includes the calls of earlier rows. A row that must do nothing repeats the
    // list before it: timerpreset/0 still shows just "preset 0". That entry came from
    // timerpreset/1, because presets and lower thirds are passed on counted from 0, while a track
    // keeps its number from 1.
    const std::vector<Case> cases = {
        {bare("/kalmo/record"), [&] { return recorder->calls; }, {"start"}},
        {bare("/kalmo/record"), [&] { return recorder->calls; }, {"start", "stop"}},
        {bare("/kalmo/timerpreset/1"), [&] { return timer->calls; }, {"preset 0"}},
        {bare("/kalmo/timerpreset/0"), [&] { return timer->calls; }, {"preset 0"}},
        {bare("/kalmo/timerpreset/-9223372036854775808"), [&] { return timer->calls; }, {"preset 0"}},
        {bare("/kalmo/timerpip"), [&] { return timer->calls; }, {"preset 0", "pip"}},
        {bare("/kalmo/musicplaysingle/2"), [&] { return music->calls; }, {"playTrack 2"}},
        {bare("/kalmo/musicplaysingle/3"), [&] { return music->calls; }, {"playTrack 2"}},
        {bare("/kalmo/musicstop"), [&] { return music->calls; }, {"playTrack 2", "fadeOutAndStop 3"}},
        {bare("/kalmo/ptzfocusnearstop"), [&] { return focus->calls; }, {"stop"}},
        {bare("/kalmo/ptzfocusfarstop"), [&] { return focus->calls; }, {"stop", "stop"}},
        {bare("/kalmo/ptzfocusauto"), [&] { return focus->calls; }, {"stop", "stop", "auto"}},
        {bare("/kalmo/lowerthirdplay/2"), [&] { return lowerThirds->calls; }, {"play 1"}},
        {bare("/kalmo/lowerthirdplay/3"), [&] { return lowerThirds->calls; }, {"play 1"}},
        {bare("/kalmo/lowerthirdstop/1"), [&] { return lowerThirds->calls; }, {"play 1", "stop 0"}},
        {bare("/kalmo/streamstart"), [&] { return stream->calls; }, {"start"}},
    };
    for (const auto& c : cases) {
        receiver.handle(c.datagram);
        // The log is fetched through a function after the datagram was handled; a copy stored in
        // the table would date from before the first row.
        EXPECT_EQ(c.calls(), c.expected) << OSCReceiver::parse(c.datagram)->address.toStdString();
    }
    // The flag starts out true, so one toggle turns it off.
    receiver.handle(bare("/kalmo/recordprogramtoggle"));
    EXPECT_FALSE(recorder->recordProgram);

    // DSK timer flags: negated by position, nothing when the flag does not exist.
    mixer->setDskTimerEnabled({false});
    // Only one flag exists. The command for the second must neither change it nor add another to
    // the list.
    receiver.handle(bare("/kalmo/timerdsk2"));
    EXPECT_EQ(mixer->dskTimerEnabled(), (std::vector<bool>{false}));
    receiver.handle(bare("/kalmo/timerdsk1"));
    EXPECT_EQ(mixer->dskTimerEnabled(), (std::vector<bool>{true}));
}

// A controller's button sends a value when it goes down and a zero when it comes up:
// the release is no second press. Each word of the table that acts on a press, driven
// from a show of its own: a press and its release do what one press does, a press sent
// as 1.0, 1 or True does what a bare press does, and a release alone does nothing.
class OSCButtons : public OSCCommands {
protected:
    // A new show and new targets: Program A, Preview B, a scene of C, two DSK timer
    // flags, two tracks; every change the mixer publishes is noted as it comes.
    void freshShow() {
        // Destroying the old mixer also ends the connections made to it below, so changes are not
        // noted twice in later shows.
        makeMixer();
        byName.clear();
        addPlainInputs(4);
        // C is on Program just long enough to be recorded into the scene. With A on Program
        // afterwards, recalling the scene is a visible change.
        mixer->setProgramInputID(id("C"));
        mixer->recordCurrentOutput(mixer->addScene(QStringLiteral("C")));
        mixer->setProgramInputID(id("A"));
        mixer->setPreviewInputID(id("B"));
        mixer->setDskTimerEnabled({false, false});
        // New fakes have empty logs, so two shows can be compared entry by entry. The receiver
        // must then be given the new ones, or it would go on with those of the last show.
        timer = std::make_shared<FakeTimer>();
        recorder = std::make_shared<FakeRecorder>();
        focus = std::make_shared<FakeFocus>();
        music = std::make_shared<FakeMusic>();
        music->list = {{QUuid::createUuid(), "Intro"}, {QUuid::createUuid(), "Outro"}};
        stream = std::make_shared<FakeStream>();
        lowerThirds = std::make_shared<FakeLowerThirds>();
        receiver.configure(mixer.get(), timer, recorder, focus, music, stream, lowerThirds);
        scheduler.runPending();
        // Clears the notes of the previous show. The signals are connected after the set-up has
        // run, so its own changes are not noted.
        mixerChanges.clear();
        const auto note = [this](const char* what) {
            // Makes one slot per signal that writes down the signal's name and the whole mixer
            // state at that moment. Thus the order of changes is compared too, not just where they
            // end.
            return [this, what] { mixerChanges << QStringLiteral("%1: %2").arg(what, showState()); };
        };
        MixerState* m = mixer.get();
        QObject::connect(m, &MixerState::programInputIDChanged, m, note("program"));
        QObject::connect(m, &MixerState::previewInputIDChanged, m, note("preview"));
        QObject::connect(m, &MixerState::dskInputIDsChanged, m, note("dsk"));
        QObject::connect(m, &MixerState::pipMixEnabledChanged, m, note("pip mix"));
        QObject::connect(m, &MixerState::pipMixArmedIndexChanged, m, note("pip mix armed"));
        QObject::connect(m, &MixerState::pictureInPicturesChanged, m, note("pips"));
        QObject::connect(m, &MixerState::dskTimerEnabledChanged, m, note("dsk timers"));
        QObject::connect(m, &MixerState::activeSceneIDChanged, m, note("scene"));
        QObject::connect(m, &MixerState::transitionStartTimeChanged, m, note("transition"));
    }
    // Gives the mixer state as text that is equal for equal shows. Ids are created anew for each
    // show, so inputs appear as labels and the scene only as 0 or 1 for whether one is active. A
    // show with A on Program and B in Preview begins "P=A V=B".
    QString showState() const {
        QString pips;
        for (const auto& slot : mixer->pictureInPictures()) pips += slot.isEnabled ? '1' : '0';
        QString dsk;
        for (const auto& input : mixer->dskInputIDs()) dsk += label(input);
        QString timers;
        for (const bool on : mixer->dskTimerEnabled()) timers += on ? '1' : '0';
        const auto armed = mixer->pipMixArmedIndex();
        return QStringLiteral("P=%1 V=%2 dsk=%3 mix=%4 armed=%5 pips=%6 timers=%7 scene=%8")
            .arg(program(), preview(), dsk, QString::number(mixer->pipMixEnabled()),
                 armed ? QString::number(*armed) : QStringLiteral("-"), pips, timers,
                 QString::number(mixer->activeSceneID().has_value()));
    }
    // Everything the commands did, in order per target.
    QStringList happened() const {
        // The mixer's notes come first and then one line per target. The order of calls between
        // different targets is not recorded.
        QStringList out = mixerChanges;
        out << "record: " + recorder->calls.join(',') << QStringLiteral("record program: %1").arg(recorder->recordProgram)
            << "timer: " + timer->calls.join(',') << "music: " + music->calls.join(',')
            << "focus: " + focus->calls.join(',') << "stream: " + stream->calls.join(',')
            << "lower thirds: " + lowerThirds->calls.join(',');
        return out;
    }
    // What a show does with `datagrams`, 80 ms apart (a finger on a touch screen), once
    // every fade has ended.
    QStringList drive(const std::vector<QByteArray>& datagrams) {
        // Starting from a new show makes results comparable across calls. No times are written
        // down, so a press with its release matches a lone press although it runs 80 ms longer. An
        // empty list shows what happens with no command at all. Afterwards the fixture's fakes are
        // those of this show, so a test can also read their logs directly.
        freshShow();
        for (const QByteArray& d : datagrams) {
            receiver.handle(d);
            scheduler.advance(0.08);
        }
        scheduler.advance(5);
        return happened();
    }

    QStringList mixerChanges;
};

TEST_F(OSCButtons, AReleaseIsNoSecondPress) {
    // Numbers are chosen to have an effect in the show that freshShow builds: play/4 takes D while
    // A is on Program, and musicplaysingle/2 is the second of two tracks.
    const QStringList actingOnAPress = {
        "/kalmo/play/4",       "/kalmo/preview/3",        "/kalmo/dsk1/4",         "/kalmo/dsk2/3",
        "/kalmo/cut",          "/kalmo/fade",             "/kalmo/record",         "/kalmo/scene/1",
        "/kalmo/pipmix/2",     "/kalmo/pipmixtoggle",     "/kalmo/piptoggle/1",    "/kalmo/startmusic",
        "/kalmo/musicstop",    "/kalmo/musicplaysingle/2", "/kalmo/timerstart",    "/kalmo/timerstop",
        "/kalmo/timerpreset/3", "/kalmo/timerdsk1",       "/kalmo/timerdsk2",      "/kalmo/timerfullscreen",
        "/kalmo/timerpip",     "/kalmo/ptzfocusnearstop", "/kalmo/ptzfocusfarstop", "/kalmo/ptzfocusauto",
        "/kalmo/ptzfocusmanual", "/kalmo/streamstart",    "/kalmo/streamstop",     "/kalmo/recordprogramtoggle",
        "/kalmo/lowerthirdplay/2", "/kalmo/lowerthirdstop/1",
    };
    // With the fader, the focus starts and the three queries, that is every word.
    QSet<QString> words;
    // Splitting at slashes puts an empty part first, so part 2 of /kalmo/play/4 is "play". The set
    // merges duplicates.
    for (const QString& a : actingOnAPress) words << a.section('/', 2, 2);
    // 30 words here, the fader, two focus starts and three queries make 36. The total is a plain
    // number, so a new command word means changing it along with the list.
    ASSERT_EQ(words.size() + 1 + 2 + 3, 36);
    for (const QString& w : words) EXPECT_TRUE(OSCReceiver::isCommandAddress("/kalmo/" + w)) << w.toStdString();

    // Where the address already has a number, the value cannot be mistaken for a position:
    // /kalmo/play/4 with argument 1 is a press of button 4, not a take of input 1.
    const std::vector<std::pair<const char*, std::function<QByteArray(const QString&)>>> presses = {
        {"1.0", [](const QString& a) { return withFloat(a, 1.0f); }},
        {"int 1", [](const QString& a) { return withInt(a, 1); }},
        {"True", [](const QString& a) { return withTag(a, 'T'); }},
        {"double 1.0", [](const QString& a) { return withDouble(a, 1.0); }},
        {"int64 1", [](const QString& a) { return withInt64(a, 1); }},
    };
    // Negative zero equals zero as a number but has its sign bit set, so a test for all-zero bytes
    // would miss it.
    const std::vector<std::pair<const char*, std::function<QByteArray(const QString&)>>> releases = {
        {"0.0", [](const QString& a) { return withFloat(a, 0.0f); }},
        {"-0.0", [](const QString& a) { return withFloat(a, -0.0f); }},
        {"int 0", [](const QString& a) { return withInt(a, 0); }},
        {"False", [](const QString& a) { return withTag(a, 'F'); }},
        {"double 0.0", [](const QString& a) { return withDouble(a, 0.0); }},
        {"double -0.0", [](const QString& a) { return withDouble(a, -0.0); }},
        {"int64 0", [](const QString& a) { return withInt64(a, 0); }},
    };
    for (const QString& address : actingOnAPress) {
        SCOPED_TRACE(address.toStdString());
        const QStringList untouched = drive({});
        const QStringList onePress = drive({bare(address)});
        // Without this the comparisons below would prove nothing, because a command that never
        // acts behaves alike for press and release.
        ASSERT_NE(onePress, untouched) << "a bare press acts";
        // Toggles show the difference best: for record the log must read "start", where a release
        // taken as a second press would make it "start,stop".
        EXPECT_EQ(drive({withFloat(address, 1.0f), withFloat(address, 0.0f)}), onePress) << "pressed and released";
        for (const auto& [what, press] : presses) EXPECT_EQ(drive({press(address)}), onePress) << what;
        for (const auto& [what, release] : releases) {
            EXPECT_EQ(drive({release(address)}), untouched) << what << " alone";
            EXPECT_EQ(drive({bare(address), release(address)}), onePress) << "a bare press, then " << what;
        }
    }
}

TEST_F(OSCButtons, ReleasingAFocusButtonStopsTheFocus) {
    // These two words are the exception to the rule above: a zero is not ignored but ends the
    // movement, so that the focus runs only while the button is held.
    for (const auto& [address, start] : {std::pair{"/kalmo/ptzfocusnearstart", "near"}, std::pair{"/kalmo/ptzfocusfarstart", "far"}}) {
        drive({withFloat(address, 1.0f), withFloat(address, 0.0f)});
        EXPECT_EQ(focus->calls, (QStringList{start, "stop"})) << address;
        drive({withInt(address, 1), withTag(address, 'F')});
        EXPECT_EQ(focus->calls, (QStringList{start, "stop"})) << address;
        // A bare message carries no value and so counts as a press; the focus runs on until
        // something else stops it.
        drive({bare(address)});
        EXPECT_EQ(focus->calls, (QStringList{start})) << address << ": a start alone, as before";
        // The receiver does not remember whether a press came before, so a lone zero still sends a
        // stop.
        drive({withFloat(address, 0.0f)});
        EXPECT_EQ(focus->calls, (QStringList{"stop"})) << address << ": a release alone";
    }
}

TEST_F(OSCButtons, TheFadersZeroIsItsPositionAndAnIndexInTheArgumentIsUnchanged) {
    freshShow();
    receiver.handle(withFloat("/kalmo/fader", 0.5f));
    ASSERT_TRUE(mixer->manualTransitionProgress().has_value());
    // A zero here must not be dropped as a button release, or the T-bar could never be brought
    // back to its start.
    receiver.handle(withFloat("/kalmo/fader", 0.0f));
    EXPECT_FALSE(mixer->manualTransitionProgress().has_value()) << "back at the bottom, the move is dropped";
    EXPECT_EQ(program(), "A");
    // Without a number in the address the argument is the position. Positions start at 1, so 0
    // takes nothing, and 3 below takes C.
    receiver.handle(withInt("/kalmo/play", 0));
    EXPECT_EQ(program(), "A");
    receiver.handle(withInt("/kalmo/play", 3));
    EXPECT_EQ(program(), "C");
}

TEST_F(OSCCommands, GoneTargetsAreSkipped) {
    // Drops the fixture's pointers while the receiver stays configured; the commands that follow
    // must pass without a crash.
    recorder.reset();
    stream.reset();
    receiver.handle(bare("/kalmo/record"));
    receiver.handle(bare("/kalmo/streamstart"));
    // The receiver was given only a plain pointer to the mixer, so it has to notice by itself that
    // the mixer is gone.
    mixer.reset();
    receiver.handle(bare("/kalmo/cut"));
    EXPECT_TRUE(receiver.stateMessages().empty()) << "no mixer: no state at all";
}

TEST_F(OSCCommands, StateMessagesInOrder) {
    receiver.handle(bare("/kalmo/preview/2"));
    receiver.handle(bare("/kalmo/cut"));
    receiver.handle(bare("/kalmo/dsk1/4"));
    receiver.handle(bare("/kalmo/piptoggle/3"));
    stream->set(StreamStatus{StreamStatus::State::error, "secret-free text"});
    recorder->recording = true;
    const auto messages = receiver.stateMessages();
    // Eleven fixed messages and one for each of five picture slots make 16, the count the feedback
    // tests expect from a broadcast. Inputs are sent as positions from 1 with 0 for none: the cut
    // put B on Program as 2 and, with nothing on Program before, left Preview at 0. Of the stream
    // error only the number 3 is sent, not its text.
    std::vector<OSCReceiver::StateMessage> expected = {
        {"/kalmo/state/program", 2},      {"/kalmo/state/preview", 0},
        {"/kalmo/state/dsk1", 4},         {"/kalmo/state/dsk2", 0},
        {"/kalmo/state/pipmixarmed", 0},  {"/kalmo/state/pipmixenabled", 0},
        {"/kalmo/state/recording", 1},    {"/kalmo/state/recordprogram", 1},
        {"/kalmo/state/timerrunning", 0}, {"/kalmo/state/musicplaying", 0},
        {"/kalmo/state/streamstatus", 3}, {"/kalmo/state/pip/1", 0},
        {"/kalmo/state/pip/2", 0},        {"/kalmo/state/pip/3", 1},
        {"/kalmo/state/pip/4", 0},        {"/kalmo/state/pip/5", 0},
    };
    EXPECT_EQ(messages, expected);
    // A Program id that no input of the strip has is sent as 0.
    mixer->setProgramInputID(QUuid::createUuid());
    EXPECT_EQ(receiver.stateMessages()[0].second, 0);
}

namespace {
// Runs the Qt event loop until the condition holds or five seconds are over. The condition is
// called many times, so callers also use it to run the scheduler and read their sockets while they
// wait.
bool waitFor(const std::function<bool()>& done) {
    QDeadlineTimer deadline(5000);
    while (!done() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Asks once more, so a condition that came true during the last round still counts when the
    // time is up.
    return done();
}
} // namespace

// The same receiver listening on a real UDP port, with controllers on sockets of their own as
// peers.
class OSCFeedback : public OSCCommands {
protected:
    void SetUp() override {
        // Sockets need the application object for their events, so it has to exist before the
        // receiver starts.
        app();
        QUdpSocket probe;
        // Binding to port 0 lets the system choose a free port. The probe is closed before the
        // start, because the receiver binds that same port.
        probe.bind(QHostAddress::LocalHost, 0);
        receiver.setPort(probe.localPort());
        probe.close();
        receiver.start();
        ASSERT_TRUE(receiver.isListening());
        // One track, so that a greeting ends with a count and a single name.
        music->list = {{QUuid::createUuid(), "Intro"}};
    }
    // Makes a controller known to the receiver and waits until its greeting has been read. The
    // controller must be new, since the wait is for the list of peers to grow by one. Its greeting
    // is left in received, so tests that look at later traffic clear that first.
    void join(Controller& p) {
        const std::size_t before = receiver.peers().size();
        p.say(bare("/kalmo/timerstop"), receiver.port());  // any valid command makes a peer
        ASSERT_TRUE(waitFor([&] { return receiver.peers().size() == before + 1; }));
        // The greeting waits in the scheduler. It has to go out before settle sends its marker,
        // which then arrives behind it.
        scheduler.runPending();
        settle(receiver, {&p});
    }
};

TEST_F(OSCFeedback, ANewPeerIsGreetedWithPresetsStateAndTracksInThatOrder) {
    Controller a;
    join(a);
    std::vector<QString> expected;
    // Eight presets, the 16 state messages, the track count and one name: 26 messages in a fixed
    // order.
    for (int i = 1; i <= 8; ++i) expected.push_back(QStringLiteral("/kalmo/timerpresetminutes/%1").arg(i));
    for (const auto& [address, value] : receiver.stateMessages()) expected.push_back(address);
    expected.push_back("/kalmo/musictrackcount");
    expected.push_back("/kalmo/musictrackname/1");
    EXPECT_EQ(a.addresses(), expected);

    a.received.clear();
    a.say(bare("/kalmo/timerstop"), receiver.port());
    settle({&a});  // what might come (and should not), for a while
    // The datagram has arrived during the wait above, so a second greeting, if one were scheduled,
    // would be sent now and then be caught by the marker.
    scheduler.runPending();
    settle(receiver, {&a});
    EXPECT_TRUE(a.received.empty()) << "a known peer is not greeted again";
}

TEST_F(OSCFeedback, ACutGivesEveryPeerExactlyOneBroadcast) {
    Controller a, b;
    join(a);
    join(b);
    a.received.clear();
    b.received.clear();
    // Two commands change the state before the scheduler runs, so both fall into one broadcast.
    // Sending per change would give each peer more than 16 messages.
    receiver.handle(bare("/kalmo/preview/3"));
    receiver.handle(bare("/kalmo/cut"));
    scheduler.runPending();
    settle(receiver, {&a, &b});
    for (Controller* p : {&a, &b}) {
        EXPECT_EQ(p->received.size(), 16u) << "one broadcast of the whole state";
    }
    // Toggling a DSK timer flag is not observed state: no broadcast.
    a.received.clear();
    receiver.handle(bare("/kalmo/timerdsk1"));
    scheduler.runPending();
    // The marker leaves after anything the receiver has sent, so an empty list once it has come
    // means that nothing was sent, not that it is late.
    settle(receiver, {&a});
    EXPECT_TRUE(a.received.empty());
}

TEST_F(OSCFeedback, RemovingAnInputSendsTheNewNumbers) {
    Controller a;
    join(a);
    receiver.handle(bare("/kalmo/preview/3"));
    receiver.handle(bare("/kalmo/cut"));
    scheduler.runPending();
    settle(receiver, {&a});
    a.received.clear();
    mixer->removeInput(id("A"));  // C moves from position 3 to 2
    // The cut was broadcast a moment ago, so the next broadcast is due only after the minimum
    // interval; runPending alone would be too early for it.
    scheduler.advance(OSCReceiver::minimumBroadcastInterval);  // broadcasts keep their spacing
    settle(receiver, {&a});
    ASSERT_EQ(a.received.size(), 16u) << "a removal is a state change for controllers";
    EXPECT_EQ(receiver.stateMessages()[0], (OSCReceiver::StateMessage{"/kalmo/state/program", 2}));
}

TEST_F(OSCFeedback, TheOscsendToolDrivesTheMixer) {
    const QString oscsend = QStandardPaths::findExecutable("oscsend");
    if (oscsend.isEmpty()) GTEST_SKIP() << "oscsend (liblo-tools) is not installed";
    // Returns once the tool has exited. Its datagram then waits in the receiver's socket until the
    // event loop runs in waitFor.
    QProcess::execute(oscsend, {"127.0.0.1", QString::number(receiver.port()), "/kalmo/preview", "i", "2"});
    // Preview is confirmed first, so the cut that follows is certain to find B there.
    ASSERT_TRUE(waitFor([&] { return preview() == "B"; }));
    QProcess::execute(oscsend, {"127.0.0.1", QString::number(receiver.port()), "/kalmo/cut"});
    ASSERT_TRUE(waitFor([&] { return program() == "B"; }));
}

TEST_F(OSCFeedback, AQueryIsAnsweredToTheAskerAloneAndTrackChangesReachEveryPeer) {
    Controller a, b;
    join(a);
    join(b);
    a.received.clear();
    b.received.clear();
    b.say(bare("/kalmo/querystate"), receiver.port());
    ASSERT_TRUE(waitFor([&] {
        // The answer is sent from the scheduler, so it has to be run inside the wait, after the
        // event loop has brought the query in.
        scheduler.runPending();
        b.drain();
        return b.received.size() >= 16;
    }));
    // An answer to this query begins with the state itself, where a greeting would begin with the
    // presets.
    EXPECT_EQ(b.received.front().first, "/kalmo/state/program");
    settle(receiver, {&a});
    EXPECT_TRUE(a.received.empty()) << "the peer that did not ask hears nothing";

    a.received.clear();
    music->list.push_back({QUuid::createUuid(), "Encore"});
    // Changing the fake's list tells nobody, so the change is announced by hand. The new list then
    // goes out without a turn of the scheduler.
    music->trackChanges.notify();
    settle(receiver, {&a});
    EXPECT_EQ(a.addresses(), (std::vector<QString>{"/kalmo/musictrackcount", "/kalmo/musictrackname/1",
                                                 "/kalmo/musictrackname/2"}));
}

TEST_F(OSCFeedback, AButtonPressedAndReleasedOverTheNetworkActsOnceAndAQueryWithAZeroIsAnswered) {
    mixer->setProgramInputID(id("A"));
    mixer->setPreviewInputID(id("B"));
    Controller a;
    join(a);
    // Through the listener's turns: the release waits its turn with the press.
    a.say(withFloat("/kalmo/cut", 1.0f), receiver.port());
    a.say(withFloat("/kalmo/cut", 0.0f), receiver.port());
    // The third message marks the end of the first two: they are handled in order, so once C is in
    // Preview both cuts have been dealt with. If the release had cut as well, A would be back on
    // Program.
    a.say(bare("/kalmo/preview/3"), receiver.port());
    ASSERT_TRUE(waitFor([&] {
        scheduler.runPending();
        return preview() == "C";
    }));
    EXPECT_EQ(program(), "B") << "one cut";

    a.received.clear();
    // A query is no button: a value of zero must not make the receiver ignore it.
    a.say(withFloat("/kalmo/querystate", 0.0f), receiver.port());
    ASSERT_TRUE(waitFor([&] {
        scheduler.runPending();
        a.drain();
        return a.count("/kalmo/state/program") > 0;
    }));
    // B is on Program, and its position 2 arrives as the number 2.0.
    EXPECT_EQ(a.last("/kalmo/state/program"), 2.0);

    // The same from liblo's own sender, a release as a float and as False.
    const QString oscsend = QStandardPaths::findExecutable("oscsend");
    // The checks above have run by now; without the tool only the rest is left out.
    if (oscsend.isEmpty()) GTEST_SKIP() << "oscsend (liblo-tools) is not installed";
    const QString port = QString::number(receiver.port());
    QProcess::execute(oscsend, {"127.0.0.1", port, "/kalmo/cut", "f", "1.0"});
    QProcess::execute(oscsend, {"127.0.0.1", port, "/kalmo/cut", "f", "0.0"});
    // The tag F takes no value on the command line, as False has no bytes of its own.
    QProcess::execute(oscsend, {"127.0.0.1", port, "/kalmo/cut", "F"});
    QProcess::execute(oscsend, {"127.0.0.1", port, "/kalmo/cut", "d", "0.0"});
    QProcess::execute(oscsend, {"127.0.0.1", port, "/kalmo/cut", "h", "0"});
    // Comes last for the same reason as before: when D is in Preview, the press and the four
    // releases have been handled.
    QProcess::execute(oscsend, {"127.0.0.1", port, "/kalmo/preview", "i", "4"});
    ASSERT_TRUE(waitFor([&] {
        scheduler.runPending();
        return preview() == "D";
    }));
    // The press put C on Program and moved B to Preview.
    EXPECT_EQ(program(), "C") << "one cut from B";
    // A press as a double or an int64 acts; their zeros do not.
    QProcess::execute(oscsend, {"127.0.0.1", port, "/kalmo/cut", "d", "1.0"});
    QProcess::execute(oscsend, {"127.0.0.1", port, "/kalmo/cut", "d", "0.0"});
    QProcess::execute(oscsend, {"127.0.0.1", port, "/kalmo/cut", "h", "1"});
    QProcess::execute(oscsend, {"127.0.0.1", port, "/kalmo/cut", "h", "0"});
    QProcess::execute(oscsend, {"127.0.0.1", port, "/kalmo/preview", "i", "1"});
    ASSERT_TRUE(waitFor([&] {
        scheduler.runPending();
        return preview() == "A";
    }));
    // A cut swaps Program and Preview. From C with D in Preview, the double puts D on Program and
    // C in Preview, and the int64 swaps them back.
    EXPECT_EQ(program(), "C") << "two cuts: D, then C again";
}
