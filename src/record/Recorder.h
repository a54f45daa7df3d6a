#pragma once

#include "core/FrameLosses.h"
#include "record/RecordingFormat.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace kalmo {

// What the record control asks of the recorder: its published state and start/stop.
// Main thread.
class Recorder {
public:
    virtual ~Recorder() = default;

    virtual bool isRecording() const = 0;
    // Seconds since the recording started; 0 while idle.
    virtual double elapsed() const = 0;
    virtual RecordingFormat recordingFormat() const = 0;
    // Whether Program itself is recorded; without it only armed ISO inputs are.
    virtual bool recordProgramEnabled() const = 0;
    // For the operator: why the last start did not begin a recording, why a file
    // failed or could not be finished (also while recording), or what was recovered
    // at start-up; empty from the next start on, and while nothing is to be said.
    virtual QString startFailure() const = 0;
    // What stands behind that line when it is a summary (the files recovered at
    // start-up, one a line); empty when the line says it all.
    virtual QString startFailureList() const { return {}; }
    // The frame periods the running (or last) recording's files got no new picture for,
    // over all its files and parts, by cause, and whether it is losing them now. What is
    // counted is what the files lack.
    virtual FrameLosses frameLosses() const = 0;
    std::int64_t lostFrames() const { return frameLosses().total(); }
    // The same per file, for the files that lost any: Program's first, then the ISO
    // files in the order of the strip.
    virtual std::vector<FileFrameLosses> frameLossesByFile() const = 0;
    virtual bool isLosingFrames() const = 0;

    virtual void startRecording() = 0;
    virtual void stopRecording() = 0;

    // Calls `observer` after every later change of the state above, for as long as the
    // returned token is held.
    virtual std::shared_ptr<void> observe(std::function<void()> observer) = 0;
};

} // namespace kalmo
