#pragma once

#include <QDialog>
#include <QPointer>
#include <array>
#include <optional>

class QLabel;
class QLineEdit;

namespace kalmo {

class ConsoleButton;
class DrovikPTZClient;
class PTZCameraManager;

// The sheet in which the operator enters the addresses of up to eight PTZ cameras (one
// per input-strip position), sees which one is active (the one on Preview) and where
// the speed limits come from. Every keystroke is saved at once; Done reconnects every
// camera to the addresses as they stand and closes the sheet. It keeps no state of its
// own: it shows the camera manager and the companion client and follows their changes.
class PTZSettingsView : public QDialog {
    Q_OBJECT
public:
    static constexpr int sheetWidth = 420;
    static const QString helpText;

    PTZSettingsView(PTZCameraManager& cameraManager, DrovikPTZClient& speedSync, QWidget* parent = nullptr);

    QLabel* cameraLabel(int slot) const;
    QLineEdit* addressField(int slot) const;
    QLabel* activeBadge(int slot) const;
    QLabel* statusLabel() const { return status_; }
    QLabel* speedsLabel() const { return speeds_; }
    ConsoleButton* doneButton() const { return done_; }

    static QString speedsText(int pan, int tilt, int zoom);

private:
    struct Row {
        QLabel* label = nullptr;
        QLineEdit* field = nullptr;
        QLabel* badge = nullptr;
    };
    void showAddresses();
    void showActive(const std::optional<int>& active);
    void showSpeeds();
    void addressEdited(int slot, const QString& text);

    QPointer<PTZCameraManager> cameraManager_;
    QPointer<DrovikPTZClient> speedSync_;
    QLabel* status_;
    QLabel* speeds_;
    std::array<Row, 8> rows_{};
    ConsoleButton* done_;
};

} // namespace kalmo
