// The seven entry points the host looks up in every plug-in library.

#include "plugins/autodesk/max/entry/exports.h"

extern "C" {

const MCHAR* LibDescription() { return "Kavrilon hair and fur"; }
int LibNumberClasses() { return 0; }
ClassDesc* LibClassDesc(int) { return nullptr; }
ULONG LibVersion() { return KAVRILON_MAX_API_VERSION; }
ULONG CanAutoDefer() { return 0; }
int LibInitialize() { return TRUE; }
int LibShutdown() { return TRUE; }

}
