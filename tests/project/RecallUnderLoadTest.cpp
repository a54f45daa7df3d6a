// Recalls that are large, that need more memory for pictures than they may take, or
// that wait on storage that does not answer: the show is put back a little at a time,
// the pictures past the budget come in missing, and a waiting recall locks nothing.
#include "FileLease.h"
#include "ProjectTestSupport.h"
#include "StalledStorage.h"

#include "project/ProjectError.h"
#include "sources/MissingSourceInput.h"

#include <QBuffer>
#include <gtest/gtest.h>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

using namespace kalmo;
using namespace kalmo::test;

namespace {

// Pads n with zeros to twelve decimal digits, so the result has the shape of a UUID: key(1) ends
// in 000000000001 and key(100001) in 000000100001. Different n give different keys.
QString key(int n) { return QStringLiteral("A0000000-0000-0000-0000-%1").arg(n, 12, 10, QLatin1Char('0')); }

SavedInput camera(int n) {
    SavedInput s;
    s.key = key(n);
    s.kind = QStringLiteral("captureDevice");
    s.name = QStringLiteral("Camera %1").arg(n);
    s.deviceUniqueID = QStringLiteral("usb-unplugged-%1").arg(n);
    return s;
}

// Only the absolute path is set, so a recall looks for the picture where the test wrote it and not
// in a media folder beside the show.
SavedInput still(int n, const QString& path) {
    SavedInput s;
    s.key = key(n);
    s.kind = QStringLiteral("stillImage");
    s.name = QStringLiteral("Still %1").arg(n);
    s.mediaAbsolutePath = path;
    return s;
}

// Lets the storage answer after `seconds` unless told first that it is no longer
// needed; says whether it had to.
class Watchdog {
public:
    // The thread starts at once and sleeps on done_ until stop() sets finished_ or the time is up.
    Watchdog(std::function<void()> release, double seconds)
        : thread_([this, release = std::move(release), seconds] {
              std::unique_lock lock(mutex_);
              // The condition is tested before the first sleep and after each wake, so a stop()
              // that came before the wait is not lost and a chance wake does not fire. False comes
              // back only when the time ran out with finished_ still unset.
              if (!done_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return finished_; })) {
                  fired_ = true;
                  // Runs with mutex_ held, so a stop() called meanwhile waits until the release
                  // has returned. The release must not call stop() itself, or it would lock the
                  // same mutex twice.
                  release();
              }
          }) {}
    // A std::thread destroyed while still joinable ends the process, so the thread is joined here
    // when the test leaves early.
    ~Watchdog() { stop(); }
    // True when the lease had to be let go for the test to go on.
    bool stop() {
        {
            std::lock_guard lock(mutex_);
            finished_ = true;
        }
        done_.notify_all();
        // After the first stop() the thread is no longer joinable, so a second call, such as the
        // destructor's, only gives the same answer again. The join also lets fired_ be read
        // without the lock, as its writer has ended.
        if (thread_.joinable()) thread_.join();
        return fired_;
    }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    bool fired_ = false;
    // Declared last because members are made in this order: the thread uses the mutex, the
    // condition and both flags from its first moment.
    std::thread thread_;
};

// A show file of one still, whose show file or picture waits on storage that does not
// answer until released.
class SlowShow {
public:
    // Makes exactly one of storage_ and lease_, which the other methods use to tell the two cases
    // apart. In both cases the show file is written before anything is made to wait.
    SlowShow(ProjectRig& r, bool onPicture) {
        QImage image(8, 6, QImage::Format_RGB32);
        image.fill(Qt::magenta);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "png");
        KalmoProjectFile f;
        if (onPicture) {
            storage_ = std::make_unique<StalledStorage>(std::map<QString, QByteArray>{{"slow.png", png}});
            f.inputs.push_back(still(1, storage_->path("slow.png")));
            r.writeFile("Slow.json", f.encodeCompact());
            // Stalled last, once the show naming the picture is written, and only if the storage
            // could be set up; ready() then tells the test whether to go on.
            if (storage_->available()) storage_->stall();
        } else {
            f.inputs.push_back(still(1, r.writePNG("art/slow.png")));
            r.writeFile("Slow.json", f.encodeCompact());
            // Taken after the writing, since opening the file to write it would run into the lease
            // as well.
            lease_ = std::make_unique<FileLease>(r.path("Slow.json"));
        }
    }
    bool ready() const { return storage_ ? storage_->available() : lease_->held(); }
    bool isWaitedOn() const { return storage_ ? storage_->isWaitedOn() : lease_->isWaitedFor(); }
    void release() {
        if (storage_) storage_->release();
        if (lease_) lease_->release();
    }

private:
    std::unique_ptr<StalledStorage> storage_;
    std::unique_ptr<FileLease> lease_;
};

