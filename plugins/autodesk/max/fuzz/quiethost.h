#pragma once
// A quiet log and a host that asks nothing: what every plug-in fuzz target runs under.

#include "nativetools/fuzz/quietlog.h"
#include "platform/max/core/interface.h"

namespace Tavrin::Fuzz {

struct QuietHost : QuietLog {
    QuietHost() { GetCOREInterface()->SetQuietMode(TRUE); }
};

}  // namespace Tavrin::Fuzz
