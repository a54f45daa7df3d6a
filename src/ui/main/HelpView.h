#pragma once

#include <QDialog>
#include <optional>

class QListWidget;
class QScrollArea;

namespace kalmo {

struct HelpSection;

// The help sheet: a sidebar of the help topics and a scrolling page for the selected
// one, opened on the first topic every time. "Done" closes it.
class HelpView : public QDialog {
    Q_OBJECT
public:
    static constexpr int sheetWidth = 720;
    static constexpr int sheetHeight = 560;
    // The name the Help menu command posts to ask the main window for this sheet.
    static constexpr const char* showHelpNotification = "kalmoShowHelp";

    explicit HelpView(QWidget* parent = nullptr);

    // "<version> (build <build>)" of this program; a missing part reads "?".
    static QString versionLine();
    static QString versionLine(const std::optional<QString>& shortVersion, const std::optional<QString>& build);

    QString selection() const { return selection_; }
    void select(const QString& topicID);
    QListWidget* sidebar() const { return sidebar_; }
    // The page's content widget; null when no topic matches the selection.
    QWidget* page() const;

private:
    void showPage();
    QWidget* makeSection(const HelpSection& section, QWidget* parent) const;

    QString selection_;
    QListWidget* sidebar_;
    QScrollArea* scroll_;
};

} // namespace kalmo
