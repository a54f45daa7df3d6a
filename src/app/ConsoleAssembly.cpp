#include "app/ConsoleAssembly.h"

#include "app/KalmoApp.h"
#include "core/QtScheduler.h"
#include "model/MixerState.h"
#include "overlays/CountdownTimerManager.h"
#include "ui/main/ScenesBarView.h"
#include "ui/outputs/OutputsSettingsView.h"
#include "ui/strip/TransportControlsView.h"
#include "ui/views/DSKStripView.h"

namespace kalmo {

void assembleConsole(KalmoApp& app) {
    KalmoApp* a = &app;
    ConsoleRows& rows = app.consoleRows();
    rows.dskStrip = [a](QWidget* parent) -> QWidget* {
        return new DSKStripView(a->mixer(), &a->countdownTimer(), &a->scheduler(), nullptr, nullptr, parent);
    };
    rows.transportControls = [a](QWidget* parent) -> QWidget* {
        return new TransportControlsView(a->mixer(), parent);
    };
    rows.scenesBar = [a](QWidget* parent) -> QWidget* { return new ScenesBarView(a->mixer(), nullptr, {}, parent); };

    ConsoleSheets& sheets = app.consoleSheets();
    sheets.outputsSettings = [a](QWidget* parent) -> QDialog* {
        return new OutputsSettingsView(a->mixer(), a->ndiOutputBroadcaster(), a->screenManager(),
                                       a->outputController(), parent);
    };
}

} // namespace kalmo
