#pragma once

#include <QObject>
#include <QUuid>
#include <memory>
#include <vector>

namespace kalmo {

class MediaFileInput;

// One entry of the lower-thirds playlist: a video file played once into a PIP slot.
// The clip and its input in the show share one identity. Main thread.
class LowerThirdClip : public QObject {
    Q_OBJECT
public:
    LowerThirdClip(std::shared_ptr<MediaFileInput> mediaInput, qint64 targetPIPSlot);
    ~LowerThirdClip() override;

    QUuid id() const { return id_; }
    const std::shared_ptr<MediaFileInput>& mediaInput() const { return mediaInput_; }
    // The 1-based slot the next Play goes into; stored as given.
    qint64 targetPIPSlot() const { return targetPIPSlot_; }
    void setTargetPIPSlot(qint64 slot);

signals:
    void targetPIPSlotChanged(qint64 slot);

private:
    const QUuid id_;
    const std::shared_ptr<MediaFileInput> mediaInput_;
    qint64 targetPIPSlot_;
};

using LowerThirdClipRef = std::shared_ptr<LowerThirdClip>;
using LowerThirdClipList = std::vector<LowerThirdClipRef>;

} // namespace kalmo
