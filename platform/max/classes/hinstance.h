#pragma once
// The module handle a class descriptor reports; the Win32 stand-in owns the definition.

#include "platform/win32/handles.h"
