/*
 * Shows the state of a MusicPlaylistManager and passes the operator's actions straight to it. The
 * manager's signals lead to refresh(), which updates the mode, the transport and the empty notice
 * at once and queues a rebuild of the track rows through the scheduler. Dragging goes the other
 * way: rowsMoved() reads the order from the list and hands it to the manager. The MIDI button has
 * its own path, with learnPressed() sending requests and the binding's observer calling
 * refreshLearn().
 */
#include "ui/audio/MusicPlaylistView.h"

#include "audiorouting/MusicPlaylistManager.h"
#include "ui/audio/MusicMIDIBinding.h"
#include "ui/audio/MusicTrackRow.h"
#include "ui/audio/SheetLook.h"
#include "ui/style/BrandWordmark.h"
#include "ui/style/ConsoleButton.h"
#include "ui/style/ConsoleFont.h"
#include "ui/style/ConsoleLabel.h"
#include "ui/style/ConsolePalette.h"
#include "ui/style/SegmentedPicker.h"
#include "ui/style/SymbolTint.h"

#include <QAbstractItemModel>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace kalmo {

const QString MusicPlaylistView::playlistModeText =
    QStringLiteral("Plays every track in order, then repeats from the top.");
const QString MusicPlaylistView::singleModeText =
    QStringLiteral("Each track gets its own Play/Pause/Stop. The radio button picks which one Start (and the Learn "
                   "MIDI trigger below) plays.");
const QString MusicPlaylistView::emptyText = QStringLiteral("No tracks yet \u2014 add WAV or MP3 files below.");
const QString MusicPlaylistView::learnToolTip =
    QStringLiteral("Binds a MIDI note/CC to Start \u2014 plays the playlist or the selected single track, whichever "
                   "mode is active.");

namespace {
// Each list item carries its track's id under this role, which is how rowsMoved() finds the track
// again after a drag.
constexpr int trackIdRole = Qt::UserRole + 1;
// The position here is the segment index in the mode picker. refresh() relies on the same order
// when it selects 1 for single and 0 for playlist.
const std::vector<MusicPlaybackMode> modes{MusicPlaybackMode::playlist, MusicPlaybackMode::single};
} // namespace

