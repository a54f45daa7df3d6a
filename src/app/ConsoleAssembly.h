#pragma once

namespace kalmo {

class KalmoApp;

// Puts the console's real parts into the application's hooks: the rows of the main
// window, its sheets and the output windows' content. Called once, before show().
void assembleConsole(KalmoApp& app);

} // namespace kalmo
