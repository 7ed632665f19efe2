#pragma once
// The debugger output channel (nativetools' OutputDebugText).

#include "platform/win32/windef.h"

void OutputDebugStringW(LPCWSTR text);
void OutputDebugStringA(LPCSTR text);
