#pragma once

#include "overlays/LowerThirdClip.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace kalmo {

class MediaFileInput;
class MixerState;

// The lower-thirds playlist: one-shot video clips, each an input of the show without a
// tile in the strip, played into a PIP slot with the show's fade and taken off again
// when they end. Everything goes through the mixer's PIP operations; the manager
// keeps no timing of its own. The playlist lives only in memory. Main thread.
//
// A clip is on air where a switched-on slot shows its input. Stop, the end of the clip
// and removal act on those slots, whatever slot the clip is set to now, and leave every
// other slot alone: a clip that is not on air is left as it is.
class LowerThirdsManager : public QObject {
    Q_OBJECT
public:
    using MediaInputMaker = std::function<std::shared_ptr<MediaFileInput>(const QString& filePath)>;

    explicit LowerThirdsManager(MediaInputMaker makeMediaInput, QObject* parent = nullptr);
    ~LowerThirdsManager() override;

    // The show the clips play in; held weakly. Without it nothing is added or played.
    void setMixer(MixerState* mixer);
    MixerState* mixer() const;

    // In the order the clips were added; remote commands count them from 1.
    const LowerThirdClipList& clips() const { return clips_; }
    std::set<QUuid> clipIDs() const;
    LowerThirdClipRef clip(const QUuid& id) const;

    // Adds the file as a new input at the end of the show and a new clip bound to
    // `slot`, whether or not the file can be played. Nothing goes on air. Returns the
    // clip, or null without a mixer.
    LowerThirdClipRef addClip(const QString& filePath, qint64 slot);
    // Fades the clip into its slot with the show's fade. A clip whose input has left the
    // show (a recalled show or a new one took it) is not played.
    void play(const LowerThirdClip& clip);
    // Fades the slots the clip is on air in out with the show's fade.
    void stop(const LowerThirdClip& clip);
    // Takes the clip off air at once, out of the show and out of the playlist.
    void removeClip(const LowerThirdClip& clip);

    // The 1-based slots that show the clip's input and are switched on.
    std::vector<qint64> onAirSlots(const QUuid& clipID) const;

signals:
    void clipsChanged(const kalmo::LowerThirdClipList& clips);

private:
    void clipDidFinish(const std::weak_ptr<LowerThirdClip>& clip);
    // Switches off every slot showing the clip, in one PIP change of `duration`.
    void takeOffAir(const QUuid& clipID, double duration);

    MediaInputMaker makeMediaInput_;
    QPointer<MixerState> mixer_;
    LowerThirdClipList clips_;
    std::map<QUuid, QMetaObject::Connection> finishObservers_;
};

} // namespace kalmo
