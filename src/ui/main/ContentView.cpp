/*
 * Builds the console from rows made elsewhere and turns button presses, menu commands and dropped
 * files into calls on the mixer, the project service and the sheets' dialogs. Showing the widget
 * subscribes it to the commands and runs the start sequence; hiding it undoes the subscription and
 * the Escape monitor. Sheet flags and dialogs change together in one setter, which both the
 * buttons and a dialog's own closing go through. Saves go through one starter, whose completion
 * clears the saving state and releases a quit held meanwhile. Callbacks that may outlive the
 * widget hold a guarded pointer to it.
 */
#include "ui/main/ContentView.h"

#include "core/Log.h"
#include "mixer/MixerState.h"
#include "sources/MediaFileInput.h"
#include "sources/MediaFileKind.h"
#include "sources/StillImageInput.h"
#include "ui/main/CommandNotifications.h"
#include "ui/main/ConsoleStartup.h"
#include "ui/main/EscapeKeyMonitor.h"
#include "ui/main/MonitorsArea.h"
#include "ui/main/ProjectFileService.h"
#include "ui/main/QtShowDialogs.h"
#include "ui/main/ToolWindowController.h"
#include "ui/main/TopBarView.h"
#include "ui/style/ConsolePalette.h"

#include <QDragEnterEvent>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace kalmo {

const QString ContentView::saveUnderWaySuffix = QStringLiteral(" \u2014 Saving the show\u2026");
const QString ContentView::quitAfterSaveSuffix =
    QStringLiteral(" \u2014 Saving the show\u2026 Kalmo quits once it is saved");

const ShowQuestion ContentView::newShowQuestion{QStringLiteral("Start a new show?"),
                                                QStringLiteral("Unsaved changes to the current show will be lost."),
                                                QStringLiteral("New Show")};
const ShowQuestion ContentView::recallQuestion{QStringLiteral("Recall a show?"),
                                               QStringLiteral("Unsaved changes to the current show will be lost."),
                                               QStringLiteral("Recall")};

namespace {

// The green outline drawn over the console while files are dragged over it; it lets
// every mouse event through.
class DropHighlight : public QWidget {
public:
    explicit DropHighlight(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // Leaves the pixels inside the outline unpainted, so the console stays visible beneath.
        setAttribute(Qt::WA_NoSystemBackground);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The pen is centred on the path: with an inset of 6 and a width of 3, the stroke covers
        // 4.5 to 7.5 from the widget's edge and is not clipped.
        const double inset = ContentView::dropHighlightInset;
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), ContentView::dropHighlightRadius,
                             ContentView::dropHighlightRadius);
        p.setPen(QPen(ConsolePalette::accentGreen(), ContentView::dropHighlightWidth));
        p.drawPath(shape);
    }
};

// Remote URLs are dropped from the result. Null data, or data without URLs, gives an empty list,
// which the drag handler takes as nothing to accept.
QList<QUrl> localFiles(const QMimeData* data) {
    QList<QUrl> out;
    if (!data || !data->hasUrls()) return out;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) out << url;
    return out;
}

} // namespace

ContentView::ContentView(ConsoleEnvironment environment, ConsoleRows rows, ConsoleSheets sheets, QWidget* parent)
    : QWidget(parent), env_(std::move(environment)), rows_(std::move(rows)), sheets_(std::move(sheets)) {
    // Later code dereferences these pointers, so the caller must set them. The project manager and
    // the two tool windows may be null and are tested where they are used.
    Q_ASSERT(env_.mixer && env_.scheduler && env_.startup && env_.outputController && env_.screenManager &&
             env_.oscReceiver);
    if (!env_.commands) env_.commands = &CommandNotifications::defaultCenter();
    // Dialogs passed in stay the caller's; only the fallback is owned here. dialogs_ points at
    // whichever applies, so the rest of the code needs no test.
    if (!env_.dialogs) ownDialogs_ = std::make_unique<QtShowDialogs>();
    dialogs_ = env_.dialogs ? env_.dialogs : ownDialogs_.get();
    // Each sheet needs an entry from the start, because the flag is read with at(), which throws
    // on a missing key.
    for (ConsoleSheet s : allCases<ConsoleSheet>()) sheetShown_[s] = false;
    setAcceptDrops(true);
    QPalette pal = palette();
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        pal.setColor(role, ConsolePalette::secondaryText());
    setPalette(pal);
    build();
}

