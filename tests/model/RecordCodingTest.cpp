/*
 * Checks that scene records survive being written as JSON and read back, and that their rules for
 * defaults, equality and tile lists hold. Converting a record to Json writes its keys in field
 * order and leaves out an empty optional field; get reads the record back and throws DecodeError
 * when a required key is missing or a value has the wrong kind. The tests build their own records,
 * often through sampleSlot, so they share no state and can run in any order.
 */
#include "model/ChromaKeyConfig.h"
#include "model/InputCrop.h"
#include "model/MixerScene.h"
#include "model/MultiviewerConfig.h"
#include "model/PictureInPictureConfig.h"

#include <gtest/gtest.h>
#include <limits>

using namespace kalmo;

namespace {
// Collects the keys in the order Json iterates them. The expected lists are not alphabetical, so
// the comparisons hold only while Json keeps insertion order; a sorted object would put "bottom"
// before "left".
std::vector<std::string> keysOf(const Json& j) {
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    return keys;
}

// Goes through text, not just through a Json value in memory, so the number formatting and the
// parser are covered as well.
template <typename T>
T roundTrip(const T& value) {
    return Json::parse(Json(value).dump()).get<T>();
}

// Moves several fields off their defaults, so that a field lost in coding shows up as a
// difference. The inputID has to be set for its key to be written. Each call makes new ids, so two
// samples are never equal; tests that need equal slots copy one.
PictureInPictureConfig sampleSlot() {
    auto slot = defaultPictureInPictures()[0];
    slot.inputID = QUuid::createUuid();
    slot.isEnabled = true;
    slot.cropLeft = 0.1;
    slot.keying.isEnabled = true;
    return slot;
}
} // namespace

TEST(RecordCoding, KeysAreTheFieldNamesInFieldOrder) {
    EXPECT_EQ(keysOf(Json(InputCrop{})), (std::vector<std::string>{"left", "right", "top", "bottom"}));
    EXPECT_EQ(keysOf(Json(ChromaKeyConfig{})),
              (std::vector<std::string>{"isEnabled", "colorRed", "colorGreen", "colorBlue",
                                        "tolerance", "edgeSoftness", "spillSuppression",
                                        "lightWrap"}));
    EXPECT_EQ(keysOf(Json(sampleSlot())),
              (std::vector<std::string>{"id", "inputID", "isEnabled", "centerX", "centerY",
                                        "width", "height", "cropLeft", "cropRight", "cropTop",
                                        "cropBottom", "keying", "showBorder"}));
    EXPECT_EQ(keysOf(Json(MultiviewerConfig{})),
              (std::vector<std::string>{"tileCount", "tileInputIDs"}));
}

TEST(RecordCoding, EveryRecordRoundTrips) {
    InputCrop crop{0.1, 0.2, 0.0, 0.25};
    EXPECT_EQ(roundTrip(crop), crop);
    ChromaKeyConfig key;
    key.isEnabled = true;
    key.colorBlue = 0.75;
    EXPECT_EQ(roundTrip(key), key);
    const auto slot = sampleSlot();
    EXPECT_EQ(roundTrip(slot), slot);
    MultiviewerConfig mv;
    mv.setTileCount(8);
    mv.tileInputIDs[2] = QUuid::createUuid();
    EXPECT_EQ(roundTrip(mv), mv);
    // In a list an empty entry must hold its place, or the tiles after it would move up; an empty
    // optional field of a record is left out instead.
    EXPECT_TRUE(Json(mv)["tileInputIDs"][0].is_null()) << "an empty tile is coded as null";
    MixerScene scene{QUuid::createUuid(), "Wide", QUuid::createUuid(), 1.5, key,
                     std::vector<PictureInPictureConfig>{slot},
                     std::vector<std::optional<QUuid>>{QUuid::createUuid(), std::nullopt},
                     QUuid::createUuid()};
    EXPECT_EQ(roundTrip(scene), scene);
}

TEST(RecordCoding, UuidsAreWrittenAsUpperCaseCanonicalText) {
    const auto slot = sampleSlot();
    const std::string id = Json(slot)["id"].get<std::string>();
    EXPECT_EQ(id, uuidText(slot.id).toStdString());
    // 32 hex digits and 4 hyphens, with no braces around them.
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(QString::fromStdString(id), QString::fromStdString(id).toUpper());
}

TEST(RecordCoding, SlotWithoutInputHasTwelveKeysAndRoundTrips) {
    const auto slot = defaultPictureInPictures()[4];
    const Json j(slot);
    // One fewer than the thirteen keys of sampleSlot, because the empty inputID is not written.
    EXPECT_EQ(j.size(), 12u);
    EXPECT_FALSE(j.contains("inputID"));
    EXPECT_EQ(j.get<PictureInPictureConfig>(), slot);
}

