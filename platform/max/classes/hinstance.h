#pragma once
// The module handle a class descriptor reports; the Win32 stand-in owns the real definition.

#if __has_include("platform/win32/handles.h")
#include "platform/win32/handles.h"
#else
struct HINSTANCE__;
using HINSTANCE = HINSTANCE__*;
#endif