ContentView::~ContentView() {
    removeEscapeMonitor();
    // The dialogs were made with window() as parent, which may outlive this widget, so they are
    // deleted here. One that has already deleted itself reads as null.
    for (auto& [sheet, dialog] : sheetDialogs_)
        if (dialog) {
            // Disconnected first, so that no finished signal calls back into a console being
            // destroyed.
            dialog->disconnect(this);
            delete dialog;
        }
}

std::function<void()> ContentView::sheetOpener(ConsoleSheet sheet) {
    // The empty function tells the top bar that there is nothing to open. This is decided once,
    // while the bar is built.
    if (!sheets_.of(sheet)) return {};
    return [this, sheet] { setSheetShown(sheet, true); };
}

void ContentView::build() {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    TopBarActions actions;
    actions.outputs = sheetOpener(ConsoleSheet::outputsSettings);
    // Without a project manager both actions stay empty.
    if (env_.projectManager) {
        actions.save = [this] { saveShowAs(); };
        actions.recall = [this] { recallShow(); };
    }
    if (ToolWindowController* pip = env_.pipWindowController) actions.pip = [pip] { pip->show(); };
    actions.midi = sheetOpener(ConsoleSheet::midiMapping);
    actions.audio = sheetOpener(ConsoleSheet::audioSettings);
    if (ToolWindowController* mixer = env_.mixerWindowController) actions.mixer = [mixer] { mixer->show(); };
    actions.syncTest = sheetOpener(ConsoleSheet::syncTest);
    actions.ptz = sheetOpener(ConsoleSheet::ptzSettings);
    actions.music = sheetOpener(ConsoleSheet::musicPlaylist);
    actions.lowerThirds = sheetOpener(ConsoleSheet::lowerThirds);
    actions.help = sheetOpener(ConsoleSheet::help);
    topBar_ = new TopBarView(*env_.mixer, *env_.oscReceiver, env_.musicPlaylist, std::move(actions),
                             env_.loopChooser, this);

    const int m = ConsoleRows::standardMargin;
    QWidget* previewProgram = makeRow(rows_.previewProgram, "previewProgram");
    QWidget* dskStrip = makeRow(rows_.dskStrip, "dskStrip");
    monitors_ = new MonitorsArea(previewProgram, dskStrip, m, this);

    transport_ = makeRow(rows_.transportControls, "transportControls");
    auto* transportRow = new QWidget(this);
    auto* transportInset = new QVBoxLayout(transportRow);
    transportInset->setContentsMargins(m, 0, m, transportBottomInset);
    transportInset->addWidget(transport_);

    inputStrip_ = makeRow(rows_.inputStrip, "inputStrip");
    scenesBar_ = makeRow(rows_.scenesBar, "scenesBar");

    stackedRows_ = {topBar_, makeDivider(), monitors_, transportRow, makeDivider(), inputStrip_, makeDivider(), scenesBar_};
    // Only the monitors have a stretch factor, so they take the spare height while the other rows
    // keep to their own.
    for (QWidget* row : stackedRows_) stack->addWidget(row, row == monitors_ ? 1 : 0);

    // Kept out of the layout so that it can overlap all the rows; resizeEvent therefore has to
    // size it by hand.
    dropHighlight_ = new DropHighlight(this);
    dropHighlight_->hide();
}

QWidget* ContentView::makeRow(const ConsoleRows::Factory& factory, const char* placeholderName) {
    // An unset maker and one that returns null end the same way, so callers always get a widget to
    // lay out. The placeholder can be found by name, for example "dskStripPlaceholder".
    QWidget* row = factory ? factory(this) : nullptr;
    if (!row) {
        row = new QWidget(this);
        row->setObjectName(QString::fromLatin1(placeholderName) + QStringLiteral("Placeholder"));
    }
    return row;
}

QWidget* ContentView::makeDivider() {
    auto* divider = new QWidget(this);
    divider->setFixedHeight(dividerHeight);
    divider->setAutoFillBackground(true);
    QPalette pal = divider->palette();
    pal.setColor(QPalette::Window, ConsolePalette::panelBorder());
    divider->setPalette(pal);
    return divider;
}

// ---- sheets ----------------------------------------------------------------------

bool ContentView::isSheetShown(ConsoleSheet sheet) const { return sheetShown_.at(sheet); }

