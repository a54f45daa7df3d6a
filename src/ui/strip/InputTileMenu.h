#pragma once

#include "model/AnyInputSource.h"
#include "model/ThumbnailAspectMode.h"
#include "ui/strip/SourceEditEnvironment.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <vector>

class QMenu;
class QWidget;

namespace kalmo {

class AddInputSheet;
class InputAudioSettingsEditor;
class InputCropEditor;
class MixerState;

// What an item of the tile menu does.
enum class InputTileMenuCommand {
    separator,
    setAspectMode,
    editCrop,
    refreshSource,
    audioSettings,
    replaceWithSource,
    replaceWithFile,
};

// One item of the tile menu, top to bottom; separators have no title.
struct InputTileMenuEntry {
    InputTileMenuCommand command = InputTileMenuCommand::separator;
    QString title;
    // Shown with a check mark (the input's current aspect mode).
    bool checked = false;
    // The mode of a setAspectMode item.
    ThumbnailAspectMode aspectMode = defaultAspectMode;

    bool operator==(const InputTileMenuEntry&) const = default;
};

// The context menu of one input tile and what its items open: the crop and audio
// popovers, the replace sheet and the replacement by a file. The tile owns one per
// input and calls, on a secondary click on its picture:
//
//     QMenu menu;
//     tileMenu->fill(menu);
//     menu.exec(globalPos);
//
// The popovers and the sheet are anchored on the widget given as `face` (the tile's
// picture). The showing...() flags are true while the matching popover or sheet is
// open; showingChanged() tells the tile when one of them flips. Main thread.
class InputTileMenu : public QObject {
    Q_OBJECT
public:
    InputTileMenu(SourceEditEnvironment env, InputRef input, QWidget* face, QObject* parent = nullptr);
    ~InputTileMenu() override;

    // The items for the input as the show stands now.
    static std::vector<InputTileMenuEntry> entries(const MixerState& mixer, const AnyInputSource& input);
    // "Crop… (adjusted)" when the input has a crop with an edge other than 0, else "Crop…".
    static QString cropMenuTitle(const MixerState& mixer, const QUuid& inputID);
    // Stops and restarts the capture or reception of a camera, capture card, NDI or OMT
    // source; nothing for any other.
    static void refreshSource(InputSource& source);

    // Clears `menu` and fills it with entries() as actions that run().
    void fill(QMenu& menu);
    // Does what the item does.
    void run(const InputTileMenuEntry& entry);

    void setAspectMode(ThumbnailAspectMode mode);
    void showCropEditor();
    void showAudioSettings();
    void showReplaceSheet();
    void replaceWithFile();

    bool showingCropEditor() const { return cropEditor_ != nullptr; }
    bool showingAudioSettings() const { return audioEditor_ != nullptr; }
    bool showingReplaceCameraSheet() const { return replaceSheet_ != nullptr; }
    InputCropEditor* cropEditor() const { return cropEditor_; }
    InputAudioSettingsEditor* audioSettingsEditor() const { return audioEditor_; }
    AddInputSheet* replaceSheet() const { return replaceSheet_; }

    const InputRef& input() const { return input_; }

signals:
    void showingChanged();

private:
    void showPopover(QWidget* popover);

    SourceEditEnvironment env_;
    InputRef input_;
    QPointer<QWidget> face_;
    QPointer<InputCropEditor> cropEditor_;
    QPointer<InputAudioSettingsEditor> audioEditor_;
    QPointer<AddInputSheet> replaceSheet_;
};

} // namespace kalmo
