/*
 * Checks how a KalmoProjectFile is turned into JSON text and back: decode() gives the structure or
 * throws DecodeError, and the two encoders give text or throw EncodeError. Refusals start from
 * minimalDocument(), the least that reads, with one change made to it. Round trips start from
 * fullFile(), which fills in the optional members, and rely on the structure's equality to notice
 * a loss. Everything happens in memory, with no show file on disk.
 */
#include "project/KalmoProjectFile.h"

#include <gtest/gtest.h>
#include <cmath>
#include <functional>
#include <limits>

using namespace kalmo;

namespace {

// The nine required members with empty collections: the smallest show file.
Json minimalDocument() {
    // Parsed anew on each call, so a case may change its copy freely. The values must match a
    // default-constructed KalmoProjectFile, because one test compares the two.
    return Json::parse(R"({"version":1,"defaultFadeDuration":2.0,"inputs":[],"outputRouting":{},
        "screenAssignments":{},"aspectModes":{},"mutedKeys":[],"midiInputBindings":{},"midiActionBindings":{}})");
}

// A scene that reads as it stands, with a chroma key of its own and another inside its only
// picture-in-picture. Optional members such as showBorder are left out, so that tests can add
// them.
const char* const sceneJSON = R"({"id":"6F1C1A52-3B2E-4C47-9C39-1D4E2B7A0001","name":"Open","fadeDuration":1,
    "keying":{"isEnabled":false,"colorRed":0,"colorGreen":1,"colorBlue":0,"tolerance":0.28,"edgeSoftness":0.12,
    "spillSuppression":0.5,"lightWrap":0.25},
    "pictureInPictures":[{"isEnabled":true,"centerX":0.8,"centerY":0.8,"width":0.28,"height":0.28,"cropLeft":0,
    "cropRight":0,"cropTop":0,"cropBottom":0,"keying":{"isEnabled":false,"colorRed":0,"colorGreen":1,"colorBlue":0,
    "tolerance":0.28,"edgeSoftness":0.12,"spillSuppression":0.5,"lightWrap":0.25}}]})";

// The length is passed along and the bytes are copied, so the result outlives the local string.
QByteArray bytesOf(const Json& j) {
    const std::string s = j.dump();
    return QByteArray(s.data(), static_cast<qsizetype>(s.size()));
}

// Decodes; the error message when it fails, empty when it reads.
std::string decodeError(const Json& j) {
    // Only DecodeError is caught; an exception of the JSON library that got out of decode() would
    // fail the test.
    try {
        (void)KalmoProjectFile::decode(bytesOf(j));
        return {};
    } catch (const DecodeError& e) {
        return e.what();
    }
}

SavedInput savedInput(const QString& key, const QString& kind, const QString& name) {
    SavedInput s;
    s.key = key;
    s.kind = kind;
    s.name = name;
    return s;
}

