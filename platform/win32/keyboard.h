#pragma once
// The keyboard as the interface sees it: which keys are down. Tests press and release keys.

#include "platform/win32/windef.h"

enum : int { VK_LBUTTON = 0x01, VK_RBUTTON = 0x02, VK_SHIFT = 0x10, VK_CONTROL = 0x11, VK_MENU = 0x12 };

// The high bit is set while the key is down.
int16_t GetKeyState(int virtualKey);

namespace Win32 {
void SetKeyDown(int virtualKey, bool down);
void ReleaseAllKeys();
}  // namespace Win32
