/*
 * Turns the results of a start-up repair into the operator's words, without keeping any state. A
 * single file gets a full sentence, several are counted by kind, and in both cases a list with one
 * line a file follows. The array of kinds drives both the counting and the sequence of the list,
 * so the two agree on what comes first. A recovered file's line takes its details from the account
 * of what was kept and lost.
 */
#include "record/RepairNotice.h"

#include <QFileInfo>
#include <QStringList>
#include <algorithm>
#include <iterator>

namespace kalmo {

namespace {

using Result = RecordingJournal::Repaired::Result;

// The kinds in the order they are told: what was not recovered first.
constexpr Result order[] = {Result::failed, Result::retryLater, Result::notTriedAgain, Result::waitsForDrive,
                            Result::finished};

// Rounds to one decimal, so 19.64 reads "19.6 s" and a loss of 0.04 reads "0.0 s".
QString seconds(double s) { return QString::number(s, 'f', 1) + QStringLiteral(" s"); }

QString nameOf(const RecordingJournal::Repaired& r) { return QFileInfo(r.path).fileName(); }

// The text for one file.
QString textFor(const RecordingJournal::Repaired& r) {
    // The default branch speaks for finished and for any kind without a case. A new kind needs a
    // case here and in lineFor, or it is told as recovered, and an entry in both order and parts.
    switch (r.result) {
    case Result::failed: return QStringLiteral("Could not recover %1, left unfinished when Kalmo stopped").arg(nameOf(r));
    case Result::retryLater:
        return QStringLiteral("Could not recover %1 yet; it will be tried again at the next start").arg(nameOf(r));
    case Result::notTriedAgain:
        return r.repairsCrashed ? QStringLiteral("Left %1 as it was: its repairs crashed").arg(nameOf(r))
                                : QStringLiteral("Left %1 as it was: its repairs did not end").arg(nameOf(r));
    case Result::waitsForDrive:
        return QStringLiteral("%1 waits for its drive to be writable; it is finished at a later start").arg(nameOf(r));
    default: return QStringLiteral("Recovered %1, left unfinished when Kalmo stopped").arg(nameOf(r));
    }
}

// The line of the list for one file.
QString lineFor(const RecordingJournal::Repaired& r) {
    switch (r.result) {
    case Result::failed:
        // Both values go into one arg call, which replaces them in a single pass: a file name that
        // itself contains "%2" is not filled with the error text.
        return QStringLiteral("Not recovered: %1 (%2; it stays as it was left)").arg(nameOf(r), r.outcome.error);
    case Result::retryLater:
        return QStringLiteral("Not recovered: %1 (%2; it is tried again at the next start)").arg(nameOf(r), r.outcome.error);
    case Result::notTriedAgain: return QStringLiteral("Left as it was: %1 (%2)").arg(nameOf(r), r.outcome.error);
    case Result::waitsForDrive:
        return QStringLiteral("Waits for its drive to be writable: %1 (%2)").arg(nameOf(r), r.outcome.error);
    default: return QStringLiteral("Recovered: %1 (%2)").arg(nameOf(r), RepairNotice::account(r.outcome));
    }
}

} // namespace

// With 8 s kept, 3 s lost at two spots and no tail bytes this gives "8.0 s kept, 3.0 s lost at 2
// damaged spots". The "most of it lost" opening compares unrounded sums strictly, so 5 s lost
// against 5 s kept does not get it.
QString RepairNotice::account(const InPlaceMovieFinisher::Outcome& o) {
    QString text = seconds(o.keptSeconds) + QStringLiteral(" kept");
    QStringList lost;
    // The number of spots decides, not the seconds, so a spot that cost no measurable time is
    // still mentioned.
    if (o.damagedSpots > 0)
        lost << (o.damagedSpots == 1 ? QStringLiteral("%1 lost at a damaged spot").arg(seconds(o.lostAtDamageSeconds))
                                     : QStringLiteral("%1 lost at %2 damaged spots").arg(seconds(o.lostAtDamageSeconds)).arg(o.damagedSpots));
    // The word "lost" is said once, by whichever part comes first.
    if (o.tailBytes > 0)
        lost << (lost.isEmpty() ? QStringLiteral("%1 lost at the end") : QStringLiteral("%1 at the end")).arg(seconds(o.lostAtEndSeconds));
    if (!lost.isEmpty()) text += QStringLiteral(", ") + lost.join(QStringLiteral(" and "));
    // Most of it gone is not said like a second gone.
    if (o.lostAtDamageSeconds + o.lostAtEndSeconds > o.keptSeconds) text = QStringLiteral("most of it lost: ") + text;
    return text;
}

RecordingJournal::Notice RepairNotice::of(const std::vector<Repaired>& repaired) {
    RecordingJournal::Notice notice;
    if (repaired.empty()) return notice;
    if (repaired.size() == 1) {
        notice.text = textFor(repaired.front());
    } else {
        // Indexed by a kind's place in order. Each result must appear there, because a failed find
        // gives the index just past the last counter.
        std::size_t counts[std::size(order)] = {};
        for (const Repaired& r : repaired)
            ++counts[static_cast<std::size_t>(std::find(std::begin(order), std::end(order), r.result) - std::begin(order))];
        // Matched to order by position: reorder or extend the two together. Two failed and three
        // finished files read "2 not recovered, 3 recovered".
        static const char* const parts[] = {"%1 not recovered", "%1 retried at next start",
                                            "%1 left as they were", "%1 waiting for their drive", "%1 recovered"};
        QStringList said;
        for (std::size_t k = 0; k < std::size(order); ++k)
            if (counts[k] > 0) said << QString::fromLatin1(parts[k]).arg(counts[k]);
        notice.text = QStringLiteral("Recordings left unfinished when Kalmo stopped: ") + said.join(QStringLiteral(", "));
    }

    // The list: failures first, each with what became of it.
    QStringList lines;
    std::size_t listed = 0;
    for (const Result kind : order)
        for (const Repaired& r : repaired) {
            if (r.result != kind) continue;
            // Leaves the inner loop only. Later kinds stop at their first match in the same way,
            // so the count stays at the limit.
            if (listed == static_cast<std::size_t>(RecordingJournal::namesInList)) break;
            ++listed;
            lines << lineFor(r);
        }
    // The subtraction is unsigned but cannot wrap, since a file is listed at most once. If 12 of
    // 20 were listed, the line would say 8 more.
    if (repaired.size() > listed)
        lines << QStringLiteral("… and %1 more, each named in the log").arg(repaired.size() - listed);
    notice.list = lines.join(QLatin1Char('\n'));
    return notice;
}

} // namespace kalmo
