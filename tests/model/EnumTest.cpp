/*
 * Holds the raw texts, labels and order of the show's choice types to fixed tables, and the frame
 * rates to exact fractions. One template turns each raw text into a value and back, and collects
 * the values to compare their order with the type's own listing. A changed raw text or a reordered
 * listing therefore fails here.
 */
#include "model/CanvasMode.h"
#include "model/Dual4KOutputResolution.h"
#include "model/FrameRate.h"
#include "model/InputKind.h"
#include "model/OutputBusSelection.h"
#include "model/OutputContentMode.h"
#include "model/ThumbnailAspectMode.h"

#include <gtest/gtest.h>

using namespace kalmo;

namespace {
// Rows have to be in the order of the type's listing, since the values are collected as they come.
template <typename E>
void expectCases(const std::vector<std::pair<const char*, const char*>>& rawAndLabel) {
    std::vector<E> expected;
    for (const auto& [raw, label] : rawAndLabel) {
        const auto e = fromRaw<E>(QString::fromLatin1(raw));
        // Stops this helper, not the test that called it, so an empty e is not read and the next
        // type is still checked.
        ASSERT_TRUE(e) << raw;
        EXPECT_EQ(toRaw(*e), QString::fromLatin1(raw));
        // Decided at compile time: a type without labels or a listing need not support labelOf,
        // idOf or allCases, and its label texts go unread.
        if constexpr (EnumInfo<E>::hasLabel) {
            EXPECT_EQ(labelOf(*e), QString::fromUtf8(label)) << raw;
        }
        if constexpr (EnumInfo<E>::listed) {
            EXPECT_EQ(idOf(*e), QString::fromLatin1(raw));
        }
        expected.push_back(*e);
    }
    if constexpr (EnumInfo<E>::listed) {
        EXPECT_EQ(allCases<E>(), expected) << "declaration order";
    }
}
} // namespace

TEST(ShowChoices, RawValuesLabelsAndListingOrder) {
    expectCases<InputKind>({{"ndi", ""}, {"omt", ""}, {"captureDevice", ""}, {"mediaFile", ""},
                            {"stillImage", ""}, {"audioDevice", ""}, {"missing", ""}});
    expectCases<FrameRate>({{"p23_98", "23.98p"}, {"p25", "25p"}, {"p29_97", "29.97p"},
                            {"p30", "30p"}, {"p48", "48p"}, {"p50", "50p"},
                            {"p59_94", "59.94p"}, {"p60", "60p"}});
    expectCases<CanvasMode>({{"hd", "HD"}, {"uhd", "4K"}, {"dual4k", "2 x 4K"}});
    expectCases<Dual4KOutputResolution>({{"standard4K", "4K"}, {"full2x4K", "2 x 4K"}});
    expectCases<ThumbnailAspectMode>({{"original", "Original"}, {"sixteenByNine", "16:9"},
                                      {"crop", "Crop"}, {"fill", "Fill"}, {"stretch", "Stretch"}});
    expectCases<OutputBusSelection>({{"program", "Program"}, {"preview", "Preview"},
                                     {"dsk1", "DSK 1"}, {"dsk2", "DSK 2"},
                                     {"wideLeft", "Left side (2 x 4K)"},
                                     {"wideRight", "Right side (2 x 4K)"},
                                     {"syncTest", "Sync Test"}});
    expectCases<OutputContentMode>({{"program", "Program"}, {"multiviewer", "Multiviewer"}});
}

TEST(ShowChoices, OnlyTheExactRawTextNamesACase) {
    // Wrong case, stray spaces, a label in place of the raw text, and no text at all; p25 is a raw
    // text and 25p its label.
    for (const char* text : {"P25", " p25", "p25 ", "25p", "", "HD", "Program"}) {
        EXPECT_FALSE(fromRaw<FrameRate>(QString::fromLatin1(text))) << text;
        EXPECT_FALSE(fromRaw<CanvasMode>(QString::fromLatin1(text))) << text;
        EXPECT_FALSE(fromRaw<OutputBusSelection>(QString::fromLatin1(text))) << text;
    }
    EXPECT_EQ(fromRaw<FrameRate>("p25"), FrameRate::p25);
}

TEST(ShowChoices, NetworkKindsShareOneTileSymbol) {
    EXPECT_EQ(symbolName(InputKind::ndi), symbolName(InputKind::omt));
    EXPECT_EQ(symbolName(InputKind::missing), "questionmark.square.dashed");
    EXPECT_EQ(symbolName(InputKind::mediaFile), "film");
}

TEST(FrameRate, ExactRationals) {
    struct Case {
        FrameRate rate;
        std::int64_t num, den;
    } cases[] = {{FrameRate::p23_98, 24000, 1001}, {FrameRate::p25, 25, 1},
                 {FrameRate::p29_97, 30000, 1001}, {FrameRate::p30, 30, 1},
                 {FrameRate::p48, 48, 1},          {FrameRate::p50, 50, 1},
                 {FrameRate::p59_94, 60000, 1001}, {FrameRate::p60, 60, 1}};
    for (const auto& c : cases) {
        EXPECT_EQ(frameRateRational(c.rate), (Rational{c.num, c.den}));
        EXPECT_EQ(framesPerSecond(c.rate), static_cast<double>(c.num) / static_cast<double>(c.den));
        // A frame's length is the rate turned upside down: 30000/1001 frames per second gives
        // 1001/30000 of a second.
        const MediaTime d = frameDuration(c.rate);
        EXPECT_EQ(d.value, c.den);
        EXPECT_EQ(d.timescale, c.num);
    }
    // 30000 / 1001 is 29.97002997..., so a rate shortened to 29.97 would drift away from it.
    EXPECT_NE(framesPerSecond(FrameRate::p29_97), 29.97) << "never truncated";
    EXPECT_NEAR(framesPerSecond(FrameRate::p59_94), 59.94005994, 1e-8);
}
