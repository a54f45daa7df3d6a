/*
 * Builds the context menu of one input tile and carries out what is picked from it. The entries
 * are first worked out as plain data from the mixer and the kind of source, then turned into
 * actions, each of which hands its entry back to one dispatcher. Commands change the mixer,
 * restart the source, or open an editor or sheet. Each editor is held while it is open, so that a
 * second request does nothing, and showingChanged is emitted both when one opens and when it is
 * destroyed.
 */
#include "ui/strip/InputTileMenu.h"

#include "mixer/MixerState.h"
#include "sources/AudioDelayControllable.h"
#include "sources/CaptureDeviceInput.h"
#include "sources/NetworkStreamInput.h"
#include "ui/strip/AddInputSheet.h"
#include "ui/strip/InputAudioSettingsEditor.h"
#include "ui/strip/InputCropEditor.h"
#include "ui/strip/SourceReplacement.h"

#include <QAction>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>

namespace kalmo {

namespace {

// Relies on a default entry having the separator command, which fill tests for.
InputTileMenuEntry separatorEntry() { return {}; }

InputTileMenuEntry item(InputTileMenuCommand command, const QString& title) {
    InputTileMenuEntry e;
    e.command = command;
    e.title = title;
    return e;
}

// The kinds accepted here must match the branches of refreshSource: a kind added only here would
// get a menu entry that does nothing.
bool isLiveVideoSource(const InputSource& source) {
    return qobject_cast<const CaptureDeviceInput*>(&source) ||
           qobject_cast<const NetworkStreamInput*>(&source);
}

} // namespace

InputTileMenu::InputTileMenu(SourceEditEnvironment env, InputRef input, QWidget* face, QObject* parent)
    : QObject(parent), env_(std::move(env)), input_(std::move(input)), face_(face) {}

// The replace sheet is parented to the window and would outlive the tile, so the editors are
// removed here. deleteLater keeps them valid until control is back in the event loop, in case a
// call from one of them led to this point.
InputTileMenu::~InputTileMenu() {
    if (cropEditor_) cropEditor_->deleteLater();
    if (audioEditor_) audioEditor_->deleteLater();
    if (replaceSheet_) replaceSheet_->deleteLater();
}

QString InputTileMenu::cropMenuTitle(const MixerState& mixer, const QUuid& inputID) {
    const auto it = mixer.inputCrops().find(inputID);
    // An input without a stored crop counts as not adjusted, the same as one whose stored crop
    // changes nothing.
    const bool adjusted = it != mixer.inputCrops().end() && it->second.isAdjusted();
    return adjusted ? QStringLiteral("Crop\u2026 (adjusted)") : QStringLiteral("Crop\u2026");
}

std::vector<InputTileMenuEntry> InputTileMenu::entries(const MixerState& mixer, const AnyInputSource& input) {
    std::vector<InputTileMenuEntry> out;
    const auto stored = mixer.thumbnailAspectModes().find(input.id());
    // The mixer stores modes per input; one without an entry shows the default as checked.
    const ThumbnailAspectMode current =
        stored == mixer.thumbnailAspectModes().end() ? defaultAspectMode : stored->second;
    for (const auto& info : EnumInfo<ThumbnailAspectMode>::entries) {
        InputTileMenuEntry e = item(InputTileMenuCommand::setAspectMode, QString::fromUtf8(info.label));
        e.aspectMode = info.value;
        e.checked = info.value == current;
        out.push_back(e);
    }
    out.push_back(separatorEntry());
    out.push_back(item(InputTileMenuCommand::editCrop, cropMenuTitle(mixer, input.id())));
    const InputSource* source = input.base().get();
    // An input may have no base source. It then gets the aspect, crop and replace entries only.
    if (source && isLiveVideoSource(*source))
        out.push_back(item(InputTileMenuCommand::refreshSource, QStringLiteral("Refresh Source")));
    // A dynamic_cast of a null pointer gives null, so this needs no check of its own. The
    // separator is added together with the entry, so leaving both out does not put two separators
    // in a row.
    if (dynamic_cast<const AudioDelayControllable*>(source)) {
        out.push_back(separatorEntry());
        out.push_back(item(InputTileMenuCommand::audioSettings, QStringLiteral("Audio Settings\u2026")));
    }
    out.push_back(separatorEntry());
    out.push_back(item(InputTileMenuCommand::replaceWithSource, QStringLiteral("Replace Source: Camera\u2026")));
    out.push_back(item(InputTileMenuCommand::replaceWithFile,
                       QStringLiteral("Replace Source: Other (Images/Videos)\u2026")));
    return out;
}

void InputTileMenu::refreshSource(InputSource& source) {
    if (auto* camera = qobject_cast<CaptureDeviceInput*>(&source)) {
        // Stopping comes first so that the start opens a new session instead of meeting one that
        // is still running.
        camera->stopSession();
        camera->startSession();
    } else if (auto* network = qobject_cast<NetworkStreamInput*>(&source)) {
        network->stopReceiver();
        network->startReceiver();
    }
}

void InputTileMenu::fill(QMenu& menu) {
    // The same menu can be filled again: clearing removes the earlier actions, so the entries are
    // not doubled. It comes before the check, so a menu without a mixer or input ends up empty.
    menu.clear();
    if (!env_.mixer || !input_) return;
    for (const InputTileMenuEntry& entry : entries(*env_.mixer, *input_)) {
        if (entry.command == InputTileMenuCommand::separator) {
            menu.addSeparator();
            continue;
        }
        QAction* action = menu.addAction(entry.title);
        if (entry.checked) {
            action->setCheckable(true);
            action->setChecked(true);
        }
        // The entry is captured by value because the list it comes from is gone once fill returns.
        // With this object as context, the connection ends when it is destroyed.
        connect(action, &QAction::triggered, this, [this, entry] { run(entry); });
    }
}

void InputTileMenu::run(const InputTileMenuEntry& entry) {
    switch (entry.command) {
    case InputTileMenuCommand::separator: break;
    case InputTileMenuCommand::setAspectMode: setAspectMode(entry.aspectMode); break;
    case InputTileMenuCommand::editCrop: showCropEditor(); break;
    case InputTileMenuCommand::refreshSource:
        if (input_ && input_->base()) refreshSource(*input_->base());
        break;
    case InputTileMenuCommand::audioSettings: showAudioSettings(); break;
    case InputTileMenuCommand::replaceWithSource: showReplaceSheet(); break;
    case InputTileMenuCommand::replaceWithFile: replaceWithFile(); break;
    }
}

void InputTileMenu::setAspectMode(ThumbnailAspectMode mode) {
    if (!env_.mixer || !input_) return;
    // The mixer takes the whole map, so a copy with this one entry changed is set and the modes of
    // other inputs are kept.
    AspectModeMap modes = env_.mixer->thumbnailAspectModes();
    modes[input_->id()] = mode;
    env_.mixer->setThumbnailAspectModes(modes);
}

void InputTileMenu::showPopover(QWidget* popover) {
    // The popup flag makes the widget a window of its own although it has a parent, and a click
    // outside closes it. WA_DeleteOnClose then turns closing into the destroyed signal that
    // reports the change.
    popover->setWindowFlags(Qt::Popup);
    popover->setAttribute(Qt::WA_DeleteOnClose);
    connect(popover, &QObject::destroyed, this, [this] { emit showingChanged(); });
    popover->adjustSize();
    // Below the picture, centred on it, kept on its screen.
    QPoint at;
    if (face_) {
        const QPoint bottomCentre = face_->mapToGlobal(QPoint(face_->width() / 2, face_->height()));
        // For a picture whose bottom centre is at x = 500 and a popover 300 wide, the left edge is
        // at 350, with a gap of 4 below the picture.
        at = QPoint(bottomCentre.x() - popover->width() / 2, bottomCentre.y() + 4);
        if (const QScreen* screen = face_->screen()) {
            const QRect area = screen->availableGeometry();
            // The inner max keeps the upper bound from falling below the lower one when the
            // popover is wider than the screen, which std::clamp does not allow; it is then placed
            // at the left edge.
            at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - popover->width())));
            // Without enough room below, it goes above the picture with the same gap.
            if (at.y() + popover->height() > area.bottom())
                at.setY(face_->mapToGlobal(QPoint(0, 0)).y() - popover->height() - 4);
        }
    }
    popover->move(at);
    popover->show();
    emit showingChanged();
}

