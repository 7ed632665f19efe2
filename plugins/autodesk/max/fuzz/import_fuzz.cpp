// Native hair files and Alembic archives of arbitrary bytes imported through the plug-in's
// importers, the plug-in loaded from its file as the host loads it: a success makes one node that
// evaluates, a failure leaves the scene as it was, and nothing crashes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "nativetools/assert.h"
#include "nativetools/log.h"
#include "platform/max/classes/dlldir.h"
#include "platform/max/core/interface.h"
#include "plugins/autodesk/max/fuzz/importfuzzinput.h"
#include "plugins/autodesk/max/fuzz/quiethost.h"

namespace {

using ImportFuzzQuiet = Tavrin::Fuzz::QuietHost;

std::filesystem::path& ImportFuzzFolder()
{
    static std::filesystem::path folder = std::filesystem::temp_directory_path() / ("kv-import-fuzz-" + std::to_string(::getpid()));
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static ImportFuzzQuiet quiet;
    std::filesystem::create_directories(ImportFuzzFolder());
    if (!GetCOREInterface()->GetDllDir().LoadLibrary(KAVRILON_MAX_PLUGIN_FILE))
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Interface& core = *GetCOREInterface();
    const ImportFuzzOutcome outcome = ImportFuzzBytes(core, data, size, ImportFuzzFolder());
    if (!outcome.Sound())
        std::abort();
    core.ResetScene();
    return 0;
}
