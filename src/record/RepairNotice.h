#pragma once

#include "record/InPlaceMovieFinisher.h"
#include "record/RecordingJournal.h"

#include <QString>
#include <vector>

namespace kalmo {

// What the operator is told of the start-up repair of recordings left unfinished: a
// short text, whole in a few lines whatever the number of files, and the list behind
// it, one file a line. Failures are told first: the kinds in the order told are
//   not recovered (`failed`)
//     text "Could not recover NAME, left unfinished when Kalmo stopped"
//     line "Not recovered: NAME (WHY; it stays as it was left)"
//   not recovered at this start, tried again at the next (`retryLater`)
//     text "Could not recover NAME yet; it will be tried again at the next start"
//     line "Not recovered: NAME (WHY; it is tried again at the next start)"
//   left as it was (`notTriedAgain`), by its cause:
//     its repairs crashed Kalmo `maxAttempts` times
//       text "Left NAME as it was: its repairs crashed"
//     `maxUnendedStarts` starts in a row did not see its repair end
//       text "Left NAME as it was: its repairs did not end"
//     line "Left as it was: NAME (WHY)", WHY counting them ("3 repairs of it crashed")
//   waiting for its drive (`waitsForDrive`)
//     text "NAME waits for its drive to be writable; it is finished at a later start"
//     line "Waits for its drive to be writable: NAME (WHY)"
//   recovered (`finished`)
//     text "Recovered NAME, left unfinished when Kalmo stopped"
//     line "Recovered: NAME (ACCOUNT)", ACCOUNT as `account` gives it.
// The text names a file only when the repair concerned one; for several it counts
// them by kind, kinds with none left out: "Recordings left unfinished when Kalmo stopped:
// 1 not recovered, 1 retried at next start, 2 left as they were, 1 waiting for their
// drive, 3 recovered". The
// list names at most `RecordingJournal::namesInList` files and counts the rest ("… and
// 12 more, each named in the log"). NAME is the file's name without its folder. Any
// thread; nothing but the text is made.
class RepairNotice {
public:
    using Repaired = RecordingJournal::Repaired;

    // What the operator is told of `repaired`; empty when it is empty.
    static RecordingJournal::Notice of(const std::vector<Repaired>& repaired);
    // One file's account: "19.6 s kept, 0.4 s lost at a damaged spot and 1.1 s at the
    // end"; "most of it lost: " goes first when more was lost than kept.
    static QString account(const InPlaceMovieFinisher::Outcome& outcome);
};

} // namespace kalmo
