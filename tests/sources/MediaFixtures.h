#pragma once

#include "core/Frame.h"

#include <QString>

namespace kalmo::test {

// The media files the tests play, made at test time with the ffmpeg tool into a folder
// under the temporary directory, once for every test process. All small (320x240).
struct MediaFixtures {
    bool ok = false;          // false when ffmpeg or its lavfi inputs are missing, or it failed
    QString folder;
    QString counterH264;      // 3 s, 25 fps H.264 in MP4, frame N is grey N*3; 440 Hz stereo AAC 48 kHz
    QString proresMov;        // 2 s testsrc, ProRes in MOV, 1 kHz PCM 48 kHz stereo
    QString videoOnly;        // 2 s counter video, no audio track
    QString audioOnlyMono;    // 2 s 440 Hz mono AAC at 44.1 kHz, no video track
    QString rotated;          // the counter clip marked as rotated by 90 degrees
    QString truncated;        // the first 40 % of the counter clip's bytes
    QString corrupt;          // random bytes with an .mp4 name
    QString subtitlesOnly;    // a subtitle file: neither picture nor sound
    QString missing;          // a path where nothing is

    static const MediaFixtures& get();
};

// The frame number a picture of the counter clip shows (its grey level / 3).
int counterIndexOf(const Frame& frame);

} // namespace kalmo::test
