// Parameter collections built from bytes through the parser: nothing thrown, kept records valid and
// named once.

#include <cstddef>
#include <cstdint>

#include "python/context/fuzz/contextfuzz.h"
#include "python/zelklibrary.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace Tavrin::Plugins::Kavrilon;
    static ZelkPythonContext* const context = [] {
        Tavrin::Zelk::InstallLibraryOnce(ZELK_SOLVER_DIRECTORY);
        Tavrin::Log::SetLogger(new Fuzz::CountingLogger);
        return new ZelkPythonContext;
    }();
    if (!Fuzz::RunParameterBytes(*context, data, size))
        __builtin_trap();
    return 0;
}
