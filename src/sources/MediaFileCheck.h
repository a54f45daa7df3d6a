#pragma once

#include <QString>

namespace kalmo {

// The one gate every media file passes before it is decoded or copied (inputs from a
// show file, added tiles, dropped files, replacements, the loop movie, music tracks,
// stills and their pictures, the copies a save makes beside the show): only a regular
// file, after every symbolic link is resolved, that lies outside /proc, /sys and /dev.
// Anything else (a FIFO, a device, a directory, a socket, the kernel's files) is
// refused with a reason the operator reads.
//
// The file is opened without waiting, so a FIFO or a device never holds the caller, and
// its type is judged on the open descriptor, so what is checked is what is read.
class MediaFileCheck {
public:
    struct Opened {
        int fd = -1;      // a blocking, close-on-exec descriptor; -1 when refused
        QString refusal;  // why not; empty when opened
        // The system's error when the file could not be reached at all (not there, no
        // permission); 0 when it was opened, or refused for what it is.
        int error = 0;
    };

    // Opens `path` for reading when it passes the gate. The caller closes the descriptor.
    static Opened open(const QString& path);

    // The reason given for a file that holds no picture or sound that can be played.
    static QString notMediaReason();
};

} // namespace kalmo
