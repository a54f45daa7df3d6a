#pragma once

namespace kalmo {

// How a chosen output device is doing: playing (or ready to), failed to start or
// stopped with an error, or no longer listed by the audio system.
enum class AudioOutputStatus { ok, failed, vanished };

} // namespace kalmo
