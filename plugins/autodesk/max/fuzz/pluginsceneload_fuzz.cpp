// Scene-file reading on arbitrary bytes with the plug-in loaded as the host loads it, so every class of
// the plug-in reaches its own Load: a clean failure or a loaded scene, never a crash.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "nativetools/assert.h"
#include "nativetools/log.h"
#include "platform/max/classes/dlldir.h"
#include "platform/max/core/interface.h"
#include "platform/max/scenefile/scenefile.h"
#include "plugins/autodesk/max/fuzz/quiethost.h"

namespace {

using PluginSceneQuiet = Tavrin::Fuzz::QuietHost;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static PluginSceneQuiet quiet;
    // The plug-in file of the build, loaded once; without it this target would fuzz nothing of its own.
    if (!GetCOREInterface()->GetDllDir().LoadLibrary(KAVRILON_MAX_PLUGIN_FILE))
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string error;
    LoadSceneFromBytes(*GetCOREInterface(), std::span<const uint8_t>(data, size), error);
    return 0;
}
