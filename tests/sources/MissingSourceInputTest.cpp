/*
 * Checks the placeholder that stands in a show for a source that could not be found. It has to
 * carry the saved kind text and identifiers through unchanged, while reporting itself as missing,
 * unavailable and without sound. Muting is tried separately by counting signals, since it must not
 * disturb anything else.
 */
#include "model/AnyInputSource.h"
#include "model/FrameProvider.h"
#include "sources/MissingSourceInput.h"

#include <gtest/gtest.h>

using namespace kalmo;

TEST(MissingSourceInput, KeepsWhatWasSavedAndDeliversNothing) {
    const struct {
        const char* savedKind;
        std::optional<InputKind> known;
        SavedSourceIdentifiers ids;
    } cases[] = {
        {"captureDevice", InputKind::captureDevice, {"/dev/v4l/by-id/usb-Cam-video-index0", {}, {}, {}, {}}},
        {"ndi", InputKind::ndi, {{}, "STUDIO (Camera 1)", {}, {}, {}}},
        {"mediaFile", InputKind::mediaFile, {{}, {}, {}, "media/intro.mov", "/shows/a/media/intro.mov"}},
        // A kind this version does not know stays as it was; it does not become a camera.
        {"holographicFeed", std::nullopt, {"kept-anyway", {}, "omt://10.0.0.5:6400", {}, {}}},
        {"", std::nullopt, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.savedKind);
        auto placeholder = std::make_shared<MissingSourceInput>("Camera 1", c.savedKind, c.ids);
        EXPECT_EQ(placeholder->kind(), InputKind::missing);
        EXPECT_FALSE(placeholder->isAvailable());
        EXPECT_FALSE(placeholder->hasAudio());
        // The cast fails because the placeholder's type does not implement FrameProvider at all,
        // so code that looks for pictures this way passes it by.
        EXPECT_FALSE(dynamic_cast<FrameProvider*>(placeholder.get())) << "nothing to draw";
        EXPECT_EQ(placeholder->name(), "Camera 1");
        EXPECT_EQ(placeholder->originalKindText(), c.savedKind);
        // The text and the parsed kind are kept apart: "holographicFeed" parses to no kind, yet
        // its text stays intact and can be written back as it was.
        EXPECT_EQ(placeholder->originalKind(), c.known);
        EXPECT_EQ(placeholder->identifiers(), c.ids);
        AnyInputSource wrapper(placeholder);
        // The wrapper passes on the placeholder's own id instead of making a second one.
        EXPECT_EQ(wrapper.id(), placeholder->id());
        EXPECT_FALSE(wrapper.id().isNull());
    }
    // Equal names, kinds and identifiers do not make two placeholders the same input.
    MissingSourceInput a("A", "ndi", {}), b("A", "ndi", {});
    EXPECT_NE(a.id(), b.id()) << "every placeholder gets an identity of its own";
}

TEST(MissingSourceInput, MutingChangesOnlyTheMuteFlag) {
    MissingSourceInput placeholder("Camera 1", "captureDevice", {"id-1", {}, {}, {}, {}});
    int muted = 0, names = 0, availability = 0, changes = 0;
    QObject::connect(&placeholder, &InputSource::isMutedChanged, [&](bool) { ++muted; });
    QObject::connect(&placeholder, &InputSource::nameChanged, [&](const QString&) { ++names; });
    QObject::connect(&placeholder, &InputSource::isAvailableChanged, [&](bool) { ++availability; });
    QObject::connect(&placeholder, &InputSource::changed, [&] { ++changes; });
    placeholder.setMuted(true);
    EXPECT_TRUE(placeholder.isMuted());
    EXPECT_EQ(muted, 1);
    // The general changed signal comes along with the specific one, once for the one change.
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(names, 0);
    EXPECT_EQ(availability, 0);
    EXPECT_FALSE(placeholder.isAvailable());
    EXPECT_EQ(placeholder.originalKindText(), "captureDevice");
    EXPECT_EQ(placeholder.identifiers().deviceUniqueID, "id-1");
}
