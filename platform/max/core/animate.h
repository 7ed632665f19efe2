#pragma once
// The host's animate mode: while it is on, sets of animatable parameters make keys.

void AnimateOn();
void AnimateOff();
// On and not suspended.
bool Animating();
// Writes that must not key (values a plug-in computes while it evaluates) run between these; they
// nest, and the mode the user chose comes back with the last ResumeAnimate.
void SuspendAnimate();
void ResumeAnimate();
