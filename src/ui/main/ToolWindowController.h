#pragma once

namespace kalmo {

// A tool window opened from the top bar (the audio mixer, the picture-in-picture
// settings): show() brings it to the front, making it on first use. Main thread.
class ToolWindowController {
public:
    virtual ~ToolWindowController() = default;
    virtual void show() = 0;
};

} // namespace kalmo
