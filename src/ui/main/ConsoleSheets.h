#pragma once

#include "model/EnumText.h"

#include <QDialog>
#include <functional>

namespace kalmo {

// The settings sheets of the main window, each presented while its flag is set.
enum class ConsoleSheet { audioSettings, outputsSettings, midiMapping, help, syncTest, ptzSettings, musicPlaylist, lowerThirds };

template <>
struct EnumInfo<ConsoleSheet> {
    static constexpr bool listed = true;
    static constexpr bool hasLabel = false;
    static constexpr std::array<EnumEntry<ConsoleSheet>, 8> entries{{
        {ConsoleSheet::audioSettings, "showAudioSettings", ""},
        {ConsoleSheet::outputsSettings, "showOutputsSettings", ""},
        {ConsoleSheet::midiMapping, "showMIDIMapping", ""},
        {ConsoleSheet::help, "showHelp", ""},
        {ConsoleSheet::syncTest, "showSyncTest", ""},
        {ConsoleSheet::ptzSettings, "showPTZSettings", ""},
        {ConsoleSheet::musicPlaylist, "showMusicPlaylist", ""},
        {ConsoleSheet::lowerThirds, "showLowerThirds", ""},
    }};
};

// Makers of the sheets' dialogs. Each returns a dialog parented to the given window;
// the main window opens it and clears the sheet's flag when it finishes. A sheet
// without a maker cannot be opened: its top-bar button is disabled.
struct ConsoleSheets {
    using Factory = std::function<QDialog*(QWidget* parent)>;

    Factory audioSettings;
    Factory outputsSettings;
    Factory midiMapping;
    Factory help;  // opened on its first topic
    Factory syncTest;
    Factory ptzSettings;
    Factory musicPlaylist;
    Factory lowerThirds;

    const Factory& of(ConsoleSheet sheet) const;
};

} // namespace kalmo