TEST(RecordCoding, OptionalsReadAbsentWhenMissingOrNull) {
    Json j(sampleSlot());
    // A null is accepted here only because inputID is optional; the same null in centerX fails the
    // record, as StrictnessFailsTheWholeRecord shows.
    j["inputID"] = nullptr;
    EXPECT_FALSE(j.get<PictureInPictureConfig>().inputID);

    MixerScene scene{QUuid::createUuid(), "Empty", std::nullopt, 0.5, ChromaKeyConfig{}, std::nullopt,
                     std::nullopt, std::nullopt};
    const Json coded(scene);
    // Four of the eight fields are empty optionals, so only the other four leave a key.
    EXPECT_EQ(keysOf(coded), (std::vector<std::string>{"id", "name", "fadeDuration", "keying"}));
    const auto decoded = coded.get<MixerScene>();
    EXPECT_FALSE(decoded.pictureInPictures.has_value());
    EXPECT_EQ(decoded, scene);
    EXPECT_FALSE(Json(decoded).contains("pictureInPictures")) << "encodes again without the key";
}

TEST(RecordCoding, StrictnessFailsTheWholeRecord) {
    struct Case {
        const char* what;
        std::function<void(Json&)> spoil;
    };
    const Case slotCases[] = {
        {"missing keying", [](Json& j) { j.erase("keying"); }},
        {"missing showBorder", [](Json& j) { j.erase("showBorder"); }},
        {"null required field", [](Json& j) { j["centerX"] = nullptr; }},
        {"number as text", [](Json& j) { j["width"] = "0.28"; }},
        {"Boolean as number", [](Json& j) { j["isEnabled"] = 1; }},
        {"bad key inside keying", [](Json& j) { j["keying"].erase("lightWrap"); }},
        {"UUID with braces", [](Json& j) { j["id"] = "{" + j["id"].get<std::string>() + "}"; }},
        {"UUID not text", [](Json& j) { j["inputID"] = 12; }},
        {"not an object", [](Json& j) { j = Json::array(); }},
    };
    for (const auto& c : slotCases) {
        // Each case spoils a fresh, valid slot in one way, so a throw can only come from that one
        // defect.
        Json j(sampleSlot());
        c.spoil(j);
        EXPECT_THROW(j.get<PictureInPictureConfig>(), DecodeError) << c.what;
    }
    Json crop(InputCrop{});
    crop.erase("top");
    EXPECT_THROW(crop.get<InputCrop>(), DecodeError);

    Json mv(MultiviewerConfig{});
    mv["tileCount"] = 4.5;
    EXPECT_THROW(mv.get<MultiviewerConfig>(), DecodeError) << "an integer field refuses fractions";
    // Puts the count right again, so that the next throw can only come from the list.
    mv["tileCount"] = 4;
    mv["tileInputIDs"] = "none";
    EXPECT_THROW(mv.get<MultiviewerConfig>(), DecodeError);

    Json scene(MixerScene{QUuid::createUuid(), "S", std::nullopt, 1.0, ChromaKeyConfig{},
                          std::nullopt, std::nullopt, std::nullopt});
    // The key may be absent, but once present its content must be valid: a bad entry fails the
    // scene instead of being dropped or read as no list.
    scene["dskInputIDs"] = Json::array({"not-a-uuid"});
    EXPECT_THROW(scene.get<MixerScene>(), DecodeError);
}

TEST(RecordCoding, UuidsAreReadInEitherCase) {
    auto slot = sampleSlot();
    Json j(slot);
    j["id"] = uuidText(slot.id).toLower().toStdString();
    EXPECT_EQ(j.get<PictureInPictureConfig>().id, slot.id);
}

TEST(RecordEquality, NaNNeverEqualsAndEveryFieldCounts) {
    ChromaKeyConfig nanKey;
    // Fields are compared by value and NaN equals nothing, so a record holding one differs even
    // from itself. Code that skips work when old and new are equal will see such a record as
    // changed every time.
    nanKey.tolerance = std::nan("");
    EXPECT_FALSE(nanKey == nanKey);
    InputCrop crop{std::nan(""), 0, 0, 0};
    EXPECT_FALSE(crop == crop);

    auto a = sampleSlot();
    auto b = a;
    EXPECT_EQ(a, b);
    b.showBorder = !b.showBorder;
    EXPECT_NE(a, b);
    // Back to an exact copy, so that the id is the only difference in the next comparison.
    b = a;
    b.id = QUuid::createUuid();
    EXPECT_NE(a, b) << "the id takes part in equality";

    MixerScene s1{QUuid::createUuid(), "A", std::nullopt, 1, {}, std::nullopt, std::nullopt, std::nullopt};
    MixerScene s2 = s1;
    // The copy shares every field with s1, its id included, so only the empty list against the
    // absent one can make them differ.
    s2.pictureInPictures = std::vector<PictureInPictureConfig>{};
    EXPECT_NE(s1, s2) << "an absent list equals only an absent list";
}