// A member left absent here would compare equal even if an encoder forgot it, so a member added to
// the format needs a value in this function too.
KalmoProjectFile fullFile() {
    KalmoProjectFile f;
    f.version = 1;
    f.defaultFadeDuration = 1.5;
    SavedInput camera = savedInput("A0000000-0000-0000-0000-000000000001", "captureDevice", "Desk Cam");
    camera.deviceUniqueID = "/dev/v4l/by-id/usb-cam";
    SavedInput clip = savedInput("A0000000-0000-0000-0000-000000000002", "mediaFile", "Opening");
    clip.mediaRelativePath = "Opening.mov";
    clip.markIn = 1.25;
    clip.markOut = 9.0;
    f.inputs = {camera, clip};
    f.previewKey = camera.key;
    f.programKey = clip.key;
    f.outputRouting = {{"2", clip.key}};
    f.screenAssignments = {{"1", "Studio Left"}};
    f.aspectModes = {{camera.key, "fill"}};
    f.mutedKeys = {clip.key};
    const SavedMIDITrigger note{"noteOn", 0, 36};
    f.midiInputBindings = {{camera.key, note}};
    // 15 and 127 are the highest channel, counted from 0, and the highest number MIDI allows.
    f.midiActionBindings = {{"cut", SavedMIDITrigger{"controlChange", 15, 127}}};
    f.midiPreviewBindings = SavedTriggerMap{{clip.key, note}};
    // Present but empty, which is not the same as absent: the round trip must bring back an empty
    // map.
    f.midiDSK1Bindings = SavedTriggerMap{};
    f.midiDSK2Bindings = SavedTriggerMap{{clip.key, SavedMIDITrigger{"noteOff", 3, 4}}};
    SavedScene scene;
    scene.id = "B0000000-0000-0000-0000-000000000001";
    scene.name = "Interview";
    scene.inputKey = camera.key;
    scene.fadeDuration = 0.5;
    // The position in the list is the bus, so the empty first place must survive and clip.key must
    // stay second. The show's own list further down has its gap at the end.
    scene.dskInputKeys = SavedKeyList{std::nullopt, clip.key};
    scene.musicTrackKey = "C0000000-0000-0000-0000-000000000001";
    SavedPIPConfig pip;
    pip.inputKey = clip.key;
    pip.isEnabled = true;
    pip.centerX = 0.25;
    pip.width = 0.3;
    pip.keying.isEnabled = true;
    // An explicit false has to stay apart from an absent flag, which a writer that skipped false
    // values would lose.
    pip.showBorder = false;
    scene.pictureInPictures = std::vector<SavedPIPConfig>{pip};
    f.scenes = std::vector<SavedScene>{scene};
    f.midiSceneBindings = SavedTriggerMap{{scene.id, note}};
    // The second entry is left at its defaults, so a layout nobody has touched must also come back
    // as an entry.
    f.pictureInPictures = std::vector<SavedPIPConfig>{pip, SavedPIPConfig{}};
    f.canvasMode = "dual4k";
    f.frameRate = "p59_94";
    f.dual4KOutputResolution = "full2x4K";
    f.outputBusSelections = SavedTextMap{{"3", "wideLeft"}};
    f.outputNDIEnabled = SavedFlagMap{{"1", true}};
    f.outputOMTEnabled = SavedFlagMap{{"1", false}};
    f.dskInputKeys = SavedKeyList{camera.key, std::nullopt};
    f.midiFaderBinding = SavedMIDITrigger{"controlChange", 0, 7};
    f.midiPIPMixPositionBindings = SavedTriggerMap{{"1", note}};
    f.midiPIPToggleBindings = SavedTriggerMap{{"5", note}};
    f.ndiUseHX = true;
    // This track has only its absolute path; the missing relative one must come back absent and
    // not as an empty text.
    f.musicPlaylist = SavedMusicPlaylist{"single", {SavedMusicTrack{"C0000000-0000-0000-0000-000000000001", "Bed",
                                                                    std::nullopt, "/music/bed.wav"}}};
    // As a double, 0.8f is about 0.800000012 and not 0.8, so rounding in the written number would
    // show.
    f.faderGains = SavedNumberMap{{clip.key, double(0.8f)}};
    return f;
}

} // namespace

