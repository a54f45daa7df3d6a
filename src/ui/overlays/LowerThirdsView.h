#pragma once

#include <QDialog>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <vector>

class QAbstractButton;
class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace kalmo {

class ConsoleButton;
class LowerThirdClipRow;
class LowerThirdsManager;

// The "LOWER 3RDS" sheet: the lower-thirds playlist with a row per clip (thumbnail,
// name, PIP slot, Play, Stop, Remove), "Add Clip…" for video files and "Close". It
// keeps nothing of its own and follows the playlist however it changes. Closing it
// changes nothing on air.
class LowerThirdsView : public QDialog {
    Q_OBJECT
public:
    static constexpr int sheetWidth = 460;
    static const QString explanation;
    static const QString emptyText;

    // Asks for the video files to add; an empty list when cancelled.
    using FileChooser = std::function<QStringList(QWidget* parent)>;

    // Without `chooseFiles`, Qt's open dialog for movie files, several at once.
    LowerThirdsView(LowerThirdsManager& manager, FileChooser chooseFiles = {}, QWidget* parent = nullptr);
    ~LowerThirdsView() override;

    // Adds every chosen file as a clip bound to PIP 1, in the order chosen.
    void addClips();

    const std::vector<LowerThirdClipRow*>& rows() const { return rows_; }
    QLabel* emptyLabel() const { return empty_; }
    QScrollArea* list() const { return list_; }
    ConsoleButton* addButton() const { return add_; }
    QAbstractButton* closeButton() const { return close_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuildRows();

    QPointer<LowerThirdsManager> manager_;
    FileChooser chooseFiles_;
    QLabel* empty_;
    QScrollArea* list_;
    QWidget* listContent_;
    QVBoxLayout* listColumn_;
    std::vector<LowerThirdClipRow*> rows_;
    ConsoleButton* add_;
    QAbstractButton* close_;
};

} // namespace kalmo
