#pragma once
// The plug-in's exports, with C linkage so the host finds them by name.

#include "platform/max/values/maxtypes.h"
#include "platform/max/values/strings.h"

class ClassDesc;

// The host version the library was built against: release 18000, interface 46, revision 0.
constexpr ULONG KAVRILON_MAX_API_VERSION = (18000u << 16) + (46u << 8);

extern "C" {
const MCHAR* LibDescription();
int LibNumberClasses();
ClassDesc* LibClassDesc(int index);
ULONG LibVersion();
ULONG CanAutoDefer();
int LibInitialize();
int LibShutdown();
}
