#pragma once

#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QToolButton;

namespace kalmo {

class BackgroundLoopPlayer;

// The top bar's slot for the wide canvas's looping backdrop: a dashed "Add background
// loop" button while none is loaded; the loop's name with a clear button once one is.
class BackgroundLoopSlot : public QWidget {
    Q_OBJECT
public:
    // Asks the operator for a movie file; absent when cancelled.
    using FileChooser = std::function<std::optional<QString>(QWidget* parent)>;

    static const QString toolTipText;
    static constexpr int maxNameWidth = 120;

    // `chooser` unset: a file dialog limited to movie files.
    BackgroundLoopSlot(BackgroundLoopPlayer& loop, FileChooser chooser = {}, QWidget* parent = nullptr);

    bool isLoadedLook() const { return loaded_; }
    // The name shown in the loaded look (the file name without its extension, elided
    // to fit); empty in the empty look.
    QString shownName() const;

    void chooseFile();
    void clear();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    BackgroundLoopPlayer& loop_;
    FileChooser chooser_;
    QToolButton* addButton_;
    QLabel* icon_;
    QLabel* name_;
    QToolButton* clearButton_;
    bool loaded_ = false;
};

} // namespace kalmo