QDialog* ContentView::presentedSheet(ConsoleSheet sheet) const {
    // Looked up with find, so that asking about a sheet that was never opened adds no entry. The
    // result can also be null after the dialog was deleted.
    const auto it = sheetDialogs_.find(sheet);
    return it == sheetDialogs_.end() ? nullptr : it->second.data();
}

void ContentView::setSheetShown(ConsoleSheet sheet, bool shown) {
    // Stops repeated requests, such as a second press while the sheet is open, from making another
    // dialog or signalling twice.
    if (sheetShown_.at(sheet) == shown) return;
    if (shown) {
        const ConsoleSheets::Factory& make = sheets_.of(sheet);
        QDialog* dialog = make ? make(window()) : nullptr;
        // With no dialog the flag stays false and nothing is signalled, so a later request tries
        // again.
        if (!dialog) return;
        // The dialog deletes itself on closing, which is why the map holds guarded pointers.
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        sheetDialogs_[sheet] = dialog;
        sheetShown_[sheet] = true;
        // However the sheet closes (its own button, Escape, the window manager), its
        // flag returns to false so the same button opens it again.
        connect(dialog, &QDialog::finished, this, [this, sheet] { setSheetShown(sheet, false); });
        emit sheetShownChanged(sheet, true);
        dialog->open();
        return;
    }
    // The flag and the map entry are cleared before the dialog is touched, so a nested call
    // returns at the top and listeners already find no presented sheet.
    sheetShown_[sheet] = false;
    QPointer<QDialog> dialog = sheetDialogs_[sheet];
    sheetDialogs_.erase(sheet);
    if (dialog) {
        // Without the disconnect, close() would emit finished and lead back here. When the dialog
        // finished by itself it is already hidden, and the close is skipped.
        dialog->disconnect(this);
        if (dialog->isVisible()) dialog->close();
    }
    emit sheetShownChanged(sheet, false);
}

// ---- start-up ----------------------------------------------------------------------

void ContentView::onAppear() {
    // A console hidden and shown again goes through all these steps again; of them, only the
    // Escape monitor is guarded in this class.
    ConsoleStartup& s = *env_.startup;
    s.refreshCaptureDevices();
    s.refreshAudioInputDevices();
    s.startNDIDiscovery();
    s.startOMTDiscovery();
    s.startOutputClock();
    s.refreshScreens();
    s.refreshAudioOutputDevices();
    s.startOSCListener();
    s.startMIDI();
    installEscapeMonitor();
    s.handProjectManagerReferences();
}

void ContentView::installEscapeMonitor() {
    if (escapeMonitor_) return;
    escapeMonitor_ = new EscapeKeyMonitor(*env_.outputController, *env_.screenManager, this);
}

void ContentView::removeEscapeMonitor() {
    // Both hiding and destruction call this, so finding no monitor is normal.
    if (!escapeMonitor_) return;
    delete escapeMonitor_.data();
    escapeMonitor_ = nullptr;
}

void ContentView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous events come from the window system, for instance when a minimised window is
    // restored. They must not run the start sequence again.
    if (event->spontaneous()) return;
    // Two subscriptions would handle each command twice, for example asking twice where to save.
    if (!commandSubscription_)
        commandSubscription_ =
            connect(env_.commands, &CommandNotifications::posted, this, &ContentView::handleCommand);
    onAppear();
}

void ContentView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (event->spontaneous()) return;
    disconnect(commandSubscription_);
    // The emptied handle is what lets the next showEvent subscribe again.
    commandSubscription_ = {};
    removeEscapeMonitor();
}

// Names not listed here are ignored.
void ContentView::handleCommand(const QString& name) {
    if (name == CommandNotifications::showHelp)
        setSheetShown(ConsoleSheet::help, true);
    else if (name == CommandNotifications::newShow)
        requestNewShow();
    else if (name == CommandNotifications::saveProject)
        saveShow();
    else if (name == CommandNotifications::saveProjectAs)
        saveShowAs();
}

// ---- show commands -------------------------------------------------------------------

void ContentView::reportFailure(const std::optional<QString>& failure) {
    // An absent text means success, so callers can pass on a result without testing it. The
    // message is kept only while showFailure runs.
    if (!failure) return;
    projectErrorMessage_ = *failure;
    dialogs_->showFailure(window(), *failure);
    projectErrorMessage_.reset();
}

// The operator is told the reason here, so a caller that gets true just returns.
bool ContentView::reportBusy(const ProjectFileService& project) {
    const std::optional<QString> busy = project.busyReason();
    reportFailure(busy);
    return busy.has_value();
}

