/*
 * Checks how a saved show is read back: which damage makes a load fail outright, and which is
 * passed over while the rest of the show is restored. Most tests build a show file as JSON with
 * document(), overriding some members with bad or awkward values, load it through a ProjectRig,
 * and compare the rig's mixer, MIDI tables, music and screens with what should have survived. A
 * load works on a rig that already holds state, so several tests set values first to tell "reset
 * to the default" from "left as it was". The last two tests cover how saved input records are
 * matched to live sources and files, and what stands in for those that match nothing.
 */
#include "ProjectTestSupport.h"

#include "core/UuidText.h"
#include "project/ProjectError.h"
#include "project/ProjectLimits.h"
#include "sources/MissingSourceInput.h"
#include "sources/FfmpegTool.h"

#include <sys/stat.h>

using namespace kalmo;
using namespace kalmo::test;

namespace {

// The keys are 36 characters long and differ only in the last one, which document() reads as
// key[35] to number the inputs.
const char* const K1 = "A0000000-0000-0000-0000-000000000001";
const char* const K2 = "A0000000-0000-0000-0000-000000000002";
const char* const K3 = "A0000000-0000-0000-0000-000000000003";

// A show file of three placeholder-kind inputs (OMT addresses no source has) plus the
// members in `extra`, which replace the base ones.
QByteArray document(const Json& extra = Json::object()) {
    // Callers that need a broken show start from this set. The case without muted keys cuts that
    // member out of the dumped text, so it relies on the compact form dump() gives: no spaces, and
    // a comma after the empty list.
    Json j = Json::parse(R"({"version":1,"defaultFadeDuration":2.0,"outputRouting":{},"screenAssignments":{},
        "aspectModes":{},"mutedKeys":[],"midiInputBindings":{},"midiActionBindings":{}})");
    j["inputs"] = Json::array();
    // K1 gives the name "In 1" and the address "GONE (1)", and so on. The order of the keys is the
    // order of the restored inputs, so K1 is found at index 0 and K3 at index 2.
    for (const char* key : {K1, K2, K3})
        j["inputs"].push_back({{"key", key}, {"kind", "omt"}, {"name", std::string("In ") + key[35]},
                               {"omtAddress", std::string("GONE (") + key[35] + ")"}});
    // A member is replaced whole, not merged. A test that adds an input therefore takes the
    // "inputs" list out of a plain document(), appends to it and passes the full list back;
    // otherwise K1 to K3 would be gone and every reference to them would fail for the wrong
    // reason.
    for (auto it = extra.begin(); it != extra.end(); ++it) j[it.key()] = it.value();
    const std::string s = j.dump();
    // The bytes are copied into the array, so it outlives the local string.
    return QByteArray(s.data(), static_cast<qsizetype>(s.size()));
}

// One picture-in-picture slot that is valid except, where a test wants it, for centerX. It has no
// source key and no border member, so a test can add the one or check what the absence of the
// other gives.
Json pipJSON(double centerX = 0.5) {
    Json pip = Json::parse(R"({"isEnabled":true,"centerY":0.5,"width":0.3,"height":0.3,"cropLeft":0,"cropRight":0,
        "cropTop":0,"cropBottom":0,"keying":{"isEnabled":false,"colorRed":0,"colorGreen":1,"colorBlue":0,
        "tolerance":0.28,"edgeSoftness":0.12,"spillSuppression":0.5,"lightWrap":0.25}})");
    pip["centerX"] = centerX;
    return pip;
}

// Does no range check, so that tests can build triggers a load must refuse, such as channel 16 or
// number 128.
Json trigger(int channel, int number, const char* kind = "noteOn") {
    return {{"kind", kind}, {"channel", channel}, {"number", number}};
}

} // namespace