// The playlist, the MIDI binding and the scheduler are held by reference or plain pointer and must
// outlive the dialog. midi may be null.
MusicPlaylistView::MusicPlaylistView(MusicPlaylistManager& playlist, MusicMIDIBinding* midi, Scheduler& scheduler,
                                     FileChooser chooseFiles, QWidget* parent)
    : QDialog(parent), playlist_(playlist), midi_(midi), scheduler_(scheduler), chooseFiles_(std::move(chooseFiles)) {
    setWindowTitle(QStringLiteral("Music"));
    setFixedWidth(sheetWidth);
    applySheetLook(this);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);
    column->addWidget(new BrandWordmark(QStringLiteral("MUSIC"), 13, this), 0, Qt::AlignLeft);

    QStringList modeLabels;
    for (MusicPlaybackMode m : modes) modeLabels << labelOf(m);
    modePicker_ = new SegmentedPicker(modeLabels, this);
    connect(modePicker_, &SegmentedPicker::chosen, this,
            [this](int index) { playlist_.setMode(modes[static_cast<std::size_t>(index)]); });
    column->addWidget(modePicker_);
    description_ = new ConsoleLabel(QString(), {11, false, 0.7, 0, false}, this);
    description_->setWordWrap(true);
    column->addWidget(description_);

    auto* transport = new QHBoxLayout;
    transport->setSpacing(8);
    start_ = new ConsoleButton(QStringLiteral("Start"), false, false, [this] { playlist_.start(); }, this);
    pause_ = new ConsoleButton(QStringLiteral("Pause"), false, false, [this] { playlist_.pause(); }, this);
    stop_ = new ConsoleButton(QStringLiteral("Stop"), false, false, [this] { playlist_.stop(); }, this);
    for (ConsoleButton* b : {start_, pause_, stop_}) {
        b->setFixedWidth(90);
        transport->addWidget(b);
    }
    transport->addStretch(1);
    learn_ = new QToolButton(this);
    learn_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    learn_->setToolTip(learnToolTip);
    learn_->setFont(systemFont(10, QFont::Bold));
    learn_->setIconSize(QSize(12, 12));
    learn_->setCursor(Qt::PointingHandCursor);
    connect(learn_, &QToolButton::clicked, this, [this] { learnPressed(); });
    transport->addWidget(learn_);
    column->addLayout(transport);
    column->addWidget(makeSheetDivider(this));

    empty_ = new ConsoleLabel(emptyText, {11, false, 0.6, 0, false}, this);
    empty_->setAlignment(Qt::AlignCenter);
    empty_->setMinimumHeight(60);
    column->addWidget(empty_);
    list_ = new QListWidget(this);
    list_->setMinimumHeight(160);
    list_->setMaximumHeight(260);
    list_->setDragDropMode(QAbstractItemView::InternalMove);
    list_->setDefaultDropAction(Qt::MoveAction);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setStyleSheet(QStringLiteral("QListWidget { background: %1; border-radius: 4px; }")
                             .arg(ConsolePalette::insetBackground().name()));
    connect(list_->model(), &QAbstractItemModel::rowsMoved, this, [this] { rowsMoved(); });
    column->addWidget(list_);

    auto* add = new ConsoleButton(QStringLiteral("Add Track\u2026"), false, false, [this] { addFiles(); }, this);
    add->setFixedWidth(140);
    column->addWidget(add, 0, Qt::AlignLeft);

    auto* close = new QPushButton(QStringLiteral("Close"), this);
    close->setFlat(true);
    close->setFont(systemFont(12, QFont::DemiBold));
    close->setCursor(Qt::PointingHandCursor);
    QPalette cp = close->palette();
    cp.setColor(QPalette::ButtonText, ConsolePalette::accentGreen());
    close->setPalette(cp);
    connect(close, &QPushButton::clicked, this, [this] { accept(); });
    column->addWidget(close);

    // Both signals have the same member pointer type, which the braced list needs for auto to be
    // deduced.
    for (auto signal : {&MusicPlaylistManager::currentTrackIDChanged, &MusicPlaylistManager::selectedTrackIDChanged})
        connect(&playlist_, signal, this, [this] { refresh(); });
    connect(&playlist_, &MusicPlaylistManager::tracksChanged, this, [this] { refresh(); });
    connect(&playlist_, &MusicPlaylistManager::modeChanged, this, [this] { refresh(); });
    connect(&playlist_, &MusicPlaylistManager::isPlayingChanged, this, [this] { refresh(); });
    connect(&playlist_, &MusicPlaylistManager::unplayableTrackIDsChanged, this, [this] { refresh(); });
    // The token is kept as a member, so the observation, whose callback uses this, ends with the
    // view.
    if (midi_) midiObservation_ = midi_->observeChanges([this] { refreshLearn(); });
    refresh();
    // refresh() has only queued a rebuild, so the rows are made directly here and the list is
    // filled when the constructor returns.
    rebuildRows();
    refreshLearn();
}

// Tells a rebuild still waiting in the scheduler that the view is gone; the task tests this flag
// before it touches any member.
MusicPlaylistView::~MusicPlaylistView() { *alive_ = false; }

QString MusicPlaylistView::learnText(bool learning, bool bound) {
    // Learning takes precedence: while a trigger is awaited the text is "Waiting…" even if one is
    // already bound.
    if (learning) return QStringLiteral("Waiting\u2026");
    return bound ? QStringLiteral("Bound") : QStringLiteral("Learn");
}

void MusicPlaylistView::refresh() {
    const MusicPlaybackMode mode = playlist_.mode();
    modePicker_->setCurrentIndex(mode == MusicPlaybackMode::single ? 1 : 0);
    description_->setText(mode == MusicPlaybackMode::single ? singleModeText : playlistModeText);
    const bool playing = playlist_.isPlaying();
    start_->setTitle(playing ? QStringLiteral("Playing") : QStringLiteral("Start"));
    start_->setActive(playing);
    const bool empty = playlist_.tracks().empty();
    empty_->setVisible(empty);
    // The notice and the list swap places, so exactly one of them is set visible.
    list_->setVisible(!empty);
    scheduleRebuild();
}

void MusicPlaylistView::scheduleRebuild() {
    // Rows are made again a turn later: the row whose button caused the change is still
    // handling its click now.
    if (rebuildPending_) return;
    // Merges requests: if adding a track and changing the mode both call refresh() before the task
    // runs, the rows are rebuilt once.
    rebuildPending_ = true;
    // The task holds the flag weakly, so it does not prolong its life. Either an expired pointer
    // or a false value means that this must not be used.
    std::weak_ptr<bool> alive = alive_;
    scheduler_.post([this, alive] {
        if (auto a = alive.lock(); !a || !*a) return;
        // Cleared before the rebuild, so a change raised during it can queue another one instead
        // of being dropped.
        rebuildPending_ = false;
        rebuildRows();
    });
}

