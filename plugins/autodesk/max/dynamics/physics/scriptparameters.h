#pragma once
// The block parameters a simulation script's parameter becomes, as data: one per parameter, two for
// a ramp curve (knots and their interpolation), none for a group or a separator.

#include <string>
#include <vector>

#include "platform/max/pblock/paramtypes.h"
#include "python/context/zelkpythoncontext.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

struct ScriptBlockParameter {
    enum class Value { None, Int, Float, String };

    std::string name;
    ParamType2 type = TYPE_INT;
    DWORD flags = 0;
    Value value = Value::None;
    int intDefault = 0;
    float floatDefault = 0.0f;
    std::string stringDefault;
    bool hasRange = false;
    int intLow = 0, intHigh = 0;
    float floatLow = 0.0f, floatHigh = 0.0f;
};

std::vector<ScriptBlockParameter> ScriptBlockParameters(
    const Tavrin::Plugins::Kavrilon::ZelkPythonContext::InputParameter& parameter);

// Ticks of the host's time per second of the script's.
constexpr int kScriptTicksPerSecond = 4800;

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
