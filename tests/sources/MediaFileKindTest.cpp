#include "sources/MediaFileKind.h"

#include <gtest/gtest.h>

using namespace kalmo;

// One rule for files that are added, dropped or swapped in: by the type the extension
// names, whatever the letter case; the contents are never read.
TEST(MediaFileKind, TheExtensionsTypeDecides) {
    struct Case {
        const char* path;
        MediaFileKind kind;
    };
    const Case cases[] = {
        {"/shots/logo.png", MediaFileKind::stillImage},
        {"/shots/Photo.JPG", MediaFileKind::stillImage},
        {"/shots/a.JPEG", MediaFileKind::stillImage},
        {"/shots/still.tiff", MediaFileKind::stillImage},
        {"/shots/e.tif", MediaFileKind::stillImage},
        {"/shots/f.bmp", MediaFileKind::stillImage},
        {"/shots/g.gif", MediaFileKind::stillImage},
        {"/shots/icon.svg", MediaFileKind::stillImage},
        {"/clips/interview.mov", MediaFileKind::mediaFile},
        {"/clips/opener.mp4", MediaFileKind::mediaFile},
        {"/clips/loop.MKV", MediaFileKind::mediaFile},
        // Also a translation file's extension: the media type wins.
        {"/clips/feed.ts", MediaFileKind::mediaFile},
        {"/audio/bed.mp3", MediaFileKind::mediaFile},
        {"/audio/sting.wav", MediaFileKind::mediaFile},
        {"/stuff/no-extension", MediaFileKind::mediaFile},
        {"/stuff/file.qqqunknownext", MediaFileKind::mediaFile},
        {"/notes/running order.txt", MediaFileKind::other},
        {"/notes/script.pdf", MediaFileKind::other},
        {"/shows/Kalmo Show.json", MediaFileKind::other},
    };
    for (const Case& c : cases) EXPECT_EQ(mediaFileKindForPath(c.path), c.kind) << c.path;
}

TEST(MediaFileKind, AnInputIsNamedAfterItsFileWithoutTheLastExtension) {
    EXPECT_EQ(inputNameForPath("/clips/interview.final.mov"), "interview.final");
    EXPECT_EQ(inputNameForPath("/m/Logo.PNG"), "Logo");
    EXPECT_EQ(inputNameForPath("/stuff/no-extension"), "no-extension");
}
