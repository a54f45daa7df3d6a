#include "mixer/MixerState.h"

#include "sources/CaptureDeviceInput.h"
#include "sources/FrameImage.h"
#include "sources/MediaFileInput.h"
#include "sources/NetworkStreamInput.h"
#include "sources/StillImageInput.h"

#include <QImage>
#include <QPointer>
#include <QThreadPool>
#include <QTime>

namespace kalmo {

namespace {

QString snapshotName() {
    return QStringLiteral("Snapshot ") + QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
}

// Makes the picture of `source` on the shared worker pool and hands it to `finish` on
// the main thread. The source travels back with the picture, so the last reference to
// it is never dropped off the main thread.
template <typename Source, typename Take>
void grabInBackground(Scheduler& scheduler, std::shared_ptr<Source> source, Take take,
                      std::function<void(const QImage&)> finish) {
    QThreadPool::globalInstance()->start(
        [&scheduler, source = std::move(source), take, finish = std::move(finish)]() mutable {
            QImage picture = take(*source);
            scheduler.post([source = std::move(source), finish = std::move(finish),
                            picture = std::move(picture)]() mutable {
                source.reset();
                finish(picture);
            });
        });
}

} // namespace

void MixerState::grabStill(std::function<void(bool)> completion) {
    auto done = [completion = std::move(completion)](bool added) {
        if (completion) completion(added);
    };
    const InputRef preview = previewInputID_ ? input(*previewInputID_) : nullptr;
    if (!preview) {
        done(false);
        return;
    }
    std::function<void(const QImage&)> finish = [self = QPointer<MixerState>(this),
                                                 done](const QImage& picture) {
        if (!self || picture.isNull()) {
            done(false);
            return;
        }
        auto still = std::make_shared<StillImageInput>(snapshotName(), picture);
        self->addInput(std::make_shared<AnyInputSource>(still));
        done(true);
    };

    const std::shared_ptr<InputSource>& source = preview->base();
    if (auto* still = qobject_cast<StillImageInput*>(source.get())) {
        finish(still->image());
    } else if (auto camera = std::dynamic_pointer_cast<CaptureDeviceInput>(source)) {
        grabInBackground(
            scheduler_, std::move(camera), [](CaptureDeviceInput& c) { return c.snapshotImage(); },
            std::move(finish));
    } else if (auto media = std::dynamic_pointer_cast<MediaFileInput>(source)) {
        grabInBackground(
            scheduler_, std::move(media),
            [](MediaFileInput& m) {
                const FramePtr frame = m.captureThumbnail();
                return frame ? bgraImageOf(*frame) : QImage();
            },
            std::move(finish));
    } else if (auto* network = dynamic_cast<NetworkStreamInput*>(source.get())) {
        // NDI and OMT inputs: the newest received picture, taken now (an input that has
        // received none fails at once) and copied off the main thread.
        FramePtr frame = network->latestPixelBuffer();
        if (!frame) {
            done(false);
            return;
        }
        grabInBackground(
            scheduler_, std::make_shared<FramePtr>(std::move(frame)),
            [](const FramePtr& f) { return bgraImageOf(*f); }, std::move(finish));
    } else {
        // Audio devices and placeholders have no picture.
        done(false);
    }
}

} // namespace kalmo
