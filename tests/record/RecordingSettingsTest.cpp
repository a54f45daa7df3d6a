// The recording settings, the bit-rate rule and the naming of files and ISO channels.

#include "RecordTestSupport.h"
#include "core/MemorySettings.h"
#include "record/RecordingBitrateTier.h"
#include "record/RecordingFileNames.h"
#include "record/RecordingSettings.h"

#include <QDateTime>
#include <QTemporaryDir>

namespace kalmo::test {
namespace {

// An empty store stands in for a first launch, so each value here is a default supplied by the
// settings object. LoadsWhatIsStoredAndWritesItBack expects the same defaults when a key is
// missing or holds an unknown name, so changing one means updating both tests.
TEST(RecordingSettings, NewInstallationRecordsProRes422WithProgramAndNoFolder) {
    MemorySettings store;
    RecordingSettings s(store);
    EXPECT_EQ(s.recordingFormat(), RecordingFormat::proRes422);
    EXPECT_EQ(recordingFileExtension(s.recordingFormat()), "mov");
    EXPECT_EQ(s.recordingBitrateTier(), RecordingBitrateTier::standard);
    EXPECT_TRUE(s.recordProgramEnabled());
    EXPECT_FALSE(s.recordSplitEnabled());
    EXPECT_EQ(s.recordSplitMinutes(), 30);
    EXPECT_FALSE(s.recordingFolderURL());
    EXPECT_TRUE(s.isoEnabledInputIDs().empty());
    // Nothing is written before something is stored.
    EXPECT_FALSE(store.contains(RecordingSettings::formatKey));
}

TEST(RecordingSettings, LoadsWhatIsStoredAndWritesItBack) {
    // Removed from disk when the test ends, so it has to outlive the loop that checks its path as
    // an existing folder.
    QTemporaryDir folder;
    // Fields without a trailing underscore go into the store; those with one are what the getters
    // must return.
    struct Case {
        const char* name;
        // QVariant lets a case store a typed value, its text form or, with {}, nothing.
        QVariant folderPath, format, tier, program, split, minutes;
        bool expectFolder;
        RecordingFormat format_;
        RecordingBitrateTier tier_;
        bool program_, split_;
        qint64 minutes_;
    };
    const QString file = folder.filePath("a-file");
    // Creates an empty file, closed again when the temporary QFile is destroyed. The last case
    // needs a path that exists but is not a directory.
    QFile(file).open(QIODevice::WriteOnly);
    // Names are matched by exact case: "ProRes422" is unknown although "proResLT" loads, so it
    // falls back to proRes422, just as "medium" falls back to standard. Minutes are not clamped on
    // loading either, so -5 comes back as -5, while a missing value gives 30.
    const std::vector<Case> cases{
        {"everything stored", folder.path(), "h265", "high", false, true, 45, true, RecordingFormat::h265,
         RecordingBitrateTier::high, false, true, 45},
        {"text values as an INI file keeps them", folder.path(), "proResLT", "low", "false", "true", "0", true,
         RecordingFormat::proResLT, RecordingBitrateTier::low, false, true, 0},
        {"a folder that is gone and unknown names", folder.filePath("gone"), "ProRes422", "medium", {}, {}, -5, false,
         RecordingFormat::proRes422, RecordingBitrateTier::standard, true, false, -5},
        {"a path naming a file", file, {}, {}, {}, {}, {}, false, RecordingFormat::proRes422,
         RecordingBitrateTier::standard, true, false, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemorySettings store;
        const std::pair<QString, QVariant> stored[] = {
            {RecordingSettings::folderPathKey, c.folderPath}, {RecordingSettings::formatKey, c.format},
            {RecordingSettings::bitrateTierKey, c.tier},      {RecordingSettings::recordProgramEnabledKey, c.program},
            {RecordingSettings::splitEnabledKey, c.split},    {RecordingSettings::splitMinutesKey, c.minutes}};
        // An invalid QVariant is skipped so that its key is truly absent, which is what makes the
        // defaults apply.
        for (const auto& [key, value] : stored)
            if (value.isValid()) store.setValue(key, value);
        // Loading happens in the constructor, so the store must be filled before this line.
        RecordingSettings s(store);
        EXPECT_EQ(s.recordingFolderURL().has_value(), c.expectFolder);
        EXPECT_EQ(s.recordingFormat(), c.format_);
        EXPECT_EQ(s.recordingBitrateTier(), c.tier_);
        EXPECT_EQ(s.recordProgramEnabled(), c.program_);
        EXPECT_EQ(s.recordSplitEnabled(), c.split_);
        EXPECT_EQ(s.recordSplitMinutes(), c.minutes_);
        // A stored folder path is left as it was, used or not.
        EXPECT_EQ(store.value(RecordingSettings::folderPathKey), c.folderPath);
        // Values read are written back in their own form; unknown names are left alone.
        if (fromRaw<RecordingFormat>(c.format.toString()))
            EXPECT_EQ(store.value(RecordingSettings::formatKey).toString(), toRaw(c.format_));
        else
            EXPECT_EQ(store.value(RecordingSettings::formatKey), c.format);
    }
}

TEST(RecordingSettings, EveryAssignmentIsStoredAndAnnounced) {
    MemorySettings store;
    RecordingSettings s(store);
    int changes = 0;
    QObject::connect(&s, &RecordingSettings::recordSplitMinutesChanged, [&](qint64) { ++changes; });
    QObject::connect(&s, &RecordingSettings::recordingFormatChanged, [&](RecordingFormat) { ++changes; });
    // Setting the default again must still write the key and emit the signal. With the 0 and the
    // h264 below, that makes the three changes counted at the end; a setter that returned early on
    // equal values would give two.
    s.setRecordSplitMinutes(30);  // unchanged, still written
    EXPECT_EQ(store.value(RecordingSettings::splitMinutesKey).toLongLong(), 30);
    s.setRecordSplitMinutes(0);  // no clamp
    EXPECT_EQ(store.value(RecordingSettings::splitMinutesKey).toLongLong(), 0);
    s.setRecordingFormat(RecordingFormat::h264);
    EXPECT_EQ(store.value(RecordingSettings::formatKey).toString(), "h264");
    EXPECT_EQ(changes, 3);

    // The folder is remembered only when chosen; the ISO set never.
    s.setRecordingFolderURL(QStringLiteral("/somewhere"));
    EXPECT_FALSE(store.contains(RecordingSettings::folderPathKey));
    // storeFolder both writes the key and updates the current folder, whereas
    // setRecordingFolderURL changes the running object alone.
    s.storeFolder(QStringLiteral("/elsewhere"));
    EXPECT_EQ(store.value(RecordingSettings::folderPathKey).toString(), "/elsewhere");
    EXPECT_EQ(s.recordingFolderURL(), QStringLiteral("/elsewhere"));
    s.setIsoEnabledInputIDs({QUuid::createUuid()});
    // A second object on the same store shows what a restart would see: the ISO set assigned above
    // is gone.
    RecordingSettings again(store);
    EXPECT_TRUE(again.isoEnabledInputIDs().empty());
}

TEST(RecordingFormat, ContainerAndExtensionFollowTheCodec) {
    const std::vector<std::tuple<RecordingFormat, QString, bool>> table{
        {RecordingFormat::proResProxy, "mov", false}, {RecordingFormat::proResLT, "mov", false},
        {RecordingFormat::proRes422, "mov", false},   {RecordingFormat::proResHQ, "mov", false},
        {RecordingFormat::proRes4444, "mov", false},  {RecordingFormat::h264, "mp4", true},
        {RecordingFormat::h265, "mp4", true}};
    // A format added to the enum without a row here fails at once. Only the counts are compared,
    // so a repeated row could hide a missing one.
    ASSERT_EQ(allCases<RecordingFormat>().size(), table.size());
    for (const auto& [format, ext, mp4] : table) {
        SCOPED_TRACE(toRaw(format).toStdString());
        EXPECT_EQ(recordingFileExtension(format), ext);
        EXPECT_EQ(writesMPEG4(format), mp4);
        // The same column serves both checks: the formats written as MPEG-4 are exactly those that
        // use a bit-rate hint, and the ProRes ones do neither.
        EXPECT_EQ(usesBitRateHint(format), mp4);
    }
    EXPECT_EQ(labelOf(RecordingBitrateTier::low), "Low (smaller files)");
}

TEST(RecordingBitRate, FollowsTheCanvasAndTierNotTheFrameRate) {
    using C = CanvasMode;
    using D = Dual4KOutputResolution;
    using T = RecordingBitrateTier;
    // The rates work out as pixels times 2.1, 3.6 or 6 for low, standard and high. For hd at
    // standard, 1920 x 1080 x 3.6 = 7,464,960. The dual setting counts only for dual4k, where
    // full2x4K gives twice the uhd rate and standard4K half of it; the hd and uhd rows mix both
    // settings to show they make no difference there.
    const std::vector<std::tuple<C, D, T, std::int64_t>> table{
        {C::hd, D::standard4K, T::low, 4'354'560},          {C::hd, D::full2x4K, T::standard, 7'464'960},
        {C::hd, D::standard4K, T::high, 12'441'600},        {C::uhd, D::standard4K, T::low, 17'418'240},
        {C::uhd, D::full2x4K, T::standard, 29'859'840},     {C::uhd, D::standard4K, T::high, 49'766'400},
        {C::dual4k, D::full2x4K, T::low, 34'836'480},       {C::dual4k, D::full2x4K, T::standard, 59'719'680},
        {C::dual4k, D::full2x4K, T::high, 99'532'800},      {C::dual4k, D::standard4K, T::low, 8'709'120},
        {C::dual4k, D::standard4K, T::standard, 14'929'920}, {C::dual4k, D::standard4K, T::high, 24'883'200},
    };
    for (const auto& [canvas, dual, tier, bits] : table) {
        SCOPED_TRACE(toRaw(canvas).toStdString() + " " + toRaw(dual).toStdString() + " " + toRaw(tier).toStdString());
        EXPECT_EQ(recordingBitRate(canvas, dual, tier), bits);
    }
}

TEST(RecordingFileNames, NamesCarryTheStampAndPart) {
    // The time is written with dots and padded to two digits, so 19:05:00 becomes 19.05.00.
    const QString stamp = RecordingFileNames::stamp(QDateTime(QDate(2025, 3, 14), QTime(19, 5, 0)));
    EXPECT_EQ(stamp, "2025-03-14 19.05.00");
    // With splitting off the part number is ignored; with it on, even the first file says part1.
    EXPECT_EQ(RecordingFileNames::fileName("Program", stamp, false, 1, "mov"), "Program 2025-03-14 19.05.00.mov");
    EXPECT_EQ(RecordingFileNames::fileName("Program", stamp, true, 1, "mov"), "Program 2025-03-14 19.05.00 part1.mov");
    EXPECT_EQ(RecordingFileNames::fileName("Camera 2", stamp, true, 3, "mp4"),
              "Camera 2 2025-03-14 19.05.00 part3.mp4");
    // The number goes before the last dot. The stamp contains dots too, so splitting at the first
    // one would break the name.
    EXPECT_EQ(RecordingFileNames::numberedFileName("Program 2025-03-14 19.05.00.mov", 2),
              "Program 2025-03-14 19.05.00 (2).mov");
}

TEST(RecordingFileNames, InputNamesAreMadeSafeForFiles) {
    // Control characters, including DEL, are dropped rather than replaced, while accents and
    // symbols stay. "../.." keeps its dots but loses the slash, so it can no longer act as a path.
    const std::vector<std::pair<QString, QString>> table{
        {"A/B", "A-B"},
        {"Cam\\1: \"wide\"", "Cam\\1: \"wide\""},  // only the separator is replaced
        {"../..", "..-.."},
        {QStringLiteral("Tab\there\nnew\x7f"), "Tabherenew"},
        {QString::fromUtf8("Kamera Süd ✓"), QString::fromUtf8("Kamera Süd ✓")},
    };
    for (const auto& [name, safe] : table) EXPECT_EQ(RecordingFileNames::safeBaseName(name), safe);
    // A long name is cut at a character boundary, leaving room for the rest of the name.
    const QString longName = QString(300, QChar(0x00E9));  // two bytes each in UTF-8
    const QString cut = RecordingFileNames::safeBaseName(longName);
    // Builds a long ending for the shortened name: stamp, part999, (99) and extension add 37
    // bytes.
    const QString whole =
        RecordingFileNames::numberedFileName(RecordingFileNames::fileName(cut, "2025-03-14 19.05.00", true, 999, "mov"), 99);
    // The limit is in UTF-8 bytes, so counting QChars would understate this name by almost half.
    EXPECT_LE(whole.toUtf8().size(), RecordingFileNames::maxFileNameBytes);
    // The expected length is taken from the cut itself, so this checks content: a character split
    // in the middle would leave something other than U+00E9.
    EXPECT_EQ(cut, QString(cut.size(), QChar(0x00E9)));
}

TEST(RecordingFileNames, ISOChannelsTakeFreeNamesInStripOrder) {
    auto candidate = [](const char* name, InputKind kind, bool audio = false) {
        return ISOCandidate{QUuid::createUuid(), QString::fromUtf8(name), kind, audio};
    };
    const auto camA = candidate("Cam", InputKind::captureDevice);
    const auto camB = candidate("Cam", InputKind::captureDevice);
    const auto ndi = candidate("Program", InputKind::ndi, true);
    const auto omt = candidate("A/B", InputKind::omt, true);
    const auto mic = candidate("Mic", InputKind::audioDevice, true);
    const auto clip = candidate("Clip", InputKind::mediaFile, true);
    const auto still = candidate("Still", InputKind::stillImage);
    const auto gone = QUuid::createUuid();
    const std::vector<ISOCandidate> strip{camA, camB, ndi, omt, mic, clip, still};
    // A std::set sorts by id, so channel order has to come from the strip. The last id matches no
    // candidate and must be passed over without producing a channel.
    const std::set<QUuid> armed{camA.id, camB.id, ndi.id, omt.id, mic.id, clip.id, still.id, gone};

    struct Row {
        QUuid id;
        QString name;
        bool audio;
    };
    // Flattens channels into tuples, which compare with == and keep their order.
    auto rows = [](const std::vector<ISOChannel>& channels) {
        std::vector<std::tuple<QUuid, QString, bool>> out;
        for (const auto& c : channels) out.emplace_back(c.inputID, c.safeName, c.expectsAudio);
        return out;
    };
    using Rows = std::vector<std::tuple<QUuid, QString, bool>>;
    // With true, the name Program is already taken, so the NDI input called Program becomes
    // "Program (2)". The second Cam is numbered in the same way, after the first in the strip.
    EXPECT_EQ(rows(RecordingFileNames::isoChannels(strip, armed, true)),
              (Rows{{camA.id, "Cam", false}, {camB.id, "Cam (2)", false}, {ndi.id, "Program (2)", true},
                    {omt.id, "A-B", true}}));
    // With false, Program is free and the NDI input keeps it; the clash between the two Cams
    // remains.
    EXPECT_EQ(rows(RecordingFileNames::isoChannels(strip, armed, false)),
              (Rows{{camA.id, "Cam", false}, {camB.id, "Cam (2)", false}, {ndi.id, "Program", true},
                    {omt.id, "A-B", true}}));
    // Only an audio device, a media file and a still armed: no file at all.
    EXPECT_TRUE(RecordingFileNames::isoChannels(strip, {mic.id, clip.id, still.id}, false).empty());
}

} // namespace
} // namespace kalmo::test
