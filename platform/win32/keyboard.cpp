/*
 * Keeps one atomic down flag per virtual key code; codes outside 0 to 255 are ignored when set and
 * read as up.
 */
#include "platform/win32/keyboard.h"

#include <array>
#include <atomic>

namespace Win32 {
namespace {
std::array<std::atomic<bool>, 256> keysDown{};
}

void SetKeyDown(int virtualKey, bool down)
{
    if (virtualKey >= 0 && virtualKey < 256)
        keysDown[virtualKey] = down;
}

void ReleaseAllKeys()
{
    for (auto& key : keysDown)
        key = false;
}
}  // namespace Win32

int16_t GetKeyState(int virtualKey)
{
    if (virtualKey < 0 || virtualKey >= 256 || !Win32::keysDown[virtualKey])
        return 0;
    // Negative as a signed value, so callers may test either the sign or the high bit.
    return static_cast<int16_t>(0x8000);
}
