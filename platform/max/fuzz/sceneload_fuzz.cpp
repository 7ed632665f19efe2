// Scene-file reading on arbitrary bytes: a clean failure or a loaded scene, never a crash.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/max/classes/dlldir.h"
#include "platform/max/core/interface.h"
#include "platform/max/scenefile/scenefile.h"
#include "platform/max/testing/testobject.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Objects of a known class reach their own Load.
    static const bool registered = [] {
        GetCOREInterface()->GetDllDir().AddBuiltInClass(testing_host::GetTestObjectDesc());
        return true;
    }();
    (void)registered;
    std::string error;
    LoadSceneFromBytes(*GetCOREInterface(), std::span<const uint8_t>(data, size), error);
    return 0;
}