void InputTileMenu::showCropEditor() {
    if (!env_.mixer || !input_ || cropEditor_) return;
    cropEditor_ = new InputCropEditor(*env_.mixer, input_->id(), face_);
    showPopover(cropEditor_);
}

void InputTileMenu::showAudioSettings() {
    if (!input_ || audioEditor_) return;
    audioEditor_ = new InputAudioSettingsEditor(env_, input_, face_);
    showPopover(audioEditor_);
}

void InputTileMenu::showReplaceSheet() {
    if (!input_ || replaceSheet_) return;
    // The id puts the sheet in replace mode. Its parent is the window rather than the tile, since
    // a replacement can delete the tile while the sheet is still at work.
    replaceSheet_ = new AddInputSheet(env_, input_->id(), face_ ? face_->window() : nullptr);
    replaceSheet_->setAttribute(Qt::WA_DeleteOnClose);
    connect(replaceSheet_, &QObject::destroyed, this, [this] { emit showingChanged(); });
    replaceSheet_->setWindowModality(Qt::WindowModal);
    replaceSheet_->open();
    emit showingChanged();
}

void InputTileMenu::replaceWithFile() {
    if (!input_) return;
    // The replacement rebuilds the strip, which may delete this menu's tile (and this
    // menu) before the call returns: work on copies.
    const SourceEditEnvironment env = env_;
    const QUuid id = input_->id();
    // A QPointer goes null if the widget is deleted, so the copy can still be tested after the
    // strip has been rebuilt.
    const QPointer<QWidget> face = face_;
    SourceReplacement::replaceWithFile(env, id, face);
}

} // namespace kalmo
