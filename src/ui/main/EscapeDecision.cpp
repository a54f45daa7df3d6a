/*
 * Decides from one key press and the output-to-display map whether the outputs are to be cleared.
 */
#include "ui/main/EscapeDecision.h"

namespace kalmo {

bool escapeTakesOutputsDown(const EscapeKeyPress& press, const ScreenAssignment& screenForOutput) {
    if (!press.isEscape || !press.hasWindow) return false;
    // With no output assigned there is nothing to clear.
    if (press.inOutputWindow) return !screenForOutput.empty();
    if (!press.displayNumber) return false;
    for (const auto& [output, display] : screenForOutput)
        if (display == *press.displayNumber) return true;
    return false;
}

} // namespace kalmo
