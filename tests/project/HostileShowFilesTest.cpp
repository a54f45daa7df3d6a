// Show files made to crash, freeze or exhaust the console: each is refused or read
// safely, none crashes, and a refused one changes nothing.
#include "ProjectTestSupport.h"

#include "project/BoundedJsonReader.h"
#include "project/ProjectError.h"
#include "project/ProjectLimits.h"

#include <gtest/gtest.h>
#include <QFile>
#include <chrono>
#include <functional>
#include <thread>

using namespace kalmo;
using namespace kalmo::test;

namespace {

// The space is reserved up front, so a million pieces are appended without the array growing again
// and again.
QByteArray repeated(const char* piece, std::size_t times) {
    QByteArray out;
    const QByteArray p(piece);
    out.reserve(static_cast<qsizetype>(p.size() * times));
    for (std::size_t i = 0; i < times; ++i) out += p;
    return out;
}

// nested(3) is [[[]]]: the innermost array is empty, so the depth is exactly the number of
// brackets opened.
QByteArray nested(std::size_t depth) { return repeated("[", depth) + repeated("]", depth); }

// An object of `count` members named k0, k1, ...
QByteArray wideObject(std::size_t count) {
    // A count of 2 gives {"k0":0,"k1":1}. Each value equals the number in its name, so a test can
    // tell which member it got.
    QByteArray out("{");
    for (std::size_t i = 0; i < count; ++i) {
        if (i) out += ',';
        out += "\"k" + QByteArray::number(qulonglong(i)) + "\":" + QByteArray::number(qulonglong(i));
    }
    return out + "}";
}

// The error of reading `text` within `limits`; empty when it reads.
std::string readError(const QByteArray& text, const BoundedJsonReader::Limits& limits) {
    // Only DecodeError is turned into text. Anything else the reader might throw goes through and
    // fails the test, so callers also learn that the error has the right type.
    try {
        (void)BoundedJsonReader::read(text.constData(), text.constData() + text.size(), limits);
        return {};
    } catch (const DecodeError& e) {
        return e.what();
    }
}

// The default limits, 64 levels and 1000 values, suit small texts; a larger one has to bring its
// own.
Json read(const QByteArray& text, const BoundedJsonReader::Limits& limits = {64, 1000}) {
    return BoundedJsonReader::read(text.constData(), text.constData() + text.size(), limits);
}

// The smallest show file, with `extra` members put in front of the required ones.
QByteArray showFile(const QByteArray& extra = {}) {
    // `extra` must end with a comma of its own. As it stands before the required members, a member
    // of the same name in it is overridden by the required one.
    return "{" + extra + R"("version":1,"defaultFadeDuration":2.0,"inputs":[],"outputRouting":{},
        "screenAssignments":{},"aspectModes":{},"mutedKeys":[],"midiInputBindings":{},"midiActionBindings":{}})";
}

// Shows which callback ran: a finished recall sets `completed`, a refused one sets `failure`, and
// one still under way has set neither.
struct RecallOutcome {
    bool completed = false;
    std::optional<QString> failure;
};

// Recalls the show file `text` as the console does, to the end.
RecallOutcome recallInTurns(ProjectRig& r, const QByteArray& text) {
    // The name is fixed, so a test can afterwards load the same text again from Hostile.json, and
    // each call overwrites the one before.
    r.writeFile(QStringLiteral("Hostile.json"), text);
    RecallOutcome out;
    // Both callbacks write into the local `out`, which is why the turns are run until loading has
    // ended before it is returned.
    r.project->loadInTurns(
        r.path(QStringLiteral("Hostile.json")), [&] { out.completed = true; },
        [&](const QString& failure) { out.failure = failure; });
    EXPECT_TRUE(runTurnsUntil(r, [&] { return !r.project->isLoading(); }));
    return out;
}

// A still input whose picture file is at `path`.
QByteArray stillRecord(int n, const QString& path) {
    // The number is padded to the 12 digits of a key's last group, so 1 becomes 000000000001. The
    // path is filled in last, because a later arg() would replace a marker such as %1 inside it.
    // It goes in unescaped, so it must hold no quote or backslash.
    return QStringLiteral(R"({"key":"A0000000-0000-0000-0000-%1","kind":"stillImage","name":"Still %2",)"
                          R"("mediaAbsolutePath":"%3"})")
        .arg(n, 12, 10, QLatin1Char('0'))
        .arg(n)
        .arg(path)
        .toUtf8();
}