void MusicPlaylistView::rebuildRows() {
    // rows_ holds plain pointers to widgets that belong to the list, so it has to be emptied
    // together with the list.
    list_->clear();
    rows_.clear();
    for (const MusicTrack& track : playlist_.tracks()) {
        auto* item = new QListWidgetItem(list_);
        item->setData(trackIdRole, track.id);
        // ItemIsDropEnabled is left out on purpose of the drag: a row can then be dropped between
        // others but not onto one.
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled);
        auto* row = new MusicTrackRow(playlist_, track);
        // An item does not take its size from the widget set on it, so the row's height has to be
        // passed on here.
        item->setSizeHint(row->sizeHint());
        list_->setItemWidget(item, row);
        rows_.push_back(row);
    }
}

void MusicPlaylistView::rowsMoved() {
    // The list now shows the operator's order; the playlist takes it as a whole.
    MusicTrackList order;
    // Goes through the items from top to bottom and looks up each id in the playlist. With A, B, C
    // and C dragged to the top, order becomes C, A, B. An id the playlist no longer has adds
    // nothing.
    for (int i = 0; i < list_->count(); ++i) {
        const QUuid id = list_->item(i)->data(trackIdRole).toUuid();
        for (const MusicTrack& t : playlist_.tracks())
            if (t.id == id) order.push_back(t);
    }
    // The rows can lag behind the playlist until the queued rebuild runs. If a track was added
    // meanwhile, two items stand against three tracks, and setting that order would lose the new
    // track, so the move is not passed on.
    if (order.size() == playlist_.tracks().size()) playlist_.setTracks(order);
}

void MusicPlaylistView::refreshLearn() {
    // Without a MIDI binding both values are false, so the button reads "Learn" and is disabled.
    const bool learning = midi_ && midi_->isLearningStartMusic();
    const bool bound = midi_ && midi_->hasStartMusicBinding();
    learn_->setEnabled(midi_ != nullptr);
    learn_->setText(learnText(learning, bound));
    // Green marks a bound trigger at rest; while learning, the button goes back to the neutral
    // colour even if a trigger is bound.
    const QColor colour = bound && !learning ? ConsolePalette::accentGreen() : ConsolePalette::secondaryText();
    learn_->setIcon(QIcon(tintedSymbol(QStringLiteral("pianokeys"), colour, 12, devicePixelRatioF())));
    QColor dimmed = ConsolePalette::secondaryText();
    dimmed.setAlphaF(0.35f);
    // The disabled colour needs the HexArgb form, because the plain name() leaves out the alpha
    // and the text would not be dimmed.
    learn_->setStyleSheet(QStringLiteral("QToolButton { color: %1; background: %2; border: 1px solid %3; "
                                         "border-radius: 4px; padding: 6px 8px; } QToolButton:disabled { color: %4; }")
                              .arg(colour.name(), ConsolePalette::insetBackground().name(),
                                   ConsolePalette::panelBorder().name(), dimmed.name(QColor::HexArgb)));
}

void MusicPlaylistView::learnPressed() {
    if (!midi_) return;
    // One button serves three actions, chosen by the binding's state at the click: cancel while
    // learning, otherwise remove an existing trigger, otherwise start learning. Learning is tested
    // first so that a click while waiting cancels even if a trigger is bound. The button's look is
    // not updated here but by the change observer.
    if (midi_->isLearningStartMusic())
        midi_->cancelLearning();
    else if (midi_->hasStartMusicBinding())
        midi_->clearStartMusicBinding();
    else
        midi_->learnStartMusic();
}

void MusicPlaylistView::addFiles() {
    // A cancelled choice gives an empty list, and the loop then adds nothing. Files are added one
    // by one in the order returned.
    const QStringList files =
        chooseFiles_ ? chooseFiles_(this)
                     : QFileDialog::getOpenFileNames(this, QStringLiteral("Add Track"), QString(),
                                                     QStringLiteral("Audio files (*.mp3 *.wav)"));
    for (const QString& path : files) playlist_.addTrack(path);
}

} // namespace kalmo
