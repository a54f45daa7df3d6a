#pragma once

#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;

namespace kalmo {

class ConsoleButton;
class RTMPStreamManager;
class Settings;
struct StreamSettings;

// The stream section of the recording settings sheet: the server URL and the preset
// (stored at every change), the stream key (masked; stored in the secret store only
// by Start), the status line with the time on air or the error, and Start or Stop.
// While a stream runs, starts or has failed, its settings cannot be edited. The stored
// key is asked of the keyring when the section opens; until the keyring answers (its
// owner may be asked for its password first) the key field shows that it is loading,
// and a keyring that stays locked or fails is said under it.
class StreamSettingsSection : public QWidget {
    Q_OBJECT
public:
    static const QString descriptionText;
    static const QString urlPlaceholder;
    static const QString keyNotSavedText;
    static const QString noKeyringText;
    static const QString keyPlaceholder;
    static const QString keyLoadingPlaceholder;

    // `manager` and `store` must outlive the section.
    StreamSettingsSection(RTMPStreamManager& manager, Settings& store, QWidget* parent = nullptr);

    QLineEdit* urlField() const { return url_; }
    QLineEdit* keyField() const { return key_; }
    QComboBox* qualityMenu() const { return quality_; }
    // The status line (hidden while idle) and its text.
    QWidget* statusLine() const { return status_; }
    QLabel* statusText() const { return statusText_; }
    // Shown while the key is kept for this run only, or the keyring could not give it.
    QLabel* keyNote() const { return keyNote_; }
    // The stored key is still being asked of the keyring.
    bool isLoadingKey() const { return loadingKey_; }
    ConsoleButton* button() const { return button_; }

    // The preset for the stored id (the default one when it matches none).
    const StreamSettings& selectedSettings() const;
    bool canStart() const;

    void refresh();

protected:
    // The status line is cut to the width it has once laid out, not the width it had
    // when the section was made.
    void resizeEvent(QResizeEvent* event) override;

private:
    void startOrStop();
    void keyLoaded(const QString& key, const QString& failure);

    RTMPStreamManager& manager_;
    Settings& store_;
    QLineEdit* url_;
    QLineEdit* key_;
    QLabel* keyNote_;
    QComboBox* quality_;
    QWidget* status_;
    QLabel* statusIcon_;
    QLabel* statusText_;
    ConsoleButton* button_;
    bool loadingKey_ = true;
    // Why the keyring could not give the stored key; shown until the next Start.
    QString keyFailure_;
};

} // namespace kalmo
