/*
 * Splits a byte stream into lines at '\n', keeping an unfinished tail for the next call and
 * skipping empty lines.
 */
#include "cameras/BoundedLineBuffer.h"

namespace kalmo {

std::vector<QByteArray> BoundedLineBuffer::append(const QByteArray& bytes) {
    std::vector<QByteArray> lines;
    qsizetype pos = 0;
    while (pos < bytes.size()) {
        const qsizetype feed = bytes.indexOf('\n', pos);
        const qsizetype end = feed < 0 ? bytes.size() : feed;
        if (!discarding_) {
            // With a limit of 4, "abcd" passes but "abcde" is dropped whole, and what follows is
            // ignored up to its newline.
            if (pending_.size() + (end - pos) > maxLineBytes_) {
                pending_.clear();
                discarding_ = true;
            } else {
                pending_.append(bytes.constData() + pos, end - pos);
            }
        }
        if (feed < 0) break;
        if (!discarding_ && !pending_.isEmpty()) lines.push_back(pending_);
        pending_.clear();
        discarding_ = false;
        pos = feed + 1;
    }
    return lines;
}

void BoundedLineBuffer::clear() {
    pending_.clear();
    discarding_ = false;
}

} // namespace kalmo
