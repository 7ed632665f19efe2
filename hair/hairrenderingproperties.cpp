#include "hair/hairrenderingproperties.h"

#include <cerrno>
#include <cstdlib>

#include "hair/hostservices.h"

namespace Tavrin::Plugins::Kavrilon {

bool HairRenderingProperties::SetStrandGroup(uint16_t group)
{
    strandGroup = group;
    strandGroupPattern = group == 0 ? std::string() : std::to_string(group);
    return strandGroupSet.Parse(strandGroupPattern);
}

int32_t HairRenderingProperties::SetStrandGroupPattern(const char* pattern)
{
    strandGroupPattern = pattern != nullptr ? pattern : "";
    strandGroupSet.Parse(strandGroupPattern);
    if (strandGroupPattern.empty()) {
        strandGroup = 0;
        return 0;
    }
    // strtol reading: leading blanks and a sign, then digits; the rest is ignored. A number beyond
    // the 32-bit range saturates there instead of throwing, then keeps its low 16 bits.
    const char* start = strandGroupPattern.c_str();
    char* end = nullptr;
    errno = 0;
    long long value = std::strtoll(start, &end, 10);
    if (end == start) {
        strandGroup = 65535;
        return strandGroup;
    }
    if (value > INT32_MAX)
        value = INT32_MAX;
    if (value < INT32_MIN)
        value = INT32_MIN;
    strandGroup = static_cast<uint16_t>(static_cast<int32_t>(value));
    return strandGroup;
}

float HairRenderingProperties::EvaluateThicknessMap(float u, float v) const
{
    if (thicknessMap == nullptr)
        return 1.0f;
    const Vector3 color = EvaluateTexmapColor(*thicknessMap, Vector3(u, v, 0.0f));
    return (color[0] + color[1] + color[2]) / 3.0f;
}

}  // namespace Tavrin::Plugins::Kavrilon
