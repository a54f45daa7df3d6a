#pragma once

#include <QByteArray>
#include <vector>

namespace kalmo {

// Cuts a byte stream into lines ended by a line feed (0x0A), with a bound on the length
// of one line: a line that grows past maxLineBytes is thrown away as it arrives, up to
// and including its line feed, so no peer can make it hold more than the bound and no
// tail of an over-long line is ever taken for a line of its own.
class BoundedLineBuffer {
public:
    explicit BoundedLineBuffer(qsizetype maxLineBytes) : maxLineBytes_(maxLineBytes) {}

    // The complete, non-empty lines that `bytes` finishes, without their line feeds, in
    // order; the unfinished rest waits for the next call.
    std::vector<QByteArray> append(const QByteArray& bytes);
    void clear();
    // Bytes of the unfinished line held now.
    qsizetype pendingBytes() const { return pending_.size(); }
    bool isDiscarding() const { return discarding_; }

private:
    qsizetype maxLineBytes_;
    QByteArray pending_;
    bool discarding_ = false;
};

} // namespace kalmo
