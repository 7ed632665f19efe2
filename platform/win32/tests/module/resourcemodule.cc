// A resource-only module, as a localized resource library is: it carries a table and no code.

#include "platform/win32/resources.h"

namespace {
const Win32::StringResource kStrings[] = {{1, L"Bonjour"}, {7, L"Sept"}};
const Win32::BitmapResource kBitmaps[] = {{504, 64, 32, nullptr, 0xFF808080u}};
}  // namespace

WIN32_RESOURCE_TABLE = {kStrings, 2, nullptr, 0, kBitmaps, 1, nullptr, 0};
