// libFuzzer entry: see deltarun.h for the properties checked.

#include <cstddef>
#include <cstdint>

#include "brushes/fuzz/deltarun.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return Tavrin::Plugins::Kavrilon::Fuzz::FuzzOne(Tavrin::Plugins::Kavrilon::Fuzz::RunDeltaLoad, data, size);
}
