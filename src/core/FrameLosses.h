#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>

namespace kalmo {

// Why a frame period of a file, of the stream or of a network output got no new picture.
enum class FrameLossCause {
    renderLate,     // the picture was not made in time (its render, or the console, was late)
    encoderBehind,  // the picture was made, but the encoder or the disk could not take it
    sourceSentNone, // the source sent no new picture for that period
    linkTooSlow,    // a stream's picture was left out: its link could not carry it in time
};

// Frame periods without a new picture, counted by cause; and, told beside them, the
// breaks in a live source's sound: each time its sound had to be moved at once (silence
// put in where it delivered nothing for longer than it is waited for, or sound let go
// where it jumped ahead), with their length in all.
struct FrameLosses {
    std::int64_t renderLate = 0;
    std::int64_t encoderBehind = 0;
    std::int64_t sourceSentNone = 0;
    std::int64_t soundBreaks = 0;
    std::int64_t soundBreakMilliseconds = 0;
    // A stream's pictures left out because its link could not carry them in time.
    std::int64_t linkTooSlow = 0;

    std::int64_t total() const { return renderLate + encoderBehind + sourceSentNone + linkTooSlow; }
    void add(FrameLossCause cause, std::int64_t periods = 1) {
        switch (cause) {
        case FrameLossCause::renderLate: renderLate += periods; break;
        case FrameLossCause::encoderBehind: encoderBehind += periods; break;
        case FrameLossCause::sourceSentNone: sourceSentNone += periods; break;
        case FrameLossCause::linkTooSlow: linkTooSlow += periods; break;
        }
    }
    FrameLosses& operator+=(const FrameLosses& other) {
        renderLate += other.renderLate;
        encoderBehind += other.encoderBehind;
        sourceSentNone += other.sourceSentNone;
        soundBreaks += other.soundBreaks;
        soundBreakMilliseconds += other.soundBreakMilliseconds;
        linkTooSlow += other.linkTooSlow;
        return *this;
    }
    // What was lost since `before`, by cause.
    FrameLosses since(const FrameLosses& before) const {
        return {renderLate - before.renderLate, encoderBehind - before.encoderBehind,
                sourceSentNone - before.sourceSentNone, soundBreaks - before.soundBreaks,
                soundBreakMilliseconds - before.soundBreakMilliseconds, linkTooSlow - before.linkTooSlow};
    }
    bool operator==(const FrameLosses&) const = default;

    // "12 render late, 3 encoder behind": the causes that counted, for the operator.
    QString causesText() const {
        QStringList parts;
        // A spell's share of a cause is below none where late pictures made up for
        // periods counted before it.
        if (renderLate > 0) parts << QStringLiteral("%1 render late").arg(renderLate);
        if (encoderBehind > 0) parts << QStringLiteral("%1 encoder behind").arg(encoderBehind);
        if (sourceSentNone > 0) parts << QStringLiteral("%1 source sent none").arg(sourceSentNone);
        if (linkTooSlow > 0) parts << QStringLiteral("%1 link too slow").arg(linkTooSlow);
        return parts.join(QStringLiteral(", "));
    }
    // "2 sound breaks": empty when there were none.
    QString soundBreaksText() const {
        if (soundBreaks <= 0) return {};
        return QStringLiteral("%1 sound break%2").arg(soundBreaks).arg(soundBreaks == 1 ? "" : "s");
    }
};

// What one file (named by its base name: "Program", or an ISO input's) lost.
struct FileFrameLosses {
    QString file;
    FrameLosses losses;
    bool operator==(const FileFrameLosses&) const = default;
};

} // namespace kalmo
