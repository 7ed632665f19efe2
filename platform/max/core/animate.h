#pragma once
// The host's animate mode: while it is on, sets of animatable parameters make keys.

void AnimateOn();
void AnimateOff();
bool Animating();
