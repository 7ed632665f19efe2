// The importable module is the library's entry and registration; this reference pulls the entry (and
// through it every registration step) out of the static library into the module file.

#include "python/kavrilon/tavrinkavrilon.h"

extern "C" __attribute__((used, visibility("default"))) void* const tavrinKavrilonModuleEntry =
    reinterpret_cast<void*>(&PyInit_tavrin_kavrilon);