// The rig holds one input and has a current show, Kept.json. Each failed load must leave both
// alone, which shows that the file is checked before anything live is cleared.
TEST(ProjectLoad, FailuresBeforeTheShowChangesLeaveItAsItWas) {
    ProjectRig r;
    r.add(StillImageInput::colorCard("Keep", Qt::red));
    r.project->save(r.path("Kept.json"), false);
    // One file that cannot be loaded; `expected` need only be part of the error's text.
    struct Case {
        const char* what;
        QByteArray content;  // empty: no file at all
        QString expected;
    };
    const QString notAShow = ProjectError::descriptionOf(ProjectError::Kind::decodeFailed);
    const Case cases[] = {
        {"not JSON", "{ this is not json", notAShow},
        {"another JSON file", R"({"name":"package","version":"1.0.0"})", notAShow},
        {"a show without muted keys", QByteArray(document()).replace("\"mutedKeys\":[],", ""), notAShow},
        {"no file", {}, "Couldn't open"},
    };
    for (const Case& c : cases) {
        const QString path = r.path(QStringLiteral("case.json"));
        // All cases share one path, so the file of the case before is removed; without this the
        // "no file" case would find the previous content and fail with the wrong error.
        QFile::remove(path);
        if (!c.content.isEmpty()) r.writeFile("case.json", c.content);
        try {
            r.project->load(path);
            ADD_FAILURE() << c.what << ": loaded";
        } catch (const std::runtime_error& e) {
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains(c.expected)) << c.what << ": " << e.what();
        }
        EXPECT_EQ(r.names(), QStringList{"Keep"}) << c.what;
        EXPECT_EQ(r.project->currentProjectPath(), r.path("Kept.json")) << c.what;
    }
    // A file far larger than any show file is not read into memory.
    {
        // One byte over the limit is enough. The inner block closes the file before the load looks
        // at it.
        QFile huge(r.path("huge.json"));
        ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
        ASSERT_TRUE(huge.resize(projectlimits::maxDocumentBytes + 1));  // sparse: no time to write
    }
    EXPECT_THROW(r.project->load(r.path("huge.json")), ProjectError);
    EXPECT_EQ(r.names(), QStringList{"Keep"});
    // A fifo is not waited on.
    ASSERT_EQ(::mkfifo(QFile::encodeName(r.path("pipe.json")).constData(), 0600), 0);
    // Opening a fifo for reading normally blocks until something opens it for writing, and nothing
    // here does, so a load that simply opened the path would hang the test rather than fail it.
    EXPECT_THROW(r.project->load(r.path("pipe.json")), FileSystemError);
    // A part that has gone: nothing is read.
    r.music.reset();
    // Kept.json was saved by this same rig, so its content is not what makes the load fail; the
    // missing music part is.
    EXPECT_THROW(r.project->load(r.path("Kept.json")), ProjectError);
    EXPECT_EQ(r.names(), QStringList{"Keep"});
}

// Absence has two meanings here. The canvas mode, frame rate and dual 4K resolution go back to
// their defaults and the scenes are emptied, but the NDI switch, the playlist and the
// picture-in-picture slots keep their live values.
TEST(ProjectLoad, AbsentOrUnknownSettingsTakeTheirDefaults) {
    ProjectRig r;
    // The first pass leaves the three settings out, the second gives each a name that is not
    // known; both must end the same way.
    for (const Json& extra : {Json::object(), Json{{"canvasMode", "8k"}, {"frameRate", "p120"},
                                                   {"dual4KOutputResolution", "huge"}}}) {
        // Set again on each pass to values other than the defaults, so that a default found after
        // the load can only have come from the load.
        r.mixer.setCanvasMode(CanvasMode::uhd);
        r.mixer.setFrameRate(FrameRate::p60);
        r.mixer.setDual4KOutputResolution(Dual4KOutputResolution::full2x4K);
        r.mixer.setNdiUseHX(true);
        r.music->tracks = {{QUuid::createUuid(), "/music/a.wav", "A"}};
        auto pips = r.mixer.pictureInPictures();
        // Makes the live slots differ from a fresh set; the comparison after the load would
        // otherwise not tell kept slots from reset ones.
        pips[2].isEnabled = true;
        r.mixer.setPictureInPictures(pips);
        r.mixer.addScene("Old");
        r.loadText("a.json", document(extra));
        EXPECT_EQ(r.mixer.canvasMode(), CanvasMode::hd);
        EXPECT_EQ(r.mixer.frameRate(), FrameRate::p25);
        EXPECT_EQ(r.mixer.dual4KOutputResolution(), Dual4KOutputResolution::standard4K);
        EXPECT_TRUE(r.mixer.ndiUseHX()) << "absent: the switch stays";
        EXPECT_EQ(r.music->restores, 0) << "absent: the playlist stays";
        EXPECT_EQ(r.mixer.pictureInPictures(), pips) << "absent: the slots stay";
        EXPECT_TRUE(r.mixer.scenes().empty()) << "absent: no scenes";
    }
}

