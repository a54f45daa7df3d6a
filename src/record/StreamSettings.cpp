/*
 * Keeps the fixed table of stream qualities and reads the saved server URL and preset id from the
 * settings store; preset() turns such an id into a full row.
 */
#include "record/StreamSettings.h"

#include "core/Settings.h"

namespace kalmo {

// Built once, on the first call, so the references that preset() and defaultPreset() return into
// it outlive the call.
const std::vector<StreamSettings>& StreamSettings::presets() {
    static const std::vector<StreamSettings> list{
        {QStringLiteral("1080-6000"), QStringLiteral("1080p — 6000 kbps"), 1920, 1080, 6'000'000, 128'000},
        {QStringLiteral("1080-4500"), QStringLiteral("1080p — 4500 kbps"), 1920, 1080, 4'500'000, 128'000},
        {QStringLiteral("720-3000"), QStringLiteral("720p — 3000 kbps"), 1280, 720, 3'000'000, 128'000},
    };
    return list;
}

// Chosen by position: row 1 is "1080-4500", the id defaultID also names, so the two must change
// together if the rows are reordered.
const StreamSettings& StreamSettings::defaultPreset() { return presets()[1]; }

const StreamSettings& StreamSettings::preset(const QString& id) {
    for (const StreamSettings& p : presets())
        if (p.id == id) return p;
    return defaultPreset();
}

QString StreamSettings::savedURL(const Settings& store) {
    return store.stringValue(QString::fromLatin1(urlKey), QString());
}

// The id is not checked against the list here; preset() falls back to the default row for one that
// matches none.
QString StreamSettings::savedSettingsID(const Settings& store) {
    return store.stringValue(QString::fromLatin1(settingsIDKey), QString::fromLatin1(defaultID));
}

} // namespace kalmo
