#pragma once

#include <QString>
#include <vector>

namespace kalmo {

class Settings;

// One quality preset of the RTMP stream: picture size and bit rates.
struct StreamSettings {
    QString id;
    QString label;
    int width = 0;
    int height = 0;
    int videoBitRate = 0;  // bits per second, average
    int audioBitRate = 0;  // bits per second

    bool operator==(const StreamSettings&) const = default;

    static constexpr const char* urlKey = "kalmo.rtmp.url";
    static constexpr const char* settingsIDKey = "kalmo.rtmp.settingsID";
    static constexpr const char* defaultID = "1080-4500";
    // Where the stream key is kept in the desktop's secret store.
    static constexpr const char* keyService = "com.mervaloft.kalmo.rtmpStreamKey";
    static constexpr const char* keyAccount = "default";

    // The three presets, in the order of the quality menu.
    static const std::vector<StreamSettings>& presets();
    static const StreamSettings& defaultPreset();
    // The first preset whose id is exactly `id`, else the default one.
    static const StreamSettings& preset(const QString& id);

    // The saved server URL (empty when none) and preset id (the default when none).
    static QString savedURL(const Settings& store);
    static QString savedSettingsID(const Settings& store);
};

} // namespace kalmo