QByteArray showWithStills(const QStringList& paths) {
    QByteArray records;
    for (int i = 0; i < paths.size(); ++i) records += (i ? "," : "") + stillRecord(i + 1, paths[i]);
    QByteArray file = showFile();
    // Depends on showFile() writing the empty list exactly like this; with other spacing nothing
    // would be replaced and the show would have no stills.
    file.replace("\"inputs\":[]", "\"inputs\":[" + records + "]");
    return file;
}

} // namespace

TEST(BoundedJsonReader, RefusesWhatIsBeyondItsLimitsAndReadsTheRest) {
    struct Case {
        const char* what;
        QByteArray text;
        const char* errorMentions;  // null: reads
    };
    // The containers count as values too. An array of 999 zeros makes 1000 and reads, one of 1000
    // zeros makes 1001 and does not, and wideObject(1000) is over the limit in the same way.
    // Integers too long for 64 bits are read as doubles, while 1e400 exceeds even a double and is
    // refused.
    const BoundedJsonReader::Limits limits{64, 1000};
    const Case cases[] = {
        {"a value nested 70,000 deep before another member",
         "{\"a\":" + nested(70000) + ",\"b\":1}", "nested"},
        {"a million nested arrays", nested(1000000), "nested"},
        {"a million nested objects", repeated("{\"a\":", 1000000) + "1" + repeated("}", 1000000), "nested"},
        {"nesting at the limit", nested(64), nullptr},
        {"one level beyond it", nested(65), "nested"},
        {"values up to the limit", "[" + repeated("0,", 998) + "0]", nullptr},
        {"one value beyond it", "[" + repeated("0,", 999) + "0]", "values"},
        {"members beyond it", wideObject(1000), "values"},
        {"a number beyond a double", "[1e400]", "number"},
        {"a negative one", "[-1e400]", "number"},
        {"an integer beyond 64 bits", "[123456789012345678901234567890]", nullptr},
        {"a number of 100,000 digits", "[" + repeated("7", 100000) + ".5]", "number"},
        {"a member named twice", R"({"a":1,"a":2})", nullptr},
        {"something after the document", "{} {}", "parse error"},
        {"not JSON at all", "not json", "parse error"},
        {"an empty file", "", "parse error"},
        {"an unterminated text", "[\"abc", "parse error"},
    };
    for (const Case& c : cases) {
        const std::string error = readError(c.text, limits);
        // The expected text is only a fragment, so the wording around it may change, but a refusal
        // for some other reason still fails.
        if (!c.errorMentions)
            EXPECT_EQ(error, "") << c.what;
        else
            EXPECT_NE(error.find(c.errorMentions), std::string::npos) << c.what << ": " << error;
    }
}

TEST(BoundedJsonReader, KeepsTheLastOfAMemberNamedTwiceAndTheOrderOfTheRest) {
    const Json small = read(R"({"a":1,"b":2,"a":3})");
    ASSERT_EQ(small.size(), 2u);
    EXPECT_EQ(small.at("a"), 3);
    EXPECT_EQ(small.at("b"), 2);

    // A large object finds its twice-named members the same way.
    QByteArray text = wideObject(40);
    // The quotes keep k30 to k39 out of the match. The first k3 now holds an object with an array
    // inside, so the later k3 has to replace a whole container and not just a plain value.
    text.replace("\"k3\":3", "\"k3\":{\"deep\":[1]}");
    // Takes off the closing brace so that two more members can follow; the text appended next
    // closes the object again.
    text.chop(1);
    text += ",\"k3\":\"last\",\"k39\":-1}";
    const Json wide = read(text);
    // 42 members were written, but k3 and k39 repeat earlier names, so 40 remain.
    ASSERT_EQ(wide.size(), 40u);
    EXPECT_EQ(wide.at("k3"), "last");
    EXPECT_EQ(wide.at("k39"), -1);
    EXPECT_EQ(wide.begin().key(), "k0") << "members stay in the order they were read";

    // The second number is 2^64 - 1, the largest unsigned 64-bit integer, and the third is the
    // lowest signed one. Both stay exact integers; only the first fits neither type.
    const Json big = read("[123456789012345678901234567890, 18446744073709551615, -9223372036854775808]");
    EXPECT_TRUE(big[0].is_number_float()) << "read as the nearest double";
    EXPECT_TRUE(big[1].is_number_unsigned());
    EXPECT_EQ(big[2].get<std::int64_t>(), std::numeric_limits<std::int64_t>::min());
}

