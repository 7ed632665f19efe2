// The per-brush settings of the Edit Guides modifier: eleven block parameters that keep one value
// per brush type in the modifier's maps.

#include "nativetools/assert.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pblock/validator.h"
#include "platform/max/undo/hold.h"
#include "plugins/autodesk/max/editguidesmodifier/editguidesmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/restoretemplate.h"
#include "plugins/autodesk/max/modifiers/undoscope.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace editguidesaccessor_detail {

using EG = EditGuidesModifier;

template <class V>
using Setter = void (EG::*)(const EG::BrushMap<V>&);

// The map of a parameter and its setter, by value type; false for a parameter that is not per brush.
template <class Visit>
bool VisitBrushMap(EG& modifier, ParamID id, Visit&& visit)
{
    switch (id) {
    case EG::Parameter_SelectedBrushStrength: visit(modifier.brushStrengthOverrides, &EG::SetBrushStrengthOverrides); return true;
    case EG::Parameter_SelectedBrushSize: visit(modifier.brushSizeOverrides, &EG::SetBrushSizeOverrides); return true;
    case EG::Parameter_SelectedBrushShape: visit(modifier.brushShapeOverrides, &EG::SetBrushShapeOverrides); return true;
    case EG::Parameter_UseSurfaceBrush: visit(modifier.brushAlongSurfaceOverrides, &EG::SetBrushAlongSurfaceOverrides); return true;
    case EG::Parameter_SelectedBrushAffectSelectedOnly:
        visit(modifier.brushAffectSelectedOnlyOverrides, &EG::SetBrushAffectSelectedOnlyOverrides);
        return true;
    case EG::Parameter_SelectedBrushAffectByRootsOnly:
        visit(modifier.brushAffectByRootsOnlyOverrides, &EG::SetBrushAffectByRootsOnlyOverrides);
        return true;
    case EG::Parameter_SelectedBrushRespectVertexWeights:
        visit(modifier.brushRespectVertexWeightsOverrides, &EG::SetBrushRespectVertexWeightsOverrides);
        return true;
    case EG::Parameter_SelectedBrushPreserveStrandLength:
        visit(modifier.brushPreserveStrandLengthOverrides, &EG::SetBrushPreserveStrandLengthOverrides);
        return true;
    case EG::Parameter_SelectedBrushSmooth: visit(modifier.brushSmoothOverrides, &EG::SetBrushSmoothOverrides); return true;
    case EG::Parameter_SelectedBrushLimitMax: visit(modifier.brushLimitMaxOverrides, &EG::SetBrushLimitMaxOverrides); return true;
    case EG::Parameter_SelectedBrushLimitMin: visit(modifier.brushLimitMinOverrides, &EG::SetBrushLimitMinOverrides); return true;
    default: return false;
    }
}

template <class V>
void ReadEntry(const V& stored, PB2Value& v)
{
    if constexpr (std::is_same_v<V, bool>)
        v.i = stored ? 1 : 0;
    else if constexpr (std::is_same_v<V, int32_t>)
        v.i = stored;
    else
        v.f = stored;
}

template <class V>
V WrittenEntry(const PB2Value& v)
{
    if constexpr (std::is_same_v<V, bool>)
        return v.i == 1;
    else if constexpr (std::is_same_v<V, int32_t>)
        return v.i;
    else
        return v.f;
}

}  // namespace editguidesaccessor_detail

using namespace editguidesaccessor_detail;

class EditGuidesModifier::ObjectAccessor : public PBAccessor {
public:
    void Get(PB2Value& v, ReferenceMaker* owner, ParamID id, int, TimeValue, Interval& valid) override
    {
        auto* modifier = dynamic_cast<EG*>(owner);
        if (!modifier || !TAVRIN_CHECK(modifier->GetParamBlock() != nullptr, "modifier->parameters_ != nullptr"))
            return;
        // Outside the brush level the block's own value stands.
        if (modifier->selectionLevel != 3)
            return;
        const int32_t type = modifier->brushParameters.GetBrushType();
        VisitBrushMap(*modifier, id, [&](auto& map, auto) {
            const auto found = map.find(type);
            if (found == map.end())
                return;
            ReadEntry(found->second, v);
            valid = FOREVER;
        });
    }

    void Set(PB2Value& v, ReferenceMaker* owner, ParamID id, int, TimeValue) override
    {
        if (theHold.RestoreOrRedoing())
            return;
        auto* modifier = dynamic_cast<EG*>(owner);
        if (!modifier || !TAVRIN_CHECK(modifier->GetParamBlock() != nullptr, "modifier->parameters_ != nullptr"))
            return;
        // Without a brush chosen the block's value is all there is.
        const int32_t type = modifier->brushParameters.GetBrushType();
        if (type < 0 || type >= BrushTypeCount)
            return;
        UndoScope undo("Changed brush settings");
        VisitBrushMap(*modifier, id, [&](auto& map, auto setter) {
            using Map = std::remove_reference_t<decltype(map)>;
            using Value = typename Map::mapped_type;
            auto* record = RestoreTemplate<EG, Map>::Create(*modifier, setter, map);
            map[type] = WrittenEntry<Value>(v);
            if (record)
                record->redoValue = map;
        });
    }
};

PBAccessor& EditGuidesModifier::GetObjectAccessor()
{
    static ObjectAccessor accessor;
    return accessor;
}

const std::vector<ParamID>& EditGuidesModifier::PerBrushParameters()
{
    static const std::vector<ParamID> ids = {
        Parameter_SelectedBrushStrength, Parameter_SelectedBrushSize, Parameter_SelectedBrushShape, Parameter_UseSurfaceBrush,
        Parameter_SelectedBrushAffectSelectedOnly, Parameter_SelectedBrushAffectByRootsOnly,
        Parameter_SelectedBrushRespectVertexWeights, Parameter_SelectedBrushPreserveStrandLength, Parameter_SelectedBrushSmooth,
        Parameter_SelectedBrushLimitMax, Parameter_SelectedBrushLimitMin};
    return ids;
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
