/*
 * Checks how fittedRect scales a picture into a target and centres it: the smaller of the width
 * and height ratios keeps the picture whole, the larger one covers the target, and stretch ignores
 * the picture's shape.
 */
#include "model/ThumbnailAspectMode.h"

#include <gtest/gtest.h>

using namespace kalmo;

// The ratios are 1920 / 640 = 3 and 1080 / 480 = 2.25. Scaling by 2.25 gives 1440 by 1080 at x =
// (1920 - 1440) / 2 = 240; scaling by 3 gives 1920 by 1440 at y = (1080 - 1440) / 2 = -180.
TEST(Fit, EachModeFitsA4by3PictureInto16by9) {
    struct Case {
        ThumbnailAspectMode mode;
        FitRect expected;
    } cases[] = {
        {ThumbnailAspectMode::original, {240, 0, 1440, 1080}},
        {ThumbnailAspectMode::sixteenByNine, {240, 0, 1440, 1080}},
        {ThumbnailAspectMode::crop, {0, -180, 1920, 1440}},
        {ThumbnailAspectMode::fill, {0, -180, 1920, 1440}},
        {ThumbnailAspectMode::stretch, {0, 0, 1920, 1080}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fittedRect(c.mode, 640, 480, 1920, 1080), c.expected) << toRaw(c.mode).toStdString();
}

TEST(Fit, TallPictureFitsByHeightAndFillsByWidth) {
    EXPECT_EQ(fittedRect(ThumbnailAspectMode::original, 1080, 1920, 1920, 1080),
              (FitRect{656.25, 0, 607.5, 1080}));
    const FitRect fill = fittedRect(ThumbnailAspectMode::crop, 1080, 1920, 1920, 1080);
    EXPECT_DOUBLE_EQ(fill.x, 0);
    EXPECT_DOUBLE_EQ(fill.width, 1920);
    // The height, 3413.33..., has no finite binary form, so these two checks allow a tolerance.
    EXPECT_NEAR(fill.height, 1920.0 * 1920.0 / 1080.0, 1e-9);
    EXPECT_NEAR(fill.y, (1080 - fill.height) / 2, 1e-9);
}

TEST(Fit, MissingModeMeansCrop) {
    EXPECT_EQ(defaultAspectMode, ThumbnailAspectMode::crop);
}

TEST(Fit, ZeroOrInvalidExtentsGiveAnEmptyRectAtTheCentre) {
    for (auto mode : allCases<ThumbnailAspectMode>()) {
        EXPECT_EQ(fittedRect(mode, 0, 480, 1920, 1080), (FitRect{960, 540, 0, 0}));
        EXPECT_EQ(fittedRect(mode, 640, 0, 1920, 1080), (FitRect{960, 540, 0, 0}));
        // The centre is the target's, so a target width of 0 puts x at 0 while y stays 540.
        EXPECT_EQ(fittedRect(mode, 640, 480, 0, 1080), (FitRect{0, 540, 0, 0}));
        EXPECT_EQ(fittedRect(mode, 640, 480, 0, 0), (FitRect{0, 0, 0, 0}));
        EXPECT_EQ(fittedRect(mode, std::nan(""), 480, 100, 100), (FitRect{50, 50, 0, 0}));
    }
}
