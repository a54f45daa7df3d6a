#pragma once

#include "sources/MediaFileKind.h"
#include "ui/strip/InputStripEnvironment.h"

#include <QAbstractButton>
#include <QColor>
#include <QString>
#include <optional>

namespace kalmo {

class MixerState;

// The five fixed tiles at the end of the strip, in their order.
enum class AddTileKind { input, mediaFile, image, colorCard, audio };
constexpr int addTileCount = 5;

struct AddTileInfo {
    AddTileKind kind;
    const char* symbol;
    const char* label;
    const char* scrollID;
};
const AddTileInfo& addTileInfo(AddTileKind kind);
AddTileInfo addTileInfoAt(int index);

// Appends a video file's input to the show once its player has found a picture or sound
// in it. A file that holds neither (a text file, say) adds nothing: `refused` is called
// with the text that says why. The input waits for that verdict as a child of `context`,
// which must live on the main thread; it is dropped, unadded, with `context`.
void addVideoFile(const InputStripEnvironment& env, const QString& path, QObject* context,
                  const std::function<void(const QString& why)>& refused);
// Appends an image file's input to the show. A file that cannot be read as an image
// adds nothing: the result is the text that says why.
std::optional<QString> addImageFile(MixerState& mixer, const QString& path);
// Appends a 1920 x 1080 card of the colour, named "Color Card".
void addColorCard(MixerState& mixer, const QColor& colour);

// One add tile: its symbol over its label on a dashed, dark 140 x 90 face, whatever the
// strip's scale. A click runs the action the strip gives it.
class AddTile : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int faceWidth = 140;
    static constexpr int faceHeight = 90;

    explicit AddTile(AddTileKind kind, QWidget* parent = nullptr);
    AddTileKind kind() const { return kind_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AddTileKind kind_;
};

} // namespace kalmo
