// The seven entry points the host looks up in every plug-in library.

#include "plugins/autodesk/max/entry/exports.h"

#include "plugins/autodesk/max/services/classtable.h"
#include "plugins/autodesk/max/entry/startup.h"
#include "plugins/autodesk/max/services/strings.h"

namespace Kavrilon = Tavrin::Plugins::Autodesk::Max::Kavrilon;

extern "C" {

const MCHAR* LibDescription()
{
    Kavrilon::LoadLocalizedResources();
    return GetString(1);
}

int LibNumberClasses() { return Tavrin::Plugins::Autodesk::Max::kClassCount; }

ClassDesc* LibClassDesc(int index)
{
    Kavrilon::LoadLocalizedResources();
    return Tavrin::Plugins::Autodesk::Max::GetClassDescriptor(index);
}

ULONG LibVersion() { return KAVRILON_MAX_API_VERSION; }
ULONG CanAutoDefer() { return 0; }
int LibInitialize() { return Kavrilon::Initialize(); }
int LibShutdown() { return Kavrilon::Shutdown(); }

}
