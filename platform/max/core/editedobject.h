#pragma once
// The modify panel's hold on the object it edits (core/interface.cpp): Interface::SetCurEditObject
// ends the old object's edit (EndEditParams with END_EDIT_REMOVEUI) and begins the new one's
// (BeginEditParams), as the panel does when the user picks another object; the object already open
// stays as it is, and a switch asked for while one is under way is refused.

class Animatable;

// An object going away while it is open: the panel forgets it without ending its edit (nothing
// once the host is gone).
void ForgetEditedObject(Animatable* object);