void ContentView::saveShow() {
    ProjectFileService* project = env_.projectManager;
    if (!project || reportBusy(*project)) return;
    const std::optional<QString> path = project->currentProjectPath();
    // A show that has never had a file goes through Save As, which repeats the busy test itself.
    if (!path) {
        saveShowAs();
        return;
    }
    startSave(*path, project->currentProjectIncludesMediaCopies());
}

void ContentView::saveShowAs() {
    ProjectFileService* project = env_.projectManager;
    if (!project || reportBusy(*project)) return;
    const std::optional<ShowSaveChoice> choice = dialogs_->chooseSaveLocation(window());
    if (!choice) return;
    startSave(choice->path, choice->includeMedia);
}

void ContentView::startSave(const QString& path, bool includeMedia) {
    QPointer<ContentView> self(this);
    // Set before the call, so that a completion run from inside save() finds the state it has to
    // clear.
    setSaveUnderWay(true);
    const std::optional<QString> refused = env_.projectManager->save(
        path, includeMedia, [self](const std::optional<QString>& failure, const std::optional<QString>& notice) {
            // The console may be gone by the time the save ends; then there is no title to restore
            // and no quit to run.
            if (!self) return;
            self->setSaveUnderWay(false);
            // The save has ended, so the time limit on the held quit must not fire any more.
            self->quitWait_.cancel();
            // Taken out and cleared before it runs, so the quit runs at most once and no longer
            // counts as held if it asks this object again.
            const std::function<void()> quit = std::move(self->quitAfterSave_);
            self->quitAfterSave_ = nullptr;
            // On the way out (a quit may come from a signal, with nobody at the console)
            // the outcome goes to the log instead of holding the quit up; the quit goes on
            // whatever it was.
            if (quit) {
                if (failure)
                    qCWarning(logCategory("ContentView")).noquote()
                        << QStringLiteral("quitting although the show could not be saved: ") + *failure;
                else if (notice)
                    qCInfo(logCategory("ContentView")).noquote() << *notice;
                quit();
                return;
            }
            // A save that failed keeps the console open: the show is not on file.
            self->reportFailure(failure);
            // The failure dialog can run its own event loop, in which the console may be
            // destroyed, so the pointer is tested again.
            if (!self || failure) return;
            // Files the save left where they were are named, once the show is written.
            if (notice) self->dialogs_->showSaveNotice(self->window(), *notice);
        });
    // A returned text means that the save was refused, so the title and flag set above are put
    // back before the reason is shown.
    if (!refused) return;
    setSaveUnderWay(false);
    reportFailure(refused);
}

bool ContentView::holdQuitUntilSaved(std::function<void()> quit) {
    // False tells the caller to go on quitting by itself. With true, the callback takes over: for
    // a quit asked 3 seconds into a save that ends at 7, it runs at 7; if the save hangs, it runs
    // at 13.
    if (!saveUnderWay_ || quitWaitOver_ || !quit) return false;
    quitAfterSave_ = std::move(quit);
    // Built from the title kept before the save, so this suffix replaces the saving one instead of
    // following it.
    window()->setWindowTitle(titleBeforeSave_ + quitAfterSaveSuffix);
    // A save that hangs (storage that stopped answering) does not keep the application
    // from quitting: the quit goes on after a while, the save left unfinished.
    if (!quitWait_.isActive() && env_.scheduler) {
        QPointer<ContentView> self(this);
        quitWait_ = env_.scheduler->after(quitSaveWaitSeconds, [self] {
            if (!self || !self->quitAfterSave_) return;
            qCWarning(logCategory("ContentView")).noquote()
                << QStringLiteral("quitting without the show saved: its save still runs after %1 s")
                       .arg(quitSaveWaitSeconds);
            const std::function<void()> quit = std::move(self->quitAfterSave_);
            self->quitAfterSave_ = nullptr;
            // Must be set before quit() runs, because the quit asks holdQuitUntilSaved again and
            // would otherwise be held once more.
            self->quitWaitOver_ = true;
            quit();
        });
    }
    return true;
}

