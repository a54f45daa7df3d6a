#pragma once

#include <QString>

namespace kalmo {

// One audio output device as the audio backend names it. `id` is the backend's id
// string (what a stream is opened with), `uid` the stable id that is stored and handed
// to media players, `name` what the operator sees.
struct AudioDeviceInfo {
    QString id;
    QString name;
    QString uid;

    bool operator==(const AudioDeviceInfo&) const = default;
};

} // namespace kalmo