TEST(ProjectFileFormat, DecodesOrRefusesEachShapeOfMember) {
    struct Case {
        const char* what;
        std::function<void(Json&)> change;
        const char* errorMentions;  // null: the document reads
    };
    // Each change is applied to a document that reads, so the error can come only from it. A whole
    // number will do for a decimal, but an integer member refuses even 1.0, since it is written
    // with a fraction. The version's value is not judged here: 7 reads as well as 1.
    const Case cases[] = {
        {"the nine required members alone", [](Json&) {}, nullptr},
        {"an unknown member", [](Json& j) { j["futureField"] = {{"x", 1}}; }, nullptr},
        {"another version", [](Json& j) { j["version"] = 7; }, nullptr},
        {"a whole number for a decimal", [](Json& j) { j["defaultFadeDuration"] = 3; }, nullptr},
        {"a null optional member", [](Json& j) { j["ndiUseHX"] = nullptr; }, nullptr},
        {"DSK keys with an empty bus", [](Json& j) { j["dskInputKeys"] = Json::parse(R"([null,"K"])"); }, nullptr},
        {"a scene with a PIP layout", [](Json& j) { j["scenes"] = Json::array({Json::parse(sceneJSON)}); }, nullptr},
        {"missing version", [](Json& j) { j.erase("version"); }, "version"},
        {"missing fade", [](Json& j) { j.erase("defaultFadeDuration"); }, "defaultFadeDuration"},
        {"missing inputs", [](Json& j) { j.erase("inputs"); }, "inputs"},
        {"missing routing", [](Json& j) { j.erase("outputRouting"); }, "outputRouting"},
        {"missing screens", [](Json& j) { j.erase("screenAssignments"); }, "screenAssignments"},
        {"missing aspect modes", [](Json& j) { j.erase("aspectModes"); }, "aspectModes"},
        {"missing muted keys", [](Json& j) { j.erase("mutedKeys"); }, "mutedKeys"},
        {"missing input bindings", [](Json& j) { j.erase("midiInputBindings"); }, "midiInputBindings"},
        {"missing action bindings", [](Json& j) { j.erase("midiActionBindings"); }, "midiActionBindings"},
        {"a null required member", [](Json& j) { j["inputs"] = nullptr; }, "inputs"},
        {"text for an integer", [](Json& j) { j["version"] = "1"; }, "version"},
        {"a fraction for an integer", [](Json& j) { j["version"] = 1.5; }, "version"},
        {"a fraction token for an integer", [](Json& j) { j["version"] = 1.0; }, "version"},
        {"text for a number", [](Json& j) { j["defaultFadeDuration"] = "2"; }, "defaultFadeDuration"},
        {"a present optional of the wrong type", [](Json& j) { j["ndiUseHX"] = "yes"; }, "ndiUseHX"},
        {"an array for a map", [](Json& j) { j["outputRouting"] = Json::array(); }, "outputRouting"},
        {"a number in a map of texts", [](Json& j) { j["outputRouting"]["2"] = 5; }, "outputRouting"},
        {"null among muted keys", [](Json& j) { j["mutedKeys"] = Json::parse("[null]"); }, "mutedKeys"},
        {"an input without a kind",
         [](Json& j) { j["inputs"] = Json::parse(R"([{"key":"K","name":"N"}])"); }, "inputs[0]: missing key \"kind\""},
        {"a fractional MIDI channel",
         [](Json& j) { j["midiActionBindings"]["cut"] = Json::parse(R"({"kind":"noteOn","channel":1.5,"number":3})"); },
         "channel"},
        {"a border flag of text",
         [](Json& j) {
             Json scene = Json::parse(sceneJSON);
             // The flag may be absent, but once present it must be a boolean; being optional does
             // not excuse a wrong type.
             scene["pictureInPictures"][0]["showBorder"] = "yes";
             // Json::array() makes it plain that a list with one scene is meant; bare braces can
             // be taken for the scene itself.
             j["scenes"] = Json::array({scene});
         },
         "showBorder"},
        {"a chroma key missing a member",
         [](Json& j) {
             Json scene = Json::parse(sceneJSON);
             // A chroma key is taken whole or not at all: a missing member is an error, not a
             // reason to fill in a default.
             scene["keying"].erase("lightWrap");
             j["scenes"] = Json::array({scene});
         },
         "keying"},
        {"a playlist without tracks", [](Json& j) { j["musicPlaylist"] = {{"mode", "playlist"}}; }, "tracks"},
        {"a top level that is no object", [](Json& j) { j = Json::array(); }, "object"},
    };
    for (const Case& c : cases) {
        // A new document for each case, so changes do not pile up.
        Json doc = minimalDocument();
        c.change(doc);
        const std::string error = decodeError(doc);
        if (!c.errorMentions) {
            EXPECT_EQ(error, "") << c.what;
        } else {
            EXPECT_NE(error.find(c.errorMentions), std::string::npos) << c.what << ": " << error;
        }
    }
    // Text that is no JSON, or no text at all, fails with the same exception type as a wrong
    // member, so callers need to catch only one.
    EXPECT_THROW(KalmoProjectFile::decode("not json at all"), DecodeError);
    EXPECT_THROW(KalmoProjectFile::decode(""), DecodeError);
    // A number beyond a double's range is refused like any other misfit.
    QByteArray huge = bytesOf(minimalDocument());
    // The number is put into the text because a Json double cannot hold 1e400. This needs the fade
    // to be written as exactly 2.0; if it were not, nothing would be replaced, and the text
    // printed on failure would show that.
    huge.replace("\"defaultFadeDuration\":2.0", "\"defaultFadeDuration\":1e400");
    EXPECT_THROW(KalmoProjectFile::decode(huge), DecodeError) << huge.toStdString();
}

