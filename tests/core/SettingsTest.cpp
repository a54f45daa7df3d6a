/*
 * Checks typed reads from two settings stores, one in memory and one backed by an INI file. Values
 * can come back as text, so the readers convert them, and give no value where the stored one
 * doesn't fit the type asked for.
 */
#include "core/MemorySettings.h"
#include "core/QSettingsStore.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kalmo;

TEST(Settings, ReadsAreLenientAboutStoredTypes) {
    MemorySettings s;
    struct Case {
        QVariant stored;
        std::optional<bool> asBool;
        std::optional<double> asDouble;
    } cases[] = {
        {QVariant(true), true, 1.0},
        {QVariant(QStringLiteral("true")), true, std::nullopt},
        {QVariant(QStringLiteral("false")), false, std::nullopt},
        {QVariant(QStringLiteral("1")), true, 1.0},
        {QVariant(0), false, 0.0},
        {QVariant(QStringLiteral(" 2.5 ")), std::nullopt, 2.5},
        {QVariant(QStringLiteral("banana")), std::nullopt, std::nullopt},
        {QVariant(QStringLiteral("nan")), std::nullopt, std::nullopt},
    };
    // Each case overwrites the same key and reads it both ways. Text "1" is true as well as 1.0,
    // but "true" is no number and " 2.5 " is no bool; "nan" is refused although it names a
    // floating-point value.
    for (const auto& c : cases) {
        s.setValue("k", c.stored);
        EXPECT_EQ(s.boolValue("k"), c.asBool) << c.stored.toString().toStdString();
        EXPECT_EQ(s.doubleValue("k"), c.asDouble) << c.stored.toString().toStdString();
    }
    EXPECT_FALSE(s.boolValue("absent").has_value());
    // With a fallback given, a missing key yields the fallback instead of an empty result.
    EXPECT_TRUE(s.boolValue("absent", true));
    s.setValue("k", QStringLiteral("8000"));
    EXPECT_EQ(s.intValue("k", 0), 8000);
}

TEST(Settings, IniStoreRoundTripsThroughAFileWithoutTypes) {
    QTemporaryDir dir;
    const QString path = dir.filePath("kalmo.ini");
    {
        QSettingsStore store(path);
        store.setValue("com.mervaloft.kalmo.ndiUseHX", true);
        // The empty entry in the middle must survive the file, as dropping it would shift the
        // entries after it.
        store.setValue("com.mervaloft.kalmo.ptzCameraIPs",
                       QStringList{"10.0.0.2", "", "camera.local"});
        store.setValue("kalmo.osc.port", 9000);
        store.sync();
    }
    // The first store has been synced and destroyed by now, so these values come from the file.
    QSettingsStore reread(path);
    EXPECT_EQ(reread.boolValue("com.mervaloft.kalmo.ndiUseHX"), true);
    EXPECT_EQ(reread.stringListValue("com.mervaloft.kalmo.ptzCameraIPs"),
              (QStringList{"10.0.0.2", "", "camera.local"}));
    EXPECT_EQ(reread.intValue("kalmo.osc.port"), 9000);
    reread.remove("kalmo.osc.port");
    EXPECT_FALSE(reread.contains("kalmo.osc.port"));
}
