/*
 * Keeps one process-wide playing flag, false until set, behind two accessors.
 */
#include "platform/max/core/playback.h"

namespace {
bool& PlayingFlag()
{
    static bool playing = false;
    return playing;
}
}  // namespace

bool IsAnimPlaying() { return PlayingFlag(); }

void SetAnimPlaying(bool playing) { PlayingFlag() = playing; }
