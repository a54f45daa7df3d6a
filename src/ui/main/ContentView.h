#pragma once

#include "core/Scheduler.h"
#include "ui/main/ConsoleEnvironment.h"
#include "ui/main/ConsoleRows.h"
#include "ui/main/ConsoleSheets.h"
#include "ui/main/EscapeKeyMonitor.h"
#include "ui/main/ShowDialogs.h"

#include <QList>
#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace kalmo {

class MonitorsArea;
class TopBarView;

// The main window's content, the operator's console. Top to bottom: the top bar, a
// divider, the monitors area (Preview/Program over the DSK strip), the transport bar,
// a divider, the input strip, a divider and the scenes bar. It holds the flags of the
// eight settings sheets, handles the menu commands and dropped files while shown, and
// on every appearance starts the show's services in a fixed order (installing the
// Escape-key monitor once). Main thread.
class ContentView : public QWidget {
    Q_OBJECT
public:
    static constexpr int dividerHeight = 1;
    static constexpr int transportBottomInset = 8;
    static constexpr int dropHighlightInset = 6;
    static constexpr int dropHighlightWidth = 3;
    static constexpr int dropHighlightRadius = 8;

    // Added to the window's title while a save is under way.
    static const QString saveUnderWaySuffix;
    // Added instead once the operator has asked to quit meanwhile.
    static const QString quitAfterSaveSuffix;
    static const ShowQuestion newShowQuestion;
    static const ShowQuestion recallQuestion;

    ContentView(ConsoleEnvironment environment, ConsoleRows rows = {}, ConsoleSheets sheets = {},
                QWidget* parent = nullptr);
    ~ContentView() override;

    // ---- layout ------------------------------------------------------------------
    TopBarView* topBar() const { return topBar_; }
    MonitorsArea* monitorsArea() const { return monitors_; }
    // The eight stacked rows, top to bottom (dividers included).
    const std::vector<QWidget*>& stackedRows() const { return stackedRows_; }
    QWidget* transportControls() const { return transport_; }
    QWidget* inputStrip() const { return inputStrip_; }
    QWidget* scenesBar() const { return scenesBar_; }

    // ---- sheets ------------------------------------------------------------------
    bool isSheetShown(ConsoleSheet sheet) const;
    // True presents the sheet (nothing when it has no maker); false closes it. The
    // flag returns to false when the sheet closes by itself.
    void setSheetShown(ConsoleSheet sheet, bool shown);
    QDialog* presentedSheet(ConsoleSheet sheet) const;

    // ---- start-up ----------------------------------------------------------------
    // The start sequence; runs on every appearance.
    void onAppear();
    void installEscapeMonitor();
    void removeEscapeMonitor();
    bool hasEscapeMonitor() const { return escapeMonitor_ != nullptr; }

    // ---- show commands -------------------------------------------------------------
    // Saves to the current show file with its media choice, or as Save As without one.
    void saveShow();
    // Asks for a file (and whether to copy media) and saves there.
    void saveShowAs();
    // Asks before replacing a show with unsaved changes, then for a file, and loads it.
    void recallShow();
    // Starts a new show; with unsaved changes only once the operator agrees to "Start a
    // new show?".
    void requestNewShow();
    void startNewShow();
    bool showNewShowConfirmation() const { return showNewShowConfirmation_; }
    const std::optional<QString>& projectErrorMessage() const { return projectErrorMessage_; }
    // Whether a save this console started is still writing the show.
    bool isSaveUnderWay() const { return saveUnderWay_; }
    // The longest a quit waits for a save under way.
    static constexpr double quitSaveWaitSeconds = 10.0;
    // A quit asked while a save is writing the show waits for it, at most
    // quitSaveWaitSeconds: the window stays and says so, and `quit` runs once the save
    // has ended, whether it wrote the show or failed (its notice, or its failure, then
    // logged: nobody may be at the console to read an alert), or once the time is up. A
    // quit is never lost. False, and nothing kept, when no save is under way, or when a
    // quit already waited its time for this save: the quit that goes on after the wait
    // asks again on its way out (a close, the application's quit) and is not held.
    bool holdQuitUntilSaved(std::function<void()> quit);
    bool isQuitHeldForSave() const { return quitAfterSave_ != nullptr; }

    // ---- dropped files ---------------------------------------------------------------
    bool isDropTargeted() const { return isDropTargeted_; }
    // Accepts the drop; each local file becomes an input in a later main-thread turn.
    void handleDrop(const QList<QUrl>& urls);
    // Turns one file into an input: a still image, a media file, or nothing.
    void handleDroppedFile(const QString& path);

signals:
    void sheetShownChanged(kalmo::ConsoleSheet sheet, bool shown);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void build();
    QWidget* makeRow(const ConsoleRows::Factory& factory, const char* placeholderName);
    QWidget* makeDivider();
    void handleCommand(const QString& name);
    void reportFailure(const std::optional<QString>& failure);
    void startSave(const QString& path, bool includeMedia);
    void setSaveUnderWay(bool underWay);
    // Shows why no show operation can start now, when one cannot; true then.
    bool reportBusy(const ProjectFileService& project);
    void setDropTargeted(bool targeted);
    std::function<void()> sheetOpener(ConsoleSheet sheet);

    ConsoleEnvironment env_;
    ConsoleRows rows_;
    ConsoleSheets sheets_;
    std::unique_ptr<ShowDialogs> ownDialogs_;
    ShowDialogs* dialogs_;

    TopBarView* topBar_ = nullptr;
    MonitorsArea* monitors_ = nullptr;
    QWidget* transport_ = nullptr;
    QWidget* inputStrip_ = nullptr;
    QWidget* scenesBar_ = nullptr;
    QWidget* dropHighlight_ = nullptr;
    std::vector<QWidget*> stackedRows_;

    std::map<ConsoleSheet, bool> sheetShown_;
    std::map<ConsoleSheet, QPointer<QDialog>> sheetDialogs_;
    QPointer<EscapeKeyMonitor> escapeMonitor_;
    bool isDropTargeted_ = false;
    std::optional<QString> projectErrorMessage_;
    bool showNewShowConfirmation_ = false;
    bool saveUnderWay_ = false;
    QString titleBeforeSave_;
    std::function<void()> quitAfterSave_;
    TimerHandle quitWait_;
    // The quit waited its time for the save under way: no quit waits for it again.
    bool quitWaitOver_ = false;
    QMetaObject::Connection commandSubscription_;
};

} // namespace kalmo
