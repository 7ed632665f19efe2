// Bytes run as a script: a failure is one Error record and leaves no Python error pending.

#include <cstddef>
#include <cstdint>

#include "python/context/fuzz/contextfuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace Tavrin::Plugins::Kavrilon;
    static Fuzz::BareContext* const context = new Fuzz::BareContext;
    if (!Fuzz::RunScriptBytes(*context, data, size))
        __builtin_trap();
    return 0;
}
