#include "sources/MediaPlayer.h"

namespace kalmo {

MediaPlayer::~MediaPlayer() = default;

} // namespace kalmo