TEST(ProjectFileFormat, NullAndMissingOptionalMembersAreBothAbsent) {
    Json doc = minimalDocument();
    Json scene = Json::parse(sceneJSON);
    // One null is set deep inside a scene and another at the top level, so both depths are
    // covered.
    scene["pictureInPictures"][0]["showBorder"] = nullptr;
    doc["scenes"] = Json::array({scene});
    doc["previewKey"] = nullptr;
    const KalmoProjectFile f = KalmoProjectFile::decode(bytesOf(doc));
    EXPECT_FALSE(f.previewKey);
    EXPECT_FALSE(f.scenes->at(0).pictureInPictures->at(0).showBorder);
    const KalmoProjectFile minimal = KalmoProjectFile::decode(bytesOf(minimalDocument()));
    // This also fixes the defaults: version 1 and a fade of 2.0 must be what a new
    // KalmoProjectFile starts with.
    EXPECT_EQ(minimal, KalmoProjectFile{}) << "every optional member absent, every collection empty";
}

TEST(ProjectFileFormat, EveryMemberSurvivesBothWrittenForms) {
    const KalmoProjectFile f = fullFile();
    // The two forms order their members differently, so each needs a round trip of its own.
    EXPECT_EQ(KalmoProjectFile::decode(f.encodePretty()), f);
    EXPECT_EQ(KalmoProjectFile::decode(f.encodeCompact()), f);
    // 0.8 as a 32-bit gain keeps its rounding in the 64-bit number written.
    EXPECT_EQ(KalmoProjectFile::decode(f.encodePretty()).faderGains->begin()->second, double(0.8f));
}

TEST(ProjectFileFormat, SavedFormIsIndentedWithSortedMembersAndTheBlankFormIsOneLine) {
    const QByteArray pretty = fullFile().encodePretty();
    // In sorted order aspectModes comes first, where the compact form begins with the version. The
    // two spaces are the indent.
    EXPECT_TRUE(pretty.startsWith("{\n  \"aspectModes\": {")) << pretty.left(40).toStdString();
    EXPECT_LT(pretty.indexOf("\"canvasMode\""), pretty.indexOf("\"defaultFadeDuration\""));
    EXPECT_LT(pretty.indexOf("\"midiActionBindings\""), pretty.indexOf("\"midiDSK1Bindings\""));
    EXPECT_LT(pretty.indexOf("\"outputRouting\""), pretty.indexOf("\"version\""));

    const QByteArray blank = KalmoProjectFile{}.encodeCompact();
    EXPECT_FALSE(blank.contains('\n'));
    // The compact form keeps the members in an order of its own, version, fade and then inputs,
    // and puts no spaces between them.
    EXPECT_TRUE(blank.startsWith("{\"version\":1,\"defaultFadeDuration\":2.0,\"inputs\":[]")) << blank.toStdString();
    // Reading takes null and absent alike, but writing uses only the second.
    EXPECT_FALSE(blank.contains("previewKey")) << "an absent member is left out, never null";
    EXPECT_FALSE(blank.contains("null"));
}

TEST(ProjectFileFormat, ANumberThatIsNotFiniteIsNotWritten) {
    // JSON has no way to write these two. The library would put null in their place, which the
    // reader refuses for a required member, so a show saved that way could not be opened again.
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
        KalmoProjectFile f = fullFile();
        (*f.scenes)[0].keying.tolerance = bad;
        // Caught by hand and not with EXPECT_THROW, because the message is checked too: it has to
        // give the path to the bad number, down to the scene's index.
        try {
            (void)f.encodePretty();
            ADD_FAILURE() << "written";
        } catch (const EncodeError& e) {
            EXPECT_NE(std::string(e.what()).find("scenes.[0].keying.tolerance"), std::string::npos) << e.what();
        }
        // Starts over so that the fade is the only bad number. This covers a member at the top
        // level and the compact encoder, where the case above used a nested one and the pretty
        // form.
        f = fullFile();
        f.defaultFadeDuration = bad;
        EXPECT_THROW((void)f.encodeCompact(), EncodeError);
    }
}