TEST(DefaultSlots, FiveSlotsWithFixedGeometryAndNewIds) {
    const auto first = defaultPictureInPictures();
    const auto second = defaultPictureInPictures();
    ASSERT_EQ(first.size(), 5u);
    const std::pair<double, double> centres[] = {{0.8, 0.8}, {0.2, 0.8}, {0.8, 0.2}, {0.2, 0.2}, {0.5, 0.85}};
    for (size_t i = 0; i < 5; ++i) {
        const auto& s = first[i];
        EXPECT_EQ(s.centerX, centres[i].first);
        EXPECT_EQ(s.centerY, centres[i].second);
        EXPECT_EQ(s.width, 0.28);
        EXPECT_EQ(s.height, 0.28);
        EXPECT_FALSE(s.isEnabled);
        EXPECT_FALSE(s.inputID);
        EXPECT_TRUE(s.showBorder);
        EXPECT_EQ(s.keying, ChromaKeyConfig{});
        EXPECT_EQ(s.cropLeft + s.cropRight + s.cropTop + s.cropBottom, 0.0);
        EXPECT_NE(s.id, second[i].id);
        // With the id copied over, equality covers the remaining fields: two calls give the same
        // slots apart from their ids.
        auto sameGeometry = second[i];
        sameGeometry.id = s.id;
        EXPECT_EQ(sameGeometry, s);
    }
    EXPECT_NE(first, second);
}

TEST(Multiviewer, TileCountChangesKeepLeadingTiles) {
    MultiviewerConfig mv;
    EXPECT_EQ(mv.tileCount, 4);
    EXPECT_EQ(mv.tileInputIDs.size(), 4u);
    mv.setTileCount(8);
    std::vector<QUuid> ids;
    for (int i = 0; i < 8; ++i) {
        ids.push_back(QUuid::createUuid());
        mv.tileInputIDs[static_cast<size_t>(i)] = ids.back();
    }
    // Shrinking drops tiles 4 to 7 for good. Growing back to 8 keeps the first four ids and adds
    // empty tiles; it does not bring the old ids back.
    mv.setTileCount(4);
    ASSERT_EQ(mv.tileInputIDs.size(), 4u);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(mv.tileInputIDs[i], ids[i]);
    mv.setTileCount(8);
    ASSERT_EQ(mv.tileInputIDs.size(), 8u);
    for (size_t i = 4; i < 8; ++i) EXPECT_FALSE(mv.tileInputIDs[i]) << "new tiles are empty";
    mv.setTileCount(-3);
    EXPECT_EQ(mv.tileCount, 0);
    EXPECT_TRUE(mv.tileInputIDs.empty());
}

// After decoding, the count and the list need not agree: tileCount is brought into 0 to
// maxTileCount, but tileInputIDs is not resized as setTileCount would do. A stored 16 beside the
// default list gives a count of 16 and four tiles, so a reader must check the list's size before
// indexing by the count.
TEST(Multiviewer, DecodedTileCountIsClampedAndTheListKeptAsStored) {
    struct Case {
        std::int64_t stored, decoded;
    };
    const Case cases[] = {
        {16, 16},
        {0, 0},
        {-3, 0},
        {MultiviewerConfig::maxTileCount + 1, MultiviewerConfig::maxTileCount},
        {std::numeric_limits<std::int64_t>::max(), MultiviewerConfig::maxTileCount},
        {std::numeric_limits<std::int64_t>::min(), 0},
    };
    for (const auto& c : cases) {
        Json j(MultiviewerConfig{});
        j["tileCount"] = c.stored;
        const auto mv = j.get<MultiviewerConfig>();
        EXPECT_EQ(mv.tileCount, c.decoded) << c.stored;
        EXPECT_EQ(mv.tileInputIDs.size(), 4u) << "the list may differ in length from the count";
    }
}

TEST(InputCrop, AdjustedWhenAnySideIsNonZero) {
    EXPECT_FALSE((InputCrop{0, 0, 0, 0}).isAdjusted());
    EXPECT_TRUE((InputCrop{0, 0, 0, 0.01}).isAdjusted());
    // The test is for non-zero, not for above zero, so a negative side counts as adjusted too.
    EXPECT_TRUE((InputCrop{-0.1, 0, 0, 0}).isAdjusted());
}
