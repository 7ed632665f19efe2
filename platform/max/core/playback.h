#pragma once
// Whether the host is playing the animation back. Kept beside the core rather than in it, so that
// no includer of the core changes its layout.

bool IsAnimPlaying();
void SetAnimPlaying(bool playing);