TEST(BoundedJsonReader, ReadsAWideObjectInTimeLinearInItsSize) {
    // A hundred thousand members: quadratic reading would take the better part of a minute.
    const Json wide = read(wideObject(100000), {64, 1'000'000});
    EXPECT_EQ(wide.size(), 100000u);
    EXPECT_EQ(wide.at("k99999"), 99999);
}

TEST(HostileShowFiles, EachIsRefusedOrRecalledWithoutHarm) {
    struct Case {
        const char* what;
        QByteArray text;
        bool refused;
        std::function<void(ProjectRig&)> check;
    };
    const auto none = [](ProjectRig&) {};
    // The junk stands in front of the show's own members, so the reader meets it first. Taking the
    // braces off wideObject() leaves bare members that can be spliced in. The fade given as text
    // is overridden by the 2.0 that follows before its type matters, so that file reads.
    const Case cases[] = {
        {"a member nested 70,000 deep before the show", showFile("\"junk\":" + nested(70000) + ","), true, none},
        {"a million nested values", nested(1000000), true, none},
        {"more values than any show holds",
         showFile("\"junk\":[" + repeated("0,", projectlimits::maxValues) + "0],"), true, none},
        {"a hundred thousand unknown members", showFile(wideObject(100000).mid(1).chopped(1) + ","), false,
         [](ProjectRig& r) { EXPECT_EQ(r.mixer.defaultFadeDuration(), 2.0); }},
        {"a member named twice: the last counts", showFile("\"defaultFadeDuration\":\"no\","), false,
         [](ProjectRig& r) { EXPECT_EQ(r.mixer.defaultFadeDuration(), 2.0); }},
        {"the version beyond 64 bits", showFile().replace("\"version\":1", "\"version\":99999999999999999999"), true,
         none},
        {"the fade beyond a double", showFile().replace("2.0", "1e999"), true, none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a rig of its own, so what one recall leaves behind cannot hide what the
        // next one does.
        ProjectRig r;
        r.add(StillImageInput::colorCard(QStringLiteral("Keep"), Qt::red));
        // 5.0 differs from the 2.0 in the files, so a refused recall that had already applied part
        // of the show would be seen here.
        r.mixer.setDefaultFadeDuration(5.0);
        const RecallOutcome out = recallInTurns(r, c.text);
        EXPECT_EQ(out.completed, !c.refused);
        if (c.refused) {
            EXPECT_EQ(out.failure, ProjectError::descriptionOf(ProjectError::Kind::decodeFailed));
            EXPECT_EQ(r.names(), QStringList{"Keep"}) << "the show is left as it was";
            EXPECT_EQ(r.mixer.defaultFadeDuration(), 5.0);
            // The direct load reads the file recallInTurns() left behind. It reports by throwing
            // and not through a callback, and it too must leave the inputs alone.
            EXPECT_THROW(r.project->load(r.path(QStringLiteral("Hostile.json"))), ProjectError);
            EXPECT_EQ(r.names(), QStringList{"Keep"});
        } else {
            EXPECT_FALSE(out.failure) << out.failure->toStdString();
            // The recalled show has no inputs, so "Keep" must be gone: a recall replaces what was
            // there and does not add to it.
            EXPECT_TRUE(r.names().isEmpty());
            c.check(r);
        }
    }
}

TEST(HostileShowFiles, ReadingAndDecodingRunOffTheMainThread) {
    ProjectRig r;
    r.add(StillImageInput::colorCard(QStringLiteral("Keep"), Qt::red));
    r.writeFile(QStringLiteral("Broken.json"), "not a show");
    // The call only starts the recall: the file is read and decoded on a worker, and
    // what is wrong with it comes back in a later turn.
    RecallOutcome out;
    r.project->loadInTurns(r.path(QStringLiteral("Broken.json")), [&] { out.completed = true; },
                           [&](const QString& f) { out.failure = f; });
    // No turn has run since the call, so neither callback can have been called yet.
    EXPECT_TRUE(r.project->isLoading());
    EXPECT_TRUE(r.project->isRecallReading()) << "the show is as it was until the file is read";
    ASSERT_TRUE(runTurnsUntil(r, [&] { return !r.project->isLoading(); }));
    EXPECT_EQ(out.failure, ProjectError::descriptionOf(ProjectError::Kind::decodeFailed));
    EXPECT_FALSE(out.completed);
    EXPECT_EQ(r.names(), QStringList{"Keep"});

    // An unreadable file's reason reaches the operator the same way.
    out = {};
    // The completion callback is left empty, since a file that is not there cannot complete.
    r.project->loadInTurns(r.path(QStringLiteral("Missing.json")), {}, [&](const QString& f) { out.failure = f; });
    ASSERT_TRUE(runTurnsUntil(r, [&] { return !r.project->isLoading(); }));
    ASSERT_TRUE(out.failure);
    // Unlike the fixed text for a file that cannot be decoded, this message names the file.
    EXPECT_TRUE(out.failure->contains(QStringLiteral("Missing.json"))) << out.failure->toStdString();
    EXPECT_EQ(r.names(), QStringList{"Keep"});
}

TEST(HostileShowFiles, OnePictureUnderManySpellingsIsDecodedOnceAndShared) {
    ProjectRig r;
    const QString picture = r.writePNG(QStringLiteral("pics/logo.png"));
    // The link has a different path altogether, so tidying dots and slashes is not enough to
    // recognise the picture; the link has to be followed.
    ASSERT_TRUE(QFile::link(picture, r.path(QStringLiteral("link.png"))));
    const QString dir = r.dir.path();
    const QStringList spellings{
        picture,
        dir + "/pics/./logo.png",
        dir + "/pics/../pics/logo.png",
        dir + "//pics//logo.png",
        dir + "/./pics/logo.png",
        r.path(QStringLiteral("link.png")),
        dir + "/pics/./../pics/./logo.png",
        dir + "/pics/logo.png",
    };
    // Room for the one picture only (8 x 6 pixels of 4 bytes), and for decoding it
    // beside its file's bytes; not for a second one.
    const qint64 frame = 8 * 6 * 4;
    // One frame is 192 bytes, so the budget is 480 bytes plus the file. Once the first frame is
    // held, 288 plus the file remain, less than the 384 plus the file reckoned for decoding
    // another. A spelling taken for a new picture would therefore not fit.
    r.project->setStillPictureBudget(2 * frame + QFileInfo(picture).size() + frame / 2);
    const RecallOutcome out = recallInTurns(r, showWithStills(spellings));
    ASSERT_TRUE(out.completed) << (out.failure ? out.failure->toStdString() : std::string());
    // Sharing applies to the picture only: each record still makes an input of its own.
    ASSERT_EQ(r.mixer.inputs().size(), std::size_t(spellings.size()));
    const FramePtr first = r.inputAt(0)->as<StillImageInput>()->madeFrame();
    ASSERT_TRUE(first);
    // Compares the pointers, so an equal picture decoded a second time would not pass.
    for (std::size_t i = 1; i < r.mixer.inputs().size(); ++i)
        EXPECT_EQ(r.inputAt(i)->as<StillImageInput>()->madeFrame(), first) << spellings[int(i)].toStdString();
}

TEST(HostileShowFiles, PicturesBeyondTheBudgetComeInMissingAndTheShowOpens) {
    ProjectRig r;
    r.add(StillImageInput::colorCard(QStringLiteral("Keep"), Qt::red));
    const QStringList pictures{r.writePNG(QStringLiteral("a.png")), r.writePNG(QStringLiteral("b.png"), Qt::green),
                               r.writePNG(QStringLiteral("c.png"), Qt::blue)};
    // One frame and the room to decode it (beside its file's bytes); not a second one.
    const qint64 frame = 8 * 6 * 4;
    qint64 file = 0;
    // The largest of the three files counts, so the budget is enough to decode whichever picture
    // comes first.
    for (const QString& p : pictures) file = std::max(file, QFileInfo(p).size());
    r.project->setStillPictureBudget(2 * frame + file + 10);
    const RecallOutcome out = recallInTurns(r, showWithStills(pictures));
    EXPECT_TRUE(out.completed);
    EXPECT_FALSE(out.failure);
    // The first record in the file gets the room. The others keep their places as missing inputs,
    // and the recall still counts as completed.
    EXPECT_EQ(r.kinds(), (QStringList{"stillImage", "missing", "missing"}));

    // The recall all at once does the same.
    r.project->load(r.path(QStringLiteral("Hostile.json")));
    // The same result a second time also shows that the pictures of the earlier recall do not use
    // up the budget of this one.
    EXPECT_EQ(r.kinds(), (QStringList{"stillImage", "missing", "missing"}));

    // Within the budget the same file is recalled whole.
    r.project->setStillPictureBudget(4 * frame + file);
    EXPECT_TRUE(recallInTurns(r, showWithStills(pictures)).completed);
    EXPECT_EQ(r.kinds(), (QStringList{"stillImage", "stillImage", "stillImage"}));
}
