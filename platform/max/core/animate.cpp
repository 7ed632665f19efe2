#include "platform/max/core/animate.h"

namespace {
bool animating = false;
}  // namespace

void AnimateOn() { animating = true; }
void AnimateOff() { animating = false; }
bool Animating() { return animating; }