// Filled in by a recall's two callbacks, which hold it by reference, so it has to outlive the
// recall. While both members are unset the recall has not reported an end.
struct RecallOutcome {
    bool completed = false;
    std::optional<QString> failure;
};

} // namespace

// Drives the recall one turn at a time and compares the mixer before and after each turn, so work
// done in bulk shows as a jump greater than one.
TEST(RecallUnderLoad, AHeavyShowIsPutBackOneEntryATurnWhateverItsRepeats) {
    ProjectRig r;
    constexpr int inputs = 64;
    KalmoProjectFile f;
    for (int i = 1; i <= inputs; ++i) f.inputs.push_back(camera(i));
    // The gains are optional in the file, so the table has to exist before the loop writes through
    // it.
    f.faderGains.emplace();
    for (int i = 1; i <= inputs; ++i) {
        (*f.faderGains)[key(i)] = 0.5;
        f.aspectModes[key(i)] = QStringLiteral("fill");
        f.mutedKeys.push_back(key(i));
    }
    // One slot is enough: its encoded text serves below as the pattern for all the copies.
    f.pictureInPictures = std::vector<SavedPIPConfig>(1);
    QByteArray text = f.encodeCompact();
    // What names nothing, a key named a hundred thousand times, and a long list of PIP
    // slots, written straight into the text.
    const int pip = text.indexOf("\"pictureInPictures\":[") + int(strlen("\"pictureInPictures\":["));
    // Cuts out the slot with its closing brace but without the bracket after it. With pip at 100
    // and "}]" found at 140, it takes 41 characters, 100 to 140.
    const QByteArray slot = text.mid(pip, text.indexOf("}]", pip) + 1 - pip);
    QByteArray mutedText, gainsText, modesText, slotsText;
    for (int i = 0; i < 100000; ++i) {
        mutedText += "\"" + key(inputs).toUtf8() + "\",";
        // The real keys run from 1 to 64, while these start at 100000 and the aspect modes' at
        // 200000, so neither can match an input or each other.
        gainsText += "\"" + key(100000 + i).toUtf8() + "\":0.25,";
        modesText += "\"" + key(200000 + i).toUtf8() + "\":\"crop\",";
        if (i < 20000) slotsText += slot + ",";
    }
    // Goes in directly after the opening bracket. Each added entry ends in a comma and the real
    // ones follow, so the text stays valid JSON and the 64 real entries come last in it.
    text.replace("\"mutedKeys\":[", "\"mutedKeys\":[" + mutedText);
    text.replace("\"faderGains\":{", "\"faderGains\":{" + gainsText);
    text.replace("\"aspectModes\":{", "\"aspectModes\":{" + modesText);
    text.replace("\"pictureInPictures\":[", "\"pictureInPictures\":[" + slotsText);
    r.writeFile("Heavy.json", text);

    // With no budget a turn does the least it can, which is what makes one entry a turn
    // measurable.
    r.project->setTurnBudget(0);
    RecallOutcome out;
    r.project->loadInTurns(r.path("Heavy.json"), [&] { out.completed = true; },
                           [&](const QString& failure) { out.failure = failure; });
    const auto muted = [&] {
        int n = 0;
        for (const InputRef& in : r.mixer.inputs()) n += in->base()->isMuted() ? 1 : 0;
        return n;
    };
    int turnsAfterInputs = 0;
    int mostMutes = 0;
    int mostGains = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (r.project->isLoading() && std::chrono::steady_clock::now() < deadline) {
        const int mutedBefore = muted();
        const std::size_t gainsBefore = r.mixer.faderGains().size();
        // Moves the clock by a single gap between turns, so the differences taken around it belong
        // to one turn.
        r.scheduler.advance(ProjectManager::turnGap);
        mostMutes = std::max(mostMutes, muted() - mutedBefore);
        mostGains = std::max(mostGains, int(r.mixer.faderGains().size() - gainsBefore));
        if (r.mixer.inputs().size() == std::size_t(inputs)) ++turnsAfterInputs;
        // The reading goes on outside the scheduler's clock, so real time has to pass for it to
        // finish.
        if (r.project->isRecallReading()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(out.completed) << (out.failure ? out.failure->toStdString() : "not in after 60 s");
    EXPECT_EQ(mostMutes, 1) << "one input's mute a turn";
    EXPECT_EQ(mostGains, 1) << "one input's fader gain a turn";
    // The limit is 256 turns for 64 inputs. One turn for each mute and each gain makes 128 and
    // leaves room for other steps, while a turn for each of the 100000 repeats would go far past
    // it.
    EXPECT_LT(turnsAfterInputs, 4 * inputs) << "the repeats and what names nothing take no turns";
    EXPECT_EQ(muted(), inputs);
    EXPECT_EQ(r.mixer.faderGains().size(), std::size_t(inputs));
    EXPECT_EQ(r.mixer.thumbnailAspectModes().size(), std::size_t(inputs));
    // The file lists 20001 slots, the 20000 copies and the one encoded.
    EXPECT_EQ(r.mixer.pictureInPictures().size(), 5u) << "the slots the mixer has";
}

TEST(RecallUnderLoad, StillsPastThePicturesBudgetComeInMissingSayingWhy) {
    struct Row {
        const char* what;
        QStringList pictures;  // 8 x 6 pixels, "big" 64 x 48
        qint64 budget;  // beyond the bytes of the largest file
        QStringList kinds;
    };
    // A picture takes its frame kept, and while it is decoded its file's bytes and the
    // decoded picture beside it.
    const qint64 frame = 8 * 6 * 4;
    // A frame is 192 bytes, and decoding takes two of them plus the file. With room for three
    // (576), the second still needs 192 kept and 384 to decode, which just fits; the third would
    // need 768. With 394, the first takes 384 and the second would need 576. Four frames make 768,
    // just enough for the third.
    const Row rows[] = {
        {"room for three frames: two kept, and room to decode one beside them", {"a", "b", "c"}, 3 * frame,
         {"stillImage", "stillImage", "missing"}},
        {"room for two frames: the second has no room to be decoded", {"a", "b", "c"}, 2 * frame + 10,
         {"stillImage", "missing", "missing"}},
        {"a large picture past the budget, a small one after it within", {"big", "a"}, 2 * frame + 10,
         {"missing", "stillImage"}},
        {"room for all", {"a", "b", "c"}, 4 * frame, {"stillImage", "stillImage", "stillImage"}},
    };
    for (const bool inTurns : {false, true}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.what) + (inTurns ? ", in turns" : ", all at once"));
            ProjectRig r;
            KalmoProjectFile f;
            int n = 0;
            const QColor colours[] = {Qt::red, Qt::green, Qt::blue};
            for (const QString& p : row.pictures) {
                QString path;
                if (p == "big") {
                    QImage image(64, 48, QImage::Format_RGB32);
                    image.fill(Qt::yellow);
                    path = r.path("big.png");
                    image.save(path, "png");
                } else {
                    // n is still the count before this picture, so a, b and c become red, green
                    // and blue; the keys start at 1, as n is raised afterwards.
                    path = r.writePNG(p + ".png", colours[n % 3]);
                }
                f.inputs.push_back(still(++n, path));
            }
            r.writeFile("Stills.json", f.encodeCompact());
            qint64 file = 0;
            // The large picture's file is left out, so its size cannot widen the room the rows are
            // reckoned with.
            for (const SavedInput& s : f.inputs)
                if (!s.mediaAbsolutePath->endsWith("big.png")) file = std::max(file, QFileInfo(*s.mediaAbsolutePath).size());
            r.project->setStillPictureBudget(row.budget + file);
            if (inTurns) {
                RecallOutcome out;
                r.project->loadInTurns(r.path("Stills.json"), [&] { out.completed = true; },
                                       [&](const QString& failure) { out.failure = failure; });
                ASSERT_TRUE(runTurnsUntil(r, [&] { return !r.project->isLoading(); }));
                EXPECT_TRUE(out.completed) << "the show opens";
            } else {
                r.project->load(r.path("Stills.json"));
            }
            EXPECT_EQ(r.kinds(), row.kinds);
            // The recalled inputs can be matched with the saved records by index because a
            // placeholder stands at the place of the still it replaces.
            for (std::size_t i = 0; i < r.mixer.inputs().size(); ++i) {
                if (auto* missing = r.inputAt(i)->as<MissingSourceInput>()) {
                    EXPECT_EQ(missing->reason(), ProjectManager::stillOverBudgetReason()) << "its tooltip says why";
                    EXPECT_EQ(missing->name(), f.inputs[i].name);
                } else {
                    EXPECT_TRUE(r.inputAt(i)->as<StillImageInput>()->madeFrame());
                }
            }
            // Saved again, a still left out keeps its file.
            r.project->save(r.path("Again.json"), false);
            EXPECT_EQ(KalmoProjectFile::decode(r.read(r.path("Again.json"))).inputs.size(), f.inputs.size());
            for (const SavedInput& s : KalmoProjectFile::decode(r.read(r.path("Again.json"))).inputs)
                EXPECT_TRUE(s.mediaAbsolutePath) << s.name.toStdString();
        }
    }
}

