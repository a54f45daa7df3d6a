#pragma once

#include "sources/RecordableAudioSource.h"

#include <QUuid>
#include <memory>

namespace kalmo {

// A source of Program audio that is not an input (the music player).
struct StandaloneAudioContributor {
    QUuid id;
    std::shared_ptr<RecordableAudioSource> source;

    bool operator==(const StandaloneAudioContributor&) const = default;
};

} // namespace kalmo
