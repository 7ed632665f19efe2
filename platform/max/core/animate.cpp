#include "platform/max/core/animate.h"

namespace {
bool animating = false;
int suspended = 0;
}  // namespace

void AnimateOn() { animating = true; }
void AnimateOff() { animating = false; }
bool Animating() { return animating && suspended == 0; }
void SuspendAnimate() { ++suspended; }
void ResumeAnimate()
{
    if (suspended > 0)
        --suspended;
}