void ContentView::setSaveUnderWay(bool underWay) {
    // A repeated true would store the title with its suffix as the original one, and the suffix
    // would then stay after the save.
    if (saveUnderWay_ == underWay) return;
    saveUnderWay_ = underWay;
    // Cleared at each start and end, so a wait that ran out for one save does not count against
    // the next.
    quitWaitOver_ = false;
    // The window's title says so while the show is being written.
    QWidget* w = window();
    if (underWay) {
        titleBeforeSave_ = w->windowTitle();
        w->setWindowTitle(titleBeforeSave_ + saveUnderWaySuffix);
    } else {
        w->setWindowTitle(titleBeforeSave_);
    }
}

void ContentView::recallShow() {
    ProjectFileService* project = env_.projectManager;
    if (!project || reportBusy(*project)) return;
    // Recalling replaces the whole show, so it asks first when that would lose changes.
    if (project->hasUnsavedChanges() && !dialogs_->confirm(window(), recallQuestion)) return;
    const std::optional<QString> path = dialogs_->chooseShowToRecall(window());
    if (!path) return;
    QPointer<ContentView> self(this);
    // A load can fail in two ways: at once, through the returned text, or later, through the
    // callback. Both end in the same report.
    reportFailure(project->load(*path, [self](const std::optional<QString>& failure) {
        if (self) self->reportFailure(failure);
    }));
}

void ContentView::requestNewShow() {
    // The flag keeps a second New Show command, delivered while the question is open, from
    // stacking another question on it.
    if (!env_.projectManager || showNewShowConfirmation_ || reportBusy(*env_.projectManager)) return;
    // Nothing to lose: no question.
    if (!env_.projectManager->hasUnsavedChanges()) {
        startNewShow();
        return;
    }
    showNewShowConfirmation_ = true;
    const bool confirmed = dialogs_->confirm(window(), newShowQuestion);
    showNewShowConfirmation_ = false;
    if (confirmed) startNewShow();
}

void ContentView::startNewShow() {
    ProjectFileService* project = env_.projectManager;
    if (!project) return;
    QPointer<ContentView> self(this);
    reportFailure(project->newShow([self](const std::optional<QString>& failure) {
        if (self) self->reportFailure(failure);
    }));
}

// ---- dropped files ---------------------------------------------------------------------

void ContentView::handleDrop(const QList<QUrl>& urls) {
    QPointer<ContentView> self(this);
    for (const QUrl& url : urls) {
        if (!url.isLocalFile()) continue;
        const QString path = url.toLocalFile();
        // One task per file lets the drop return before any file is opened. Each task tests the
        // pointer, since the console may be gone by then.
        env_.scheduler->post([self, path] {
            if (self) self->handleDroppedFile(path);
        });
    }
}

void ContentView::handleDroppedFile(const QString& path) {
    std::shared_ptr<InputSource> source;
    switch (mediaFileKindForPath(path)) {
    case MediaFileKind::other: return;
    case MediaFileKind::stillImage: {
        const QImage image = StillImageInput::loadImage(path);
        // An image that cannot be read adds no input, and no message is shown.
        if (image.isNull()) return;
        source = std::make_shared<StillImageInput>(inputNameForPath(path), image, QUrl::fromLocalFile(path));
        break;
    }
    case MediaFileKind::mediaFile:
        // A maker supplied by the environment takes precedence over opening the file directly.
        source = env_.makeMediaFileInput ? env_.makeMediaFileInput(path)
                                         : MediaFileInput::open(path, *env_.scheduler);
        break;
    }
    if (source) env_.mixer->addInput(std::make_shared<AnyInputSource>(source));
}

void ContentView::setDropTargeted(bool targeted) {
    isDropTargeted_ = targeted;
    dropHighlight_->setVisible(targeted);
    // Raised each time, so that the outline lies above the sibling rows.
    if (targeted) dropHighlight_->raise();
}

void ContentView::dragEnterEvent(QDragEnterEvent* event) {
    // A drag that is not accepted here brings no leave or drop event, so the outline must not be
    // lit for it.
    if (localFiles(event->mimeData()).isEmpty()) return;
    event->acceptProposedAction();
    setDropTargeted(true);
}

void ContentView::dragLeaveEvent(QDragLeaveEvent* event) {
    QWidget::dragLeaveEvent(event);
    setDropTargeted(false);
}

void ContentView::dropEvent(QDropEvent* event) {
    // Qt sends no leave event after a drop, so the outline has to be cleared here too.
    setDropTargeted(false);
    event->acceptProposedAction();
    handleDrop(localFiles(event->mimeData()));
}

void ContentView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), ConsolePalette::windowBackground());
}

void ContentView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    dropHighlight_->setGeometry(rect());
}

} // namespace kalmo
