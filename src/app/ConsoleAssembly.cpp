#include "app/ConsoleAssembly.h"

#include "app/InputBindingRemapperAdapter.h"
#include "app/KalmoApp.h"
#include "app/RecordingISOArming.h"
#include "app/SceneMIDIBindingsAdapter.h"
#include "audiorouting/AudioRoutingManager.h"
#include "audiorouting/MusicPlaylistManager.h"
#include "audiorouting/SyncTestManager.h"
#include "core/QtScheduler.h"
#include "mixer/MixerState.h"
#include "overlays/CountdownTimerManager.h"
#include "overlays/LowerThirdsManager.h"
#include "record/RecordingManager.h"
#include "sources/MediaFileInput.h"
#include "ui/audio/AudioSettingsView.h"
#include "ui/audio/MusicPlaylistView.h"
#include "ui/audio/SyncTestPatternView.h"
#include "ui/audio/SyncTestView.h"
#include "ui/cameras/PTZSettingsView.h"
#include "ui/main/CountdownTimerPanelView.h"
#include "ui/main/HelpView.h"
#include "ui/main/PIPMixBarView.h"
#include "ui/main/PreviewProgramView.h"
#include "ui/main/ScenesBarView.h"
#include "ui/midi/MIDIMappingView.h"
#include "ui/outputs/OutputsSettingsView.h"
#include "ui/overlays/ChromaKeyEditor.h"
#include "ui/overlays/LowerThirdsView.h"
#include "ui/record/RecordingSettingsView.h"
#include "ui/strip/AddInputSheet.h"
#include "ui/strip/InputAudioSettingsEditor.h"
#include "ui/strip/InputCropEditor.h"
#include "ui/strip/InputStripEnvironment.h"
#include "ui/strip/InputStripView.h"
#include "ui/strip/InputTileMenu.h"
#include "ui/strip/InputTileView.h"
#include "ui/strip/SourceEditEnvironment.h"
#include "ui/strip/TransportControlsView.h"
#include "ui/style/MiniVUMeter.h"
#include "ui/views/DSKStripView.h"
#include "ui/views/MultiviewerView.h"
#include "ui/views/ShowOutputWindows.h"

#include <QMenu>
#include <QPointer>

