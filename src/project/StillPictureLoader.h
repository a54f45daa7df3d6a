#pragma once

#include <QImage>
#include <QString>
#include <map>
#include <vector>

namespace kalmo {

// Reads picture files for a recall on a few worker threads at once, so a show of many
// stills does not hold the main thread for the sum of their decoding times. Each file
// is read once however often it is named; a file that is no picture gives a null image.
class StillPictureLoader {
public:
    static constexpr int maxThreads = 4;

    // Blocks until every file is read. Worker threads are named "kalmo.project.p" (the first 15 bytes of
    // "kalmo.project.pictures").
    static std::map<QString, QImage> load(const std::vector<QString>& paths);
};

} // namespace kalmo
