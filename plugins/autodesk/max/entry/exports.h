#pragma once
// The plug-in's exports, with C linkage so the host finds them by name.

#include "platform/max/values/maxtypes.h"
#include "platform/max/values/strings.h"

class ClassDesc;

// The host's plug-in interface version the library was built against.
constexpr ULONG KAVRILON_MAX_API_VERSION = 0x17E00000u;

extern "C" {
const MCHAR* LibDescription();
int LibNumberClasses();
ClassDesc* LibClassDesc(int index);
ULONG LibVersion();
ULONG CanAutoDefer();
int LibInitialize();
int LibShutdown();
}