namespace kalmo {

namespace {

// `midiBindings` and `isoArming` must live as long as the editors made with the environment.
SourceEditEnvironment sourceEditEnvironment(KalmoApp& app, InputBindingRemapper* midiBindings, ISOArming* isoArming) {
    SourceEditEnvironment env;
    env.midiBindings = midiBindings;
    env.isoArming = isoArming;
    env.mixer = &app.mixer();
    env.captureManager = &app.captureManager();
    env.audioInputManager = app.audioInputManager();
    env.ndiManager = &app.ndiManager();
    env.omtManager = &app.omtManager();
    env.scheduler = &app.scheduler();
    QtScheduler* scheduler = &app.scheduler();
    AudioEngine* engine = &app.audioEngine();
    env.openMediaFile = [scheduler, engine](const QString& path) -> std::shared_ptr<InputSource> {
        return MediaFileInput::open(path, *scheduler, engine);
    };
    env.makeLevelMeter = [](QWidget* parent) {
        auto* meter = new MiniVUMeter(0.0f, 12, Qt::Horizontal, 4.0, parent);
        QPointer<MiniVUMeter> guard(meter);
        return LevelMeterHandle{meter, [guard](float level) {
                                    if (guard) guard->setLevel(level);
                                }};
    };
    return env;
}

} // namespace

void assembleConsole(KalmoApp& app) {
    KalmoApp* a = &app;
    // The tiles' ISO dots arm inputs on the recorder (the arming lives with it).
    ISOArming* isoArming = new RecordingISOArming(app.recordingManager());

    // Output windows: the multiviewer's Program tile shows what its output shows (Program,
    // unless the output is routed to an input or a bus), and follows every change of it.
    app.outputWindows().overlays().setMultiviewerFactory([a](qint64 output, QWidget* parent) -> QWidget* {
        MixerState& mixer = a->mixer();
        // Set only on a change of input: setting it again would restart the tile's picture.
        const InputRef first = mixer.inputForOutput(output);
        auto* view = new MultiviewerView(mixer, a->scheduler(), output, first, {}, parent);
        auto shownID = std::make_shared<QUuid>(first ? first->id() : QUuid());
        const auto follow = [&mixer, view, output, shownID] {
            const InputRef shown = mixer.inputForOutput(output);
            const QUuid id = shown ? shown->id() : QUuid();
            if (id == *shownID) return;
            *shownID = id;
            view->setProgramInput(shown);
        };
        QObject::connect(&mixer, &MixerState::programInputIDChanged, view, follow);
        QObject::connect(&mixer, &MixerState::previewInputIDChanged, view, follow);
        QObject::connect(&mixer, &MixerState::outputRoutingChanged, view, follow);
        QObject::connect(&mixer, &MixerState::outputBusSelectionsChanged, view, follow);
        QObject::connect(&mixer, &MixerState::dskInputIDsChanged, view, follow);
        QObject::connect(&mixer, &MixerState::inputsChanged, view, follow);
        return view;
    });

    // An output on the sync-test bus shows the sync test's flashing pattern.
    app.outputWindows().overlays().setSyncTestPatternFactory(
        [a](QWidget* parent) -> QWidget* { return new SyncTestPatternView(a->syncTest(), parent); });

    ConsoleRows& rows = app.consoleRows();
    rows.previewProgram = [a](QWidget* parent) -> QWidget* {
        // The stream joins with its own part of the show; until then its control stays
        // disabled.
        MonitorRowPeers peers;
        peers.scheduler = &a->scheduler();
        RecordingManager* recorder = &a->recordingManager();
        peers.recorder = recorder;
        peers.recordingLevel = &recorder->audioLevelMeter();
        peers.programLevel = &a->audioRouter().programAudioLevelMeter();
        peers.settingsSheet = [recorder](QWidget* window) -> QDialog* {
            return new RecordingSettingsView(*recorder, window);
        };
        return new PreviewProgramView(a->mixer(), std::move(peers), parent);
    };
    rows.dskStrip = [a](QWidget* parent) -> QWidget* {
        return new DSKStripView(a->mixer(), &a->countdownTimer(), a->scheduler(), new PIPMixBarView(a->mixer()),
                                new CountdownTimerPanelView(a->countdownTimer(), a->mixer()), parent);
    };
    rows.transportControls = [a](QWidget* parent) -> QWidget* {
        return new TransportControlsView(a->mixer(), parent);
    };
    // The MIDI bindings of a replaced input move to its successor. The factory holds the
    // remapper, and the application holds the factory for as long as the console lives.
    auto remapper = std::make_shared<InputBindingRemapperAdapter>(app.midiReceiver());
    rows.inputStrip = [a, remapper, isoArming](QWidget* parent) -> QWidget* {
        // The audio-input manager exists once the content is built, so the editors'
        // environment is made here, not earlier.
        SourceEditEnvironment edit = sourceEditEnvironment(*a, remapper.get(), isoArming);
        auto strip = std::make_shared<QPointer<InputStripView>>();
        InputStripEnvironment env;
        env.mixer = &a->mixer();
        env.scheduler = &a->scheduler();
        env.audioEngine = &a->audioEngine();
        env.isoArming = isoArming;
        env.fillTileMenu = [edit, strip](QMenu& menu, const InputRef& input) {
            if (!*strip || !input) return;
            InputTileView* tile = (*strip)->tile(input->id());
            if (!tile) return;
            // One menu object per tile: it owns the tile's popovers, so it lives with the tile.
            QWidget* face = tile->pictureArea();
            auto* tileMenu = face->findChild<InputTileMenu*>(QString(), Qt::FindDirectChildrenOnly);
            if (!tileMenu) tileMenu = new InputTileMenu(edit, input, face, face);
            tileMenu->fill(menu);
        };
        env.showAddInputSheet = [edit, strip](std::optional<QUuid> replacing) {
            QWidget* window = *strip ? (*strip)->window() : nullptr;
            auto* sheet = new AddInputSheet(edit, replacing, window);
            sheet->setAttribute(Qt::WA_DeleteOnClose);
            sheet->open();
        };
        auto* view = new InputStripView(env, parent);
        *strip = view;
        // The lower-third clips are inputs of the show without a tile.
        LowerThirdsManager& lowerThirds = a->lowerThirds();
        view->setLowerThirdClipIDs(lowerThirds.clipIDs());
        QObject::connect(&lowerThirds, &LowerThirdsManager::clipsChanged, view,
                         [view, &lowerThirds] { view->setLowerThirdClipIDs(lowerThirds.clipIDs()); });
        return view;
    };
    // The scene editors learn and unbind scene triggers on the MIDI receiver.
    auto sceneMIDI = std::make_shared<SceneMIDIBindingsAdapter>(app.midiReceiver());
    rows.scenesBar = [a, sceneMIDI](QWidget* parent) -> QWidget* {
        MixerState* mixer = &a->mixer();
        // The scene editor's keying section; it follows the scene however it changes.
        KeyingEditorFactory keying = [mixer](std::function<ChromaKeyConfig()> read,
                                             std::function<void(const ChromaKeyConfig&)> write,
                                             QWidget* editorParent) -> QWidget* {
            auto* editor = new ChromaKeyEditor(std::move(read), std::move(write), editorParent);
            QObject::connect(mixer, &MixerState::scenesChanged, editor, [editor] { editor->refresh(); });
            return editor;
        };
        return new ScenesBarView(a->mixer(), sceneMIDI.get(), std::move(keying), parent);
    };

    ConsoleSheets& sheets = app.consoleSheets();
    sheets.help = [](QWidget* parent) -> QDialog* { return new HelpView(parent); };
    sheets.lowerThirds = [a](QWidget* parent) -> QDialog* { return new LowerThirdsView(a->lowerThirds(), {}, parent); };
    sheets.midiMapping = [a](QWidget* parent) -> QDialog* {
        return new MIDIMappingView(a->mixer(), a->midiReceiver(), &a->remoteCountdownTimer(), parent);
    };
    sheets.audioSettings = [a](QWidget* parent) -> QDialog* { return new AudioSettingsView(a->audioRouter(), parent); };
    sheets.musicPlaylist = [a](QWidget* parent) -> QDialog* {
        return new MusicPlaylistView(a->musicPlaylist(), a->musicMIDIBinding, a->scheduler(), {}, parent);
    };
    sheets.syncTest = [a](QWidget* parent) -> QDialog* {
        return new SyncTestView(a->mixer(), a->syncTest(), a->scheduler(), parent);
    };
    sheets.outputsSettings = [a](QWidget* parent) -> QDialog* {
        return new OutputsSettingsView(a->mixer(), a->ndiOutputBroadcaster(), a->screenManager(),
                                       a->outputController(), parent);
    };
    sheets.ptzSettings = [a](QWidget* parent) -> QDialog* {
        return new PTZSettingsView(a->cameraManager(), a->ptzClient(), parent);
    };
}

} // namespace kalmo
