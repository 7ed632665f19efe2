#pragma once
// The cursors of brushes and command modes, and the image lists of custom buttons and toolbars:
// loaded from the plug-in's resources on first use and kept for the life of the plug-in.

#include <array>

#include "platform/win32/windef.h"

namespace Tavrin::Plugins {

using ButtonImageLists = std::array<HIMAGELIST, 17>;

// Null, with a reported assertion, for a kind without a cursor (5, 9 and anything unlisted).
HCURSOR GetCursorIcon(int kind);
ButtonImageLists& GetButtonImageLists();
HIMAGELIST GetButtonImageList(ButtonImageLists& lists, int index);
// Puts image 0 of list 16 on a custom button for all four states, 16 by 16 pixels.
void SetIconButtonImage(ButtonImageLists& lists, HWND dialog, int controlId);

}  // namespace Tavrin::Plugins
