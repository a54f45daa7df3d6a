/*
 * Maps a sheet's enum value to its stored maker, by reference, so callers can test it before
 * calling it.
 */
#include "ui/main/ConsoleSheets.h"

namespace kalmo {

const ConsoleSheets::Factory& ConsoleSheets::of(ConsoleSheet sheet) const {
    switch (sheet) {
    case ConsoleSheet::audioSettings: return audioSettings;
    case ConsoleSheet::outputsSettings: return outputsSettings;
    case ConsoleSheet::midiMapping: return midiMapping;
    case ConsoleSheet::help: return help;
    case ConsoleSheet::syncTest: return syncTest;
    case ConsoleSheet::ptzSettings: return ptzSettings;
    case ConsoleSheet::musicPlaylist: return musicPlaylist;
    case ConsoleSheet::lowerThirds: return lowerThirds;
    }
    // Reached only by a value outside the enum.
    return help;
}

} // namespace kalmo