// Each table mixes good entries with bad ones, to show that a bad entry is dropped alone and does
// not take its neighbours or the show with it.
TEST(ProjectLoad, NumbersOutsideTheirRangeAreSkippedOrTakeTheirDefault) {
    ProjectRig r;
    // Only "2" and "+3" survive, the latter read as output 3. Zero, a negative number, 6 and text
    // that is no number are dropped, and so is the twenty-digit key, which is too large for 64
    // bits and must not wrap round to a valid output.
    const Json routing = {{"2", K1}, {"+3", K2}, {"-1", K1}, {"0", K1}, {"6", K1}, {"x", K1}, {"", K1},
                          {"99999999999999999999", K1}};
    // The triggers themselves are all in range, so only the slot number decides: 1 and 5 stay, 0
    // and 6 go.
    const Json pipToggles = {{"1", trigger(0, 1)}, {"5", trigger(0, 5)}, {"6", trigger(0, 6)}, {"0", trigger(0, 0)}};
    // Mix positions run further than slots do: 8 is still accepted, while 0 and -2 are not.
    const Json mixPositions = {{"1", trigger(0, 1)}, {"8", trigger(0, 8)}, {"0", trigger(0, 9)},
                               {"-2", trigger(0, 10)}};
    // Channel 15 with number 127 is the highest pair accepted, so "cut" stays. Channel 16, number
    // 128 and channel -1 each fall just outside. The last entry has a good trigger and is dropped
    // for its name.
    const Json actions = {{"cut", trigger(15, 127)}, {"fade", trigger(16, 1)}, {"record", trigger(0, 128)},
                          {"startMusic", trigger(-1, 3)}, {"noSuchAction", trigger(0, 3)}};
    // The fade of -1, the red of 7 and the edge softness of -0.1 each take their own default,
    // while the tolerance of 0.9 is in range and must come through unchanged: the scene is
    // repaired value by value, not rejected.
    Json scene = Json::parse(R"({"id":"B0000000-0000-0000-0000-000000000001","name":"Far","fadeDuration":-1,
        "keying":{"isEnabled":true,"colorRed":7,"colorGreen":1,"colorBlue":0,"tolerance":0.9,"edgeSoftness":-0.1,
        "spillSuppression":0.5,"lightWrap":0.25}})");
    Json inputs = Json::parse(document())["inputs"];
    // Comes fourth, after K1 to K3, so it is found at index 3. Both marks are out of range; the
    // clip must still be restored, just without marks.
    inputs.push_back({{"key", "M"}, {"kind", "mediaFile"}, {"name", "Clip"},
                      {"mediaAbsolutePath", r.writeFile("clip.mov").toStdString()}, {"markIn", -4.0},
                      {"markOut", 1e12}});
    r.loadText("a.json", document({{"inputs", inputs},
                                   {"defaultFadeDuration", -3.0},
                                   {"outputRouting", routing},
                                   {"outputNDIEnabled", {{"1", true}, {"7", true}}},
                                   {"outputBusSelections", {{"5", "dsk1"}, {"9", "dsk2"}, {"2", "nowhere"}}},
                                   {"faderGains", {{K1, 0.5}, {K2, -1.0}, {K3, 50.0}}},
                                   {"midiActionBindings", actions},
                                   {"midiPIPToggleBindings", pipToggles},
                                   {"midiPIPMixPositionBindings", mixPositions},
                                   {"midiFaderBinding", trigger(0, 200, "controlChange")},
                                   {"pictureInPictures", Json::array({pipJSON(7.0), pipJSON(-0.5), pipJSON(0.25)})},
                                   {"scenes", Json::array({scene})}}));
    const MixerState& m = r.mixer;
    // Counts from 1 so that id(1) is the input of K1, id(2) that of K2.
    const auto id = [&](int n) { return r.inputAt(n - 1)->id(); };
    // This 2.0 is not the one in document(), which the -3.0 replaced.
    EXPECT_EQ(m.defaultFadeDuration(), 2.0);
    EXPECT_EQ(m.outputRouting(), (OutputInputMap{{2, id(1)}, {3, id(2)}}));
    EXPECT_EQ(m.outputNDIEnabled(), (OutputFlagMap{{1, true}}));
    EXPECT_EQ(m.outputBusSelections(), (BusSelectionMap{{5, OutputBusSelection::dsk1}}));
    // Gains of -1.0 and 50.0 are dropped rather than clamped, so K2 and K3 have no entry at all.
    EXPECT_EQ(m.faderGains(), (GainMap{{id(1), 0.5f}}));
    auto* clip = qobject_cast<MediaFileInput*>(r.inputAt(3)->base().get());
    ASSERT_TRUE(clip);
    EXPECT_FALSE(clip->markIn());
    EXPECT_FALSE(clip->markOut());
    const auto defaults = MixerState::defaultPictureInPictures();
    // The fallback is the default of the same slot, not one value shared by all: 7.0 in the first
    // slot takes defaults[0], -0.5 in the second takes defaults[1].
    EXPECT_EQ(m.pictureInPictures()[0].centerX, defaults[0].centerX);
    EXPECT_EQ(m.pictureInPictures()[1].centerX, defaults[1].centerX);
    EXPECT_EQ(m.pictureInPictures()[2].centerX, 0.25);
    EXPECT_EQ(m.pictureInPictures()[0].width, 0.3) << "only the bad value falls back";
    ASSERT_EQ(m.scenes().size(), 1u);
    EXPECT_EQ(m.scenes()[0].fadeDuration, MixerScene{}.fadeDuration);
    EXPECT_EQ(m.scenes()[0].keying.colorRed, ChromaKeyConfig{}.colorRed);
    EXPECT_EQ(m.scenes()[0].keying.edgeSoftness, ChromaKeyConfig{}.edgeSoftness);
    EXPECT_EQ(m.scenes()[0].keying.tolerance, 0.9);
    const MIDIBindingTables& t = r.midi->tables;
    EXPECT_EQ(t.actionBindings.size(), 1u);
    EXPECT_TRUE(t.actionBindings.count("cut"));
    EXPECT_EQ(t.pipToggleBindings.size(), 2u);
    EXPECT_TRUE(t.pipToggleBindings.count(1) && t.pipToggleBindings.count(5));
    EXPECT_EQ(t.pipMixPositionBindings.size(), 2u);
    EXPECT_TRUE(t.pipMixPositionBindings.count(1) && t.pipMixPositionBindings.count(8));
    // Number 200 is out of range, and a single binding has nothing to fall back to, so it is left
    // unset.
    EXPECT_FALSE(t.faderBinding);
}

