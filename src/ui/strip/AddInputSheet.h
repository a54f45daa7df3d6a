#pragma once

#include "ui/strip/SourceEditEnvironment.h"

#include <QDialog>
#include <QList>
#include <QString>
#include <QUuid>
#include <memory>
#include <optional>
#include <set>
#include <vector>

class QAbstractButton;
class QScrollArea;

namespace kalmo {

class InputSource;
class MixerState;

enum class AddInputSection { cameras, ndi, omt, audio };

// One listed source: what its row shows and the id a click is made with.
struct AddInputRow {
    QUuid id;
    QString name;
    bool operator==(const AddInputRow&) const = default;
};

// One section of the sheet as it stands now.
struct AddInputSectionListing {
    AddInputSection section = AddInputSection::cameras;
    QString title;
    QString emptyText;
    QString symbol;
    std::vector<AddInputRow> rows;
    bool operator==(const AddInputSectionListing&) const = default;
};

// The sheet that puts a live source into the show: cameras and capture cards, NDI and
// OMT sources and audio devices, as the discovery managers list them. In add mode a
// click appends the source to the strip and the sheet stays open; in replace mode
// (an input id given) the first click puts the source in that input's place (MIDI
// bindings and ISO arming follow) and closes the sheet.
//
// Cameras and audio devices whose input object is already in the show are not listed.
// The lists follow the managers and the show while the sheet is open; being shown
// refreshes the local device lists and starts network discovery. Open it with open()
// (window-modal) or exec(). Main thread.
class AddInputSheet : public QDialog {
    Q_OBJECT
public:
    static constexpr int sheetWidth = 420;
    static constexpr int listMaxHeight = 320;

    AddInputSheet(SourceEditEnvironment env, std::optional<QUuid> replacingInputID = std::nullopt,
                  QWidget* parent = nullptr);
    ~AddInputSheet() override;

    // The ids of every input now in the show.
    static std::set<QUuid> existingSourceIDs(const MixerState& mixer);

    const std::optional<QUuid>& replacingInputID() const { return replacingInputID_; }
    // "ADD INPUT" or "REPLACE SOURCE".
    QString titleText() const;
    // The four sections, in order, with the rows they list now.
    std::vector<AddInputSectionListing> listing() const;

    // Refreshes the cameras and capture cards, then the audio devices, then starts NDI
    // and OMT discovery (which do nothing once running).
    void refreshAll();
    // A click on a row. A row no longer listed does nothing.
    void choose(AddInputSection section, const QUuid& rowID);
    // Adds or replaces with `source`, as a click does.
    void addSource(const std::shared_ptr<InputSource>& source);

    // The row buttons now shown, in listing order.
    QList<QAbstractButton*> rowButtons() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuildLists();

    SourceEditEnvironment env_;
    std::optional<QUuid> replacingInputID_;
    QScrollArea* scroll_ = nullptr;
};

} // namespace kalmo