// A recall whose show file, or one of whose pictures, waits on storage that does not
// answer: the show file's opening waits on a kernel lease; the picture lies on storage
// of the test's own whose reads wait (the check every media file passes opens it without
// waiting, and its reading then waits).
TEST(RecallUnderLoad, ARecallWaitingOnStorageThatDoesNotAnswerLocksNothing) {
    // What is done while a recall waits, and what the show must look like straight afterwards,
    // before the storage has answered.
    struct Operation {
        const char* what;
        std::function<void(ProjectRig&)> run;
        std::function<void(ProjectRig&)> check;
    };
    const Operation operations[] = {
        {"Save", [](ProjectRig& r) { r.project->save(r.path("Current.json"), true); },
         [](ProjectRig& r) {
             EXPECT_EQ(r.names(), QStringList{"Keep"});
             EXPECT_EQ(r.project->currentProjectPath(), r.path("Current.json"));
         }},
        {"Save As, in the background",
         [](ProjectRig& r) {
             bool done = false;
             r.project->saveInBackground(r.path("Other.json"), false,
                                         [&](const std::optional<QString>& failure, const auto&) {
                                             EXPECT_FALSE(failure);
                                             done = true;
                                         });
             // A failed assertion in here leaves only this lambda; the row's check and the rest of
             // the test still run.
             ASSERT_TRUE(runTurnsUntil(r, [&] { return done; }));
         },
         [](ProjectRig& r) { EXPECT_EQ(r.project->currentProjectPath(), r.path("Other.json")); }},
        {"New Show", [](ProjectRig& r) { r.project->newShow(); },
         [](ProjectRig& r) { EXPECT_TRUE(r.mixer.inputs().empty()); }},
        {"another recall",
         [](ProjectRig& r) {
             // Given no callbacks of its own, so whatever reaches the test's outcome comes from
             // the recall that was waiting.
             r.project->loadInTurns(r.path("Current.json"));
             ASSERT_TRUE(runTurnsUntil(r, [&] { return !r.project->isLoading(); }));
         },
         [](ProjectRig& r) { EXPECT_EQ(r.names(), QStringList{"Keep"}); }},
    };
    for (const bool onPicture : {false, true}) {
        for (const Operation& op : operations) {
            SCOPED_TRACE(std::string(op.what) + (onPicture ? " while a picture waits" : " while the show file waits"));
            ProjectRig r;
            r.add(StillImageInput::colorCard("Keep", Qt::red));
            r.project->save(r.path("Current.json"), false);
            SlowShow slow(r, onPicture);
            // Skipping leaves the whole test, not just this row. The show file's rows come first,
            // so they have already run when the picture's storage turns out to be unavailable.
            if (!slow.ready()) GTEST_SKIP() << "no storage of the test's own here (FUSE)";

            RecallOutcome out;
            r.project->loadInTurns(r.path("Slow.json"), [&] { out.completed = true; },
                                   [&](const QString& failure) { out.failure = failure; });
            // The operation must not start before the recall has reached the storage, or it would
            // meet a recall that is not yet waiting.
            ASSERT_TRUE(runTurnsUntil(r, [&] { return slow.isWaitedOn(); })) << "the recall waits on the storage";
            ASSERT_TRUE(r.project->isRecallReading());
            EXPECT_EQ(r.names(), QStringList{"Keep"}) << "the show is as it was";

            op.run(r);
            op.check(r);
            // The storage is still held here, so the failure has to come from the operation ending
            // the recall and not from the read coming back.
            ASSERT_TRUE(runTurnsUntil(r, [&] { return out.failure.has_value(); })) << "the recall hears why it ended";
            EXPECT_EQ(*out.failure, ProjectError::descriptionOf(ProjectError::Kind::recallDropped, "Slow.json"));
            EXPECT_FALSE(out.completed);

            // The storage answers at last: what the dropped recall read goes nowhere.
            const QStringList names = r.names();
            slow.release();
            r.scheduler.advance(1.0);
            EXPECT_EQ(r.names(), names);
            EXPECT_FALSE(r.project->isLoading());
        }
    }
}

TEST(RecallUnderLoad, QuittingNeverWaitsForARecallThatWaitsOnStorage) {
    for (const bool onPicture : {false, true}) {
        SCOPED_TRACE(onPicture ? "a picture waits" : "the show file waits");
        ProjectRig r;
        SlowShow slow(r, onPicture);
        if (!slow.ready()) GTEST_SKIP() << "no storage of the test's own here (FUSE)";
        r.project->loadInTurns(r.path("Slow.json"));
        ASSERT_TRUE(runTurnsUntil(r, [&] { return slow.isWaitedOn(); }));
        // The manager goes as the application quits; the storage still does not answer.
        Watchdog watchdog([&] { slow.release(); }, 10.0);
        // Destroys the manager in the middle of the read. If that blocked, the watchdog would free
        // the storage after ten seconds, so the test fails on the next line instead of hanging.
        r.project.reset();
        EXPECT_FALSE(watchdog.stop()) << "quitting waited for the storage";
        // The read ends only now, with the manager gone, and the scheduler is then run on so that
        // anything it still delivers would do so within the test.
        slow.release();
        r.scheduler.advance(1.0);
    }
}