// The members here are well formed but name an input, screen, mode or scene that cannot be found.
// Each such reference is skipped by itself, and the valid ones beside it still apply.
TEST(ProjectLoad, ReferencesThatFindNothingAreSkipped) {
    ProjectRig r;
    // An assignment already live before the load. It must still be there afterwards, since the
    // file says nothing of output 2, while "Unplugged" adds nothing and "Studio Left" is added for
    // output 3.
    r.screens->assigned = {{2, "Studio Right"}};
    Json inputs = Json::parse(document())["inputs"];
    // The key exists in the file but its record yields no input, so the preview key that points at
    // it has to end up empty, just like a key that is nowhere in the file.
    inputs.push_back({{"key", "AUDIO"}, {"kind", "somethingNew"}, {"name", "Future"}});
    Json pipUnknown = pipJSON();
    pipUnknown["inputKey"] = "NOBODY";
    Json pipK2 = pipJSON();
    pipK2["inputKey"] = K2;
    r.loadText("a.json", document({{"inputs", inputs},
                                   {"previewKey", "AUDIO"},
                                   {"programKey", "NOBODY"},
                                   {"mutedKeys", {K3, "NOBODY"}},
                                   {"aspectModes", {{K1, "fill"}, {K2, "sideways"}, {"NOBODY", "crop"}}},
                                   {"dskInputKeys", {nullptr, K1, K2}},
                                   {"screenAssignments", {{"1", "Unplugged"}, {"3", "Studio Left"}}},
                                   {"pictureInPictures", Json::array({pipUnknown, pipK2, pipJSON()})},
                                   {"midiSceneBindings", {{"not-a-uuid", trigger(0, 1)}}},
                                   {"scenes", Json::array({Json::parse(R"({"id":"not-a-uuid","name":"Bad",
                                        "fadeDuration":1,"keying":{"isEnabled":false,"colorRed":0,"colorGreen":1,
                                        "colorBlue":0,"tolerance":0.28,"edgeSoftness":0.12,"spillSuppression":0.5,
                                        "lightWrap":0.25}})")})}}));
    const MixerState& m = r.mixer;
    EXPECT_EQ(r.kinds(), (QStringList{"missing", "missing", "missing"})) << "an unknown kind is not restored";
    EXPECT_FALSE(m.previewInputID());
    EXPECT_FALSE(m.programInputID());
    EXPECT_TRUE(r.inputAt(2)->base()->isMuted());
    EXPECT_FALSE(r.inputAt(0)->base()->isMuted());
    // K2 is a real input with an unknown mode and "NOBODY" is no input with a real mode; either
    // fault alone drops the entry.
    EXPECT_EQ(m.thumbnailAspectModes(), (AspectModeMap{{r.inputAt(0)->id(), ThumbnailAspectMode::fill}}));
    // The file lists three: null, K1, K2. The null keeps the first bus empty instead of moving K1
    // up, and K2 is cut off as the third.
    EXPECT_EQ(m.dskInputIDs(), (DskInputList{std::nullopt, r.inputAt(0)->id()})) << "two buses";
    EXPECT_EQ(r.screens->assigned, (std::map<qint64, QString>{{2, "Studio Right"}, {3, "Studio Left"}}));
    const auto& pips = m.pictureInPictures();
    EXPECT_FALSE(pips[0].inputID);
    EXPECT_TRUE(pips[0].isEnabled) << "a slot whose source is gone keeps the rest";
    EXPECT_TRUE(pips[0].showBorder) << "no border member: a border";
    EXPECT_EQ(pips[1].inputID, r.inputAt(1)->id());
    EXPECT_TRUE(m.scenes().empty()) << "a scene without a UUID is dropped";
    // The trigger is valid, but its scene key is not a UUID.
    EXPECT_TRUE(r.midi->tables.sceneBindings.empty());
}

// The number of slots is fixed by the mixer, whatever the file holds: a short list fills the first
// slots and leaves the others live, and a long one is cut.
TEST(ProjectLoad, SavedSlotListsAreFittedToTheLiveSlots) {
    ProjectRig r;
    const auto live = r.mixer.pictureInPictures();
    r.loadText("three.json", document({{"pictureInPictures", {pipJSON(0.1), pipJSON(0.2), pipJSON(0.3)}}}));
    auto pips = r.mixer.pictureInPictures();
    ASSERT_EQ(pips.size(), 5u);
    // The file's three slots cover indexes 0 to 2, so 3 and 4 must equal what was live before the
    // load.
    EXPECT_EQ(pips[2].centerX, 0.3);
    EXPECT_EQ(pips[3], live[3]);
    EXPECT_EQ(pips[4], live[4]);
    Json seven = Json::array();
    // The slots get centres 0.0, 0.1 and so on up to 0.6. The fifth, index 4, holds 0.4, and the
    // 0.5 and 0.6 after it have no slot to go to.
    for (int i = 0; i < 7; ++i) seven.push_back(pipJSON(0.1 * i));
    r.loadText("seven.json", document({{"pictureInPictures", seven}}));
    pips = r.mixer.pictureInPictures();
    ASSERT_EQ(pips.size(), 5u);
    EXPECT_DOUBLE_EQ(pips[4].centerX, 0.4);
}

// A track whose file is gone is dropped rather than kept as a placeholder, unlike an input, and
// the selection goes to the first track that remains.
TEST(ProjectLoad, MusicModesAndTracksThatAreGone) {
    ProjectRig r;
    const QString bed = r.writeFile("bed.mp3");
    const Json tracks = Json::array({{{"key", "T1"}, {"name", "Gone"}, {"mediaAbsolutePath", "/nowhere/gone.wav"}},
                                     {{"key", "T2"}, {"name", "Bed"}, {"mediaAbsolutePath", bed.toStdString()}},
                                     {{"key", "T3"}, {"name", "  "}, {"mediaAbsolutePath", bed.toStdString()}}});
    r.loadText("a.json", document({{"musicPlaylist", {{"mode", "shuffle"}, {"tracks", tracks}}}}));
    // "shuffle" is not a known mode, so the playlist mode is taken.
    EXPECT_EQ(r.music->mode, ProjectMusicPlaylist::Mode::playlist);
    // T2 and T3 name the same file and both stay: tracks are not merged by path.
    ASSERT_EQ(r.music->tracks.size(), 2u);
    EXPECT_EQ(r.music->tracks[0].name, "Bed");
    EXPECT_EQ(r.music->tracks[1].name, "bed") << "a blank name: the file's";
    EXPECT_EQ(r.music->selection, r.music->tracks[0].id);
    // The list holds only the track that is gone. The mode is still applied, but the playlist left
    // by the load before is emptied and nothing is selected.
    r.loadText("b.json", document({{"musicPlaylist", {{"mode", "single"}, {"tracks", Json::array({tracks[0]})}}}}));
    EXPECT_EQ(r.music->mode, ProjectMusicPlaylist::Mode::single);
    EXPECT_TRUE(r.music->tracks.empty());
    EXPECT_FALSE(r.music->selection);
}

// Loads one show with a record for each way a source can be found or not, then checks the inputs
// in order. A record gives a live input, a placeholder of kind "missing", or no input at all.
TEST(RestoringInputs, MatchesListedSourcesAndFilesOrLeavesAPlaceholder) {
    SKIP_WITHOUT_FFMPEG_LAVFI();
    ProjectRig r;
    const QString media = r.path("Show Media");
    // Relative media paths are looked up in the folder named after the show, so this one belongs
    // to the Show.json loaded below.
    const QString copy = r.writeMedia("Show Media/Opening.mov");
    const QString original = r.writeMedia("footage/intro.mov");
    const QString picture = r.writePNG("art/logo.png");
    const QString notAPicture = r.writeFile("art/notes.png", "not a picture");
    const QString camera = r.captureManager->devices().at(0)->device().uniqueID;
    // Put inside the media folder so that its place is acceptable and only its being a fifo can be
    // the reason it is refused.
    ASSERT_EQ(::mkfifo(QFile::encodeName(r.path("Show Media/Pipe.mov")).constData(), 0600), 0);
    struct Case {
        Json record;
        const char* kind;  // the input made for it, null: none
        const char* why;
    };
    // Fills in the members every record needs; the name "Saved " plus the kind is what a
    // placeholder is later expected to show.
    const auto rec = [](const char* kind, Json members) {
        members["kind"] = kind;
        members["name"] = std::string("Saved ") + kind;
        return members;
    };
    // The order matters: the repeated camera is a repeat only because the listed one comes first,
    // and later checks find inputs by position. Devices such as /dev/zero never reach an end, so
    // reading one as a clip or picture would not finish.
    const Case cases[] = {
        {rec("captureDevice", {{"deviceUniqueID", camera.toStdString()}}), "captureDevice", "the listed camera"},
        {rec("captureDevice", {{"deviceUniqueID", camera.toStdString()}}), nullptr, "the same camera again"},
        {rec("captureDevice", Json::object()), "missing", "a camera without its identifier"},
        {rec("captureDevice", {{"deviceUniqueID", "usb-unplugged"}}), "missing", "a camera not plugged in"},
        {rec("ndi", {{"ndiSourceName", "STUDIO (Cam B)"}}), "ndi", "a listed NDI source"},
        {rec("ndi", {{"ndiSourceName", "ELSEWHERE (X)"}}), "missing", "an NDI source not found"},
        {rec("omt", {{"omtAddress", "STUDIO (Slides)"}}), "omt", "a listed OMT source"},
        {rec("audioDevice", {{"deviceUniqueID", "uid-mic-1"}}), "audioDevice", "a listed audio device"},
        {rec("audioDevice", {{"deviceUniqueID", "uid-gone"}}), "missing", "an audio device not there"},
        {rec("mediaFile", {{"mediaRelativePath", "Opening.mov"}}), "mediaFile", "a copy"},
        {rec("mediaFile", {{"mediaRelativePath", "Deleted.mov"}, {"mediaAbsolutePath", original.toStdString()}}),
         "missing", "a deleted copy, though its source is there"},
        {rec("mediaFile", {{"mediaAbsolutePath", original.toStdString()}}), "mediaFile", "the source file"},
        {rec("mediaFile", {{"mediaRelativePath", "../footage/intro.mov"}}), "missing", "a copy outside the folder"},
        {rec("mediaFile", {{"mediaRelativePath", original.toStdString()}}), "missing", "an absolute copy path"},
        {rec("mediaFile", {{"mediaRelativePath", "Pipe.mov"}}), "missing", "a fifo"},
        {rec("mediaFile", {{"mediaAbsolutePath", "/dev/zero"}}), "missing", "a device"},
        {rec("stillImage", {{"mediaAbsolutePath", picture.toStdString()}}), "stillImage", "a picture"},
        {rec("stillImage", {{"mediaAbsolutePath", notAPicture.toStdString()}}), "missing", "not a picture"},
        {rec("stillImage", {{"mediaAbsolutePath", "/dev/urandom"}}), "missing", "a device as a picture"},
        {rec("missing", Json::object()), nullptr, "a placeholder kind"},
        {rec("Unknown", Json::object()), nullptr, "another kind"},
    };
    Json inputs = Json::array();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        Json record = cases[i].record;
        // A key of its own for each record, so that none is taken for another by its key.
        record["key"] = "K" + std::to_string(i);
        inputs.push_back(record);
    }
    r.loadText("Show.json", document({{"inputs", inputs}}));
    std::size_t strip = 0;
    ProjectManager::InputKeyMap keys;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // Records that make no input take no place in the list, so `strip` moves on only for those
        // that do and runs behind the index of the case.
        if (!cases[i].kind) continue;
        ASSERT_LT(strip, r.mixer.inputs().size()) << cases[i].why;
        EXPECT_EQ(toRaw(r.inputAt(strip)->base()->kind()), cases[i].kind) << cases[i].why;
        ++strip;
    }
    // Catches inputs beyond the expected ones, which the loop alone would not notice.
    EXPECT_EQ(r.mixer.inputs().size(), strip);
    // The original is opened once, for the record that names it alone. The record with a deleted
    // copy does not fall back to it, and neither the fifo nor the device is opened.
    EXPECT_EQ(r.openedMedia, (std::vector<QString>{copy, original}));
    // Placeholders keep the saved name, kind and locators; a save writes them back so.
    auto* placeholder = qobject_cast<MissingSourceInput*>(r.inputAt(2)->base().get());
    // The listed camera is at 0, its repeat takes no place and the camera without an identifier is
    // at 1, which puts the unplugged camera at 2.
    ASSERT_TRUE(placeholder);
    EXPECT_EQ(placeholder->name(), "Saved captureDevice");
    EXPECT_EQ(placeholder->identifiers().deviceUniqueID, "usb-unplugged");
    r.project->save(r.path("Again.json"), true);
    const KalmoProjectFile again = KalmoProjectFile::decode(r.read(r.path("Again.json")));
    // Looked up by its device identifier. The live input's kind is "missing", but the file must
    // get the saved kind back, or the next load would drop the record instead of finding the
    // device once it returns.
    const auto written = std::find_if(again.inputs.begin(), again.inputs.end(),
                                      [](const SavedInput& s) { return s.deviceUniqueID == "uid-gone"; });
    ASSERT_NE(written, again.inputs.end());
    EXPECT_EQ(written->kind, "audioDevice");
    EXPECT_EQ(QDir(r.path("Again Media")).entryList(QDir::Files).size(), 3) << "two movies and the picture";
    (void)media;
}

// The second record makes no input of its own, yet its key must lead to the first one's input;
// otherwise the program, saved under K2, would come back empty.
TEST(RestoringInputs, TwoRecordsOfOneCameraShareIt) {
    ProjectRig r;
    const std::string camera = r.captureManager->devices().at(0)->device().uniqueID.toStdString();
    Json inputs = Json::array({{{"key", K1}, {"kind", "captureDevice"}, {"name", "A"}, {"deviceUniqueID", camera}},
                               {{"key", K2}, {"kind", "captureDevice"}, {"name", "B"}, {"deviceUniqueID", camera}}});
    r.loadText("a.json", document({{"inputs", inputs}, {"previewKey", K1}, {"programKey", K2}}));
    ASSERT_EQ(r.mixer.inputs().size(), 1u);
    EXPECT_EQ(r.mixer.previewInputID(), r.inputAt(0)->id());
    EXPECT_EQ(r.mixer.programInputID(), r.inputAt(0)->id());
}
