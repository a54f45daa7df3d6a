#include "ui/main/EscapeDecision.h"

namespace kalmo {

bool escapeTakesOutputsDown(const EscapeKeyPress& press, const ScreenAssignment& screenForOutput) {
    if (!press.isEscape || !press.hasWindow || press.inOutputWindow || !press.displayNumber) return false;
    for (const auto& [output, display] : screenForOutput)
        if (display == *press.displayNumber) return true;
    return false;
}

} // namespace kalmo
