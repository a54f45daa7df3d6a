#include "ui/strip/VideoFileVerdict.h"

#include "core/Scheduler.h"
#include "sources/MediaFileInput.h"

#include <QPointer>

namespace kalmo {

namespace {
// A video file's input while its player looks into the file. The input goes with it,
// before its connections do, so the player never outlives what listens to it.
class WaitingVideo : public QObject {
public:
    WaitingVideo(std::shared_ptr<MediaFileInput> media, QObject* parent) : QObject(parent), input(std::move(media)) {}
    std::shared_ptr<MediaFileInput> input;
    bool done = false;
};
} // namespace

void VideoFileVerdict::whenKnown(std::shared_ptr<MediaFileInput> input, QObject* context, Scheduler* scheduler,
                                 std::function<void(const std::shared_ptr<MediaFileInput>&)> decide) {
    if (!input) return;
    if (input->player().status() != MediaItemStatus::loading) {
        decide(input);
        return;
    }
    // The player tells on the main thread, after the input has taken in what it found.
    auto* waiting = new WaitingVideo(std::move(input), context);
    QObject::connect(&waiting->input->player(), &MediaPlayer::statusChanged, waiting,
                     [waiting, decide = std::move(decide), scheduler] {
                         if (waiting->done || waiting->input->player().status() == MediaItemStatus::loading) return;
                         waiting->done = true;
                         decide(waiting->input);
                         if (scheduler)
                             scheduler->post([waiting = QPointer<QObject>(waiting)] { delete waiting.data(); });
                         else
                             waiting->deleteLater();
                     });
}

} // namespace kalmo
