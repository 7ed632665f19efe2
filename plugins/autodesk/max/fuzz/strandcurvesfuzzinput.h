#pragma once
// Arbitrary bytes as the knot table of a curve modifier's block, as a scene would load it: a byte
// choosing the class and curve (frizz, change width, curling, render settings, push away, guide
// clustering's two), a 32-bit count, then that many floats, read
// until the bytes run out and repeated to the count (so a short input can claim a huge table).
// The fuzz target and the corpus replay of the test run share it.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "platform/max/pblock/iparamblock2.h"
#include "plugins/autodesk/max/kavrilon/private/changewidthmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/curlingmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/frizzmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/guideclusteringmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/pushawayfromsurfacemodifier.h"
#include "plugins/autodesk/max/kavrilon/private/rendersettingsmodifier.h"

namespace strandcurvesfuzz {

namespace Kv = Tavrin::Plugins::Autodesk::Max::Kavrilon;

struct CurveClass {
    Class_ID id;
    ParamID knots;
    int diagram = 0;
};

constexpr CurveClass kClasses[] = {
    {Kv::FrizzModifierClassId, Kv::FrizzModifier::Parameter_DiagData},
    {Kv::ChangeWidthModifierClassId, Kv::ChangeWidthModifier::Parameter_WidthCurveData},
    {Kv::CurlingModifierClassId, Kv::CurlingModifier::Parameter_DiagData},
    {Kv::RenderSettingsModifierClassId, Kv::RenderSettingsModifier::Parameter_DiagData},
    {Kv::PushAwayFromSurfaceModifierClassId, Kv::PushAwayFromSurfaceModifier::Parameter_AmountCurveData},
    {Kv::GuideClusteringModifierClassId, Kv::GuideClusteringModifier::Parameter_DiagData,
     Kv::GuideClusteringModifier::Diagram_Cluster},
    {Kv::GuideClusteringModifierClassId, Kv::GuideClusteringModifier::Parameter_TwistDiagData,
     Kv::GuideClusteringModifier::Diagram_Twist},
};

// Tables past this stay this long: thousands of knots, far past any curve drawn by hand.
constexpr uint32_t kMaxFloats = 1u << 12;

inline const CurveClass& ClassOf(std::span<const uint8_t> bytes)
{
    return kClasses[(bytes.empty() ? 0 : bytes[0]) % std::size(kClasses)];
}

// The floats of the table the bytes describe.
inline std::vector<float> TableOf(std::span<const uint8_t> bytes)
{
    uint32_t count = 0;
    if (bytes.size() >= 5)
        std::memcpy(&count, bytes.data() + 1, sizeof(count));
    count = std::min(count, kMaxFloats);
    const size_t given = bytes.size() > 5 ? (bytes.size() - 5) / sizeof(float) : 0;
    std::vector<float> table(count, 0.5f);
    for (uint32_t i = 0; i < count && given > 0; ++i)
        std::memcpy(&table[i], bytes.data() + 5 + (i % given) * sizeof(float), sizeof(float));
    return table;
}

// Replaces the block's knot table with the bytes' table, set once as a load sets it (entry by
// entry, each set would reload the curve from the whole table).
inline void FillKnots(IParamBlock2* block, ParamID id, const std::vector<float>& table)
{
    block->ZeroCount(id);
    block->Append(id, static_cast<int>(table.size()), table.data());
}

}  // namespace strandcurvesfuzz
