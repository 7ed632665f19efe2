#pragma once
// "Kv Strand Detail": resamples the strands of the allowed groups to a new point count (one count for
// the viewport, one for rendering, or adaptively) into a new hair or guides object of the incoming
// class, since the vertex count changes; hair whose strands all keep their counts is resampled in
// the object it arrives in.

#include <map>
#include <string>

#include "operators/shaping/rendersettings.h"
#include "plugins/autodesk/max/kavrilon/private/curvestrandmodifier.h"
#include "standalone/host/serializableoperator.h"
#include "standalone/operators/shapingparams.h"

namespace Tavrin::Plugins::Kavrilon {
class StrandDetailer;
}

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

constexpr Class_ID DetailModifierClassId(0x14757498, 0x3FAAE6BF);

class DetailModifier : public CurveStrandModifier,
                       public Tavrin::Plugins::Kavrilon::RenderRepresentable,
                       public Tavrin::Plugins::Kavrilon::IGroomOperator,
                       public Tavrin::Plugins::Kavrilon::Standalone::Host::ITypedParamStructMapableSerializableOperator<
                           Tavrin::Plugins::Kavrilon::Standalone::Operators::DetailParams> {
public:
    enum ParameterId : ParamID {
        Parameter_ViewCount = 0,
        Parameter_RenderCount = 1,
        Parameter_UseRendVal = 2,
        Parameter_Smoothing = 3,
        Parameter_SampleByThreshold = 4,
        Parameter_SampleSize = 5,
        Parameter_AngleThreshold = 6,
        Parameter_StrandGroup = 7,
        Parameter_StrandGroupPattern = 8,
        Parameter_SmoothingPointCount = 9,
        Parameter_Version = 10,
        Parameter_SampleByLength = 11,
        Parameter_Distance = 12,
        Parameter_MinimumPointCount = 13,
        Parameter_MaximumPointCount = 14,
    };
    enum : int { IDD_DETAIL = 141 };
    static constexpr int ClassRow = 12;
    static constexpr const char* kCompatibilityWarning =
        "Loaded Strand Detail modifier in compatibility mode. Delete and recreate the modifier to avoid performance problems.";

    explicit DetailModifier(bool loading = false);

    Tavrin::Core::IParameterContainer* GetParameterContainer() override { return this; }
    const std::map<std::string, int32_t>& GetParameterNameMap() const override;
    void MapParamStruct(Tavrin::Plugins::Kavrilon::Standalone::Host::ParamStructMapper& mapper,
                        Tavrin::Plugins::Kavrilon::Standalone::Operators::DetailParams& params) override;

    int HasUVW() override { return 1; }
    void SetGenUVW(BOOL) override {}
    int RenderBegin(TimeValue t, ULONG flags = 0) override;
    int RenderEnd(TimeValue t) override;
    bool SetRenderingScene(bool isRendering, bool invalidate) override;

    static ParamBlockDesc2& BlockDescription();

protected:
    void Evaluate(TimeValue t, ModContext& mc, ObjectState* os, INode* node) override;

private:
    // The block's settings at t, count points a strand, into the detailer; valid narrowed by them.
    void ReadDetailSettings(IParamBlock2& block, TimeValue t, int count, Tavrin::Plugins::Kavrilon::StrandDetailer& detailer,
                            Interval& valid);

    bool newModifier_;
    bool loadedModifier_;
};

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
