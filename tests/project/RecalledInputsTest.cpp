// What a recall keeps of inputs it cannot open: a placeholder keeps the whole record it
// was recalled from, and a save writes that record back as it was; a network input
// whose source was not listed at the recall comes back once it is.
#include "ProjectTestSupport.h"

#include "../sources/NetworkInputRig.h"
#include "sources/AudioDeviceInput.h"
#include "sources/MissingSourceInput.h"

#include <gtest/gtest.h>

using namespace kalmo;
using namespace kalmo::test;

namespace {

const SavedInput& only(const KalmoProjectFile& file) {
    EXPECT_EQ(file.inputs.size(), 1u);
    return file.inputs.at(0);
}

void replaceWith(const QString& path, const QByteArray& bytes) {
    QFile::remove(path);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
}

} // namespace

TEST(RecalledInputs, AClipThatCannotBeOpenedKeepsItsRecordThroughASaveAndComesBackWithIt) {
    if (!MediaFixtures::get().ok) GTEST_SKIP() << "ffmpeg could not make the media fixtures";
    struct Row {
        const char* what;
        std::function<void(const QString& copy)> spoil;
    };
    const Row rows[] = {
        {"the copy replaced by a text file (it opens, and fails to play)",
         [](const QString& copy) { replaceWith(copy, "Segment 1: host, guest, music.\n"); }},
        {"the copy deleted (nothing to open)", [](const QString& copy) { QFile::remove(copy); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ProjectRig r;
        r.useRealPlayers();
        auto clip = MediaFileInput::open(r.writeMedia("footage/clipB.mp4"), r.scheduler);
        clip->setName("clipB");
        clip->setMarkIn(0.91);
        clip->setMarkOut(2.41);
        r.add(clip);
        r.mixer.setFaderGain(0.5f, clip->id());
        const QString show = r.path("shows/Show.json");
        QDir().mkpath(r.path("shows"));
        r.project->save(show, true);
        const SavedInput saved = only(KalmoProjectFile::decode(r.read(show)));
        ASSERT_EQ(saved.mediaRelativePath, QString("clipB.mp4"));
        const QString copy = r.path("shows/Show Media/clipB.mp4");

        row.spoil(copy);
        r.project->load(show);
        r.settleMedia();
        ASSERT_EQ(r.kinds(), QStringList{"missing"});

        // Saved as it is, the record is the one it was recalled from.
        r.project->save(show, true);
        SavedInput again = only(KalmoProjectFile::decode(r.read(show)));
        EXPECT_NE(again.key, saved.key) << "keys are the identities of the moment";
        again.key = saved.key;
        EXPECT_EQ(again, saved);
        EXPECT_EQ(again.markIn, 0.91);
        EXPECT_EQ(again.markOut, 2.41);
        EXPECT_FALSE(again.mediaAbsolutePath) << "it stays the copy in the show's own folder";

        // Saved as another show, the copy is named where it lies.
        r.project->save(r.path("Elsewhere.json"), true);
        const SavedInput elsewhere = only(KalmoProjectFile::decode(r.read(r.path("Elsewhere.json"))));
        EXPECT_EQ(elsewhere.mediaAbsolutePath, copy);
        EXPECT_FALSE(elsewhere.mediaRelativePath);
        EXPECT_EQ(elsewhere.markIn, 0.91);

        // The real clip back, the show recalls it with its marks.
        replaceWith(copy, r.read(MediaFixtures::get().counterH264));
        r.project->load(show);
        r.settleMedia();
        ASSERT_EQ(r.kinds(), QStringList{"mediaFile"});
        auto* back = r.inputAt(0)->as<MediaFileInput>();
        EXPECT_EQ(back->filePath(), copy);
        EXPECT_EQ(back->markIn(), 0.91);
        EXPECT_EQ(back->markOut(), 2.41);
        EXPECT_EQ(back->name(), "clipB");
        EXPECT_FLOAT_EQ(r.mixer.faderGains().at(r.inputAt(0)->id()), 0.5f);
    }
}

TEST(RecalledInputs, APlaceholderTheOperatorAddedIsSavedWithWhatItHolds) {
    ProjectRig r;
    // Not from a recall: no record to write back, only the locators it holds.
    SavedSourceIdentifiers ids;
    ids.mediaAbsolutePath = r.path("gone.mov");
    r.add(std::make_shared<MissingSourceInput>("Gone", "mediaFile", ids));
    r.project->save(r.path("Show.json"), true);
    const SavedInput s = only(KalmoProjectFile::decode(r.read(r.path("Show.json"))));
    EXPECT_EQ(s.kind, "mediaFile");
    EXPECT_EQ(s.mediaAbsolutePath, ids.mediaAbsolutePath);
    EXPECT_FALSE(s.markIn);
}

TEST(RecalledInputs, ANetworkInputComesBackOnceItsSourceIsListed) {
    struct Row {
        const char* what;
        const char* kind;
        std::function<void(ProjectRig&, bool listed)> list;
        std::function<InputRef(ProjectRig&)> listedInput;
    };
    const QString own = QStringLiteral("STUDIO (Kalmo Output 2)");
    const Row rows[] = {
        {"an NDI source (the show's own output 2)", "ndi",
         [&](ProjectRig& r, bool listed) {
             r.ndiNames = {"STUDIO (Cam A)"};
             if (listed) r.ndiNames.push_back(own.toStdString());
             r.ndiManager->pollSources();
         },
         [&](ProjectRig& r) {
             for (const auto& s : r.ndiManager->sources())
                 if (s->ndiSourceName() == own) return std::make_shared<AnyInputSource>(s);
             return InputRef();
         }},
        {"an OMT source", "omt",
         [&](ProjectRig& r, bool listed) {
             r.omtNames = {"STUDIO (Slides)"};
             if (listed) r.omtNames.push_back(own.toStdString());
             r.omtManager->pollSources();
         },
         [&](ProjectRig& r) {
             for (const auto& s : r.omtManager->sources())
                 if (s->omtAddress() == own) return std::make_shared<AnyInputSource>(s);
             return InputRef();
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ProjectRig r;
        row.list(r, true);
        const InputRef source = row.listedInput(r);
        ASSERT_TRUE(source);
        r.add(StillImageInput::colorCard("Black", Qt::black));
        r.mixer.addInput(source);
        const QUuid was = source->id();
        r.mixer.setPreviewInputID(was);
        r.mixer.setOutputRouting(3, was);
        r.mixer.setFaderGain(0.25f, was);
        r.mixer.setInputMuted(true, was);
        ProjectMIDITrigger pad;
        pad.number = 40;
        r.midi->tables.bindings[was] = pad;
        r.project->save(r.path("Show.json"), false);

        // The source is gone when the show comes back: a placeholder holds its place.
        row.list(r, false);
        r.project->load(r.path("Show.json"));
        ASSERT_EQ(r.kinds(), (QStringList{"stillImage", "missing"}));
        const QUuid placeholder = r.inputAt(1)->id();
        EXPECT_EQ(r.mixer.previewInputID(), placeholder);

        // Once it is listed again, it takes the placeholder's place and everything
        // that named it.
        row.list(r, true);
        ASSERT_EQ(r.kinds(), (QStringList{"stillImage", row.kind}));
        const InputRef now = r.inputAt(1);
        EXPECT_EQ(now->base(), row.listedInput(r)->base()) << "the manager's own input";
        EXPECT_EQ(r.mixer.previewInputID(), now->id());
        EXPECT_EQ(r.mixer.outputRouting(), (OutputInputMap{{3, now->id()}}));
        EXPECT_FLOAT_EQ(r.mixer.faderGains().at(now->id()), 0.25f);
        EXPECT_TRUE(now->base()->isMuted());
        EXPECT_EQ(r.midi->tables.bindings, (MIDIBindingTables::InputTable{{now->id(), pad}}));

        // Listed again later, nothing changes any more.
        row.list(r, true);
        EXPECT_EQ(r.inputAt(1), now);
    }
}

TEST(RecalledInputs, APlaceholderTheOperatorRemovedWaitsForNothing) {
    ProjectRig r;
    r.ndiNames = {"STUDIO (Cam A)", "STUDIO (Kalmo Output 1)"};
    r.ndiManager->pollSources();
    r.add(r.ndiManager->sources().at(1));
    r.project->save(r.path("Show.json"), false);
    r.ndiNames = {"STUDIO (Cam A)"};
    r.ndiManager->pollSources();
    r.project->load(r.path("Show.json"));
    ASSERT_EQ(r.kinds(), QStringList{"missing"});
    r.mixer.removeInput(r.inputAt(0)->id());
    r.ndiNames = {"STUDIO (Cam A)", "STUDIO (Kalmo Output 1)"};
    r.ndiManager->pollSources();
    EXPECT_TRUE(r.mixer.inputs().empty());
}

namespace {

// A picture from `sender` reaches `input` (a receiver that runs shows it).
template <class K>
bool receivesPicture(ProjectRig& r, typename K::Sender& sender, typename K::Input& input) {
    const std::vector<std::uint8_t> picture(32 * 8 * 4, 0x80);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        if (!input.isReceiving()) return false;
        K::sendPicture(sender, picture, 32, 8, 128);
        r.scheduler.runPending();
        if (input.latestPixelBuffer()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// A listed network source with a sender of its own: its input in the manager's list,
// and whether it receives a picture now.
template <class K>
struct ListedNetworkSource {
    std::unique_ptr<typename K::Sender> sender;
    std::shared_ptr<typename K::Input> input;
};

} // namespace

// A live source runs while the show holds it, not while a tile shows it: the source on
// Program is live after its show is recalled, and still after the same show is recalled
// again (its input leaves the show and joins it again within that recall); a new show
// lets it go and it stops.
TEST(RecalledInputs, ALiveSourceOnProgramRunsAfterARecallAndASecondRecallOfItsShow) {
    struct Row {
        const char* what;
        // Makes the source available (listed, plugged in) and returns it.
        std::function<std::shared_ptr<InputSource>(ProjectRig&, std::shared_ptr<void>& keep)> source;
        std::function<bool(ProjectRig&, InputSource&, std::shared_ptr<void>& keep)> live;
        std::function<bool(ProjectRig&, InputSource&)> stopped;
    };
    const Row rows[] = {
        {"a listed NDI source",
         [](ProjectRig& r, std::shared_ptr<void>& keep) -> std::shared_ptr<InputSource> {
             auto listed = std::make_shared<ListedNetworkSource<Ndi>>();
             const std::string name = uniqueSourceName("Recalled Cam");
             listed->sender = Ndi::openSender(name);
             r.ndiNames = {Ndi::fullName(name)};
             r.ndiManager->pollSources();
             keep = listed;
             return r.ndiManager->sources().at(0);
         },
         [](ProjectRig& r, InputSource& in, std::shared_ptr<void>& keep) {
             auto& listed = *std::static_pointer_cast<ListedNetworkSource<Ndi>>(keep);
             return receivesPicture<Ndi>(r, *listed.sender, static_cast<NDIStreamInput&>(in));
         },
         [](ProjectRig&, InputSource& in) { return !static_cast<NDIStreamInput&>(in).isReceiving(); }},
        {"a listed OMT source",
         [](ProjectRig& r, std::shared_ptr<void>& keep) -> std::shared_ptr<InputSource> {
             auto listed = std::make_shared<ListedNetworkSource<Omt>>();
             const std::string name = uniqueSourceName("Recalled Slides");
             listed->sender = Omt::openSender(name);
             r.omtNames = {Omt::fullName(name)};
             r.omtManager->pollSources();
             keep = listed;
             return r.omtManager->sources().at(0);
         },
         [](ProjectRig& r, InputSource& in, std::shared_ptr<void>& keep) {
             auto& listed = *std::static_pointer_cast<ListedNetworkSource<Omt>>(keep);
             return receivesPicture<Omt>(r, *listed.sender, static_cast<OMTStreamInput&>(in));
         },
         [](ProjectRig&, InputSource& in) { return !static_cast<OMTStreamInput&>(in).isReceiving(); }},
        {"a camera",
         [](ProjectRig& r, std::shared_ptr<void>&) -> std::shared_ptr<InputSource> {
             return r.captureManager->devices().at(0);
         },
         // The device is opened and closed on the capture's own threads.
         [](ProjectRig& r, InputSource&, std::shared_ptr<void>&) {
             r.registry->drain();
             return eventually(
                 [&] { return r.camera->read(&FakeCamera::opens) - r.camera->read(&FakeCamera::closes) == 1; });
         },
         [](ProjectRig& r, InputSource&) {
             r.registry->drain();
             return eventually(
                 [&] { return r.camera->read(&FakeCamera::opens) == r.camera->read(&FakeCamera::closes); });
         }},
        {"an audio device",
         [](ProjectRig& r, std::shared_ptr<void>&) -> std::shared_ptr<InputSource> {
             return r.audioInputs->devices().at(0);
         },
         [](ProjectRig&, InputSource& in, std::shared_ptr<void>&) {
             return static_cast<AudioDeviceInput&>(in).isCapturing();
         },
         [](ProjectRig&, InputSource& in) { return !static_cast<AudioDeviceInput&>(in).isCapturing(); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ProjectRig r;
        std::shared_ptr<void> keep;
        const std::shared_ptr<InputSource> source = row.source(r, keep);
        ASSERT_TRUE(source);
        r.add(StillImageInput::colorCard("Black", Qt::black));
        r.add(source);
        r.mixer.setProgramInputID(source->id());
        const QString show = r.path("Show.json");
        r.project->save(show, false);

        for (const char* recall : {"the first recall", "the second recall"}) {
            SCOPED_TRACE(recall);
            r.project->load(show);
            ASSERT_EQ(r.mixer.inputs().size(), 2u);
            EXPECT_EQ(r.inputAt(1)->base(), source) << "the source's own input";
            EXPECT_EQ(r.mixer.programInputID(), source->id());
            EXPECT_TRUE(source->isInShow());
            EXPECT_TRUE(row.live(r, *source, keep));
        }

        r.project->newShow();
        EXPECT_FALSE(source->isInShow());
        EXPECT_TRUE(row.stopped(r, *source)) << "a new show lets it go";
    }
}
