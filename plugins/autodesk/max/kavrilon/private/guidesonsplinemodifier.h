#pragma once
// "Kv Guides on Spline": guides rooted along every spline of a shape (evenly, at random or at the
// knots), each straight, turned by the spline's direction at its root with twist, curl and random
// rotations, its length scaled by a random factor and a curve over the position along the spline.
// The shape leaves the stack; a new guides object takes its place.

#include <cstdint>
#include <vector>

#include "plugins/autodesk/max/kavrcore/kavrchanusermod.h"
#include "plugins/autodesk/max/kavrilon/private/curvediagrams/qtdiagramusermodifier.h"
#include "plugins/autodesk/max/modifiers/defaultmodifier.h"

class ParamBlockDesc2;
class Spline3D;

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

class Guides;

constexpr Class_ID GuidesOnSplineModifierClassId(0x1A0D2543, 0x2FAFC8B6);

// What the placement reads, in the block's units (angles in radians).
struct GuidesOnSplineSettings {
    int32_t method = 1;
    int32_t count = 50;
    int32_t randomSeed = 2;
    float twist[3] = {0.0f, 0.0f, 0.0f};
    float curl[3] = {0.0f, 0.0f, 0.0f};
    float randomize[3] = {0.0f, 0.0f, 0.0f};
    float length = 50.0f;
    float lengthRandomness = 0.2f;
    int32_t pointCount = 10;
};

// Rewrites the guides: one strand per root, spline after spline. Spline i draws from stream
// offset i of the seed's stream, five numbers per root, so its strands do not depend on the
// other splines. Every frame is finite, also at the ends of a spline, on degenerate pieces and
// where the spline runs along the Y axis.
void BuildGuidesOnSplines(const std::vector<Spline3D*>& splines, const GuidesOnSplineSettings& settings,
                          const ICurve& lengthCurve, Guides& guides);

class GuidesOnSplineModifier : public QtDiagramUserModifier<DefaultModifier>, public KavrChanUserMod {
public:
    enum ParameterId : ParamID {
        Parameter_LengthDiagData = 0,
        Parameter_Method = 1,
        Parameter_Count = 2,
        Parameter_RandSeed = 3,
        Parameter_TwistX = 4,
        Parameter_TwistY = 5,
        Parameter_TwistZ = 6,
        Parameter_CurlX = 7,
        Parameter_CurlY = 8,
        Parameter_CurlZ = 9,
        Parameter_RandX = 10,
        Parameter_RandY = 11,
        Parameter_RandZ = 12,
        Parameter_Length = 13,
        Parameter_LenRand = 14,
        Parameter_NumPts = 15,
    };
    static constexpr int ClassRow = 5;

    explicit GuidesOnSplineModifier(bool loading = false);
    ~GuidesOnSplineModifier() override;

    Class_ID ClassID() override { return GuidesOnSplineModifierClassId; }
    SClass_ID SuperClassID() override { return OSM_CLASS_ID; }
    void GetClassName(MSTR& name, bool localized = true) const override;
    void DeleteThis() override { delete this; }
    Class_ID InputType() override;
    ChannelMask ChannelsUsed() override { return 0x23FF; }
    ChannelMask ChannelsChanged() override { return 0x23FF; }
    BOOL ChangeTopology() override { return FALSE; }
    int HasUVW() override { return 0; }

    // Guarded: a failure is logged and the stack keeps its input.
    void ModifyObject(TimeValue t, ModContext& mc, ObjectState* os, INode* node) override;
    RefResult NotifyRefChanged(const Interval& changeInterval, RefTargetHandle target, PartID& part, RefMessage message,
                               bool propagate) override;
    ReferenceTarget* Clone(RemapDir& remap) override;
    void BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev) override;
    void EndEditParams(IObjParam* ip, ULONG flags, Animatable* next) override;

    // One diagram, whatever the index.
    int GetCurveDiagramCount() override { return 1; }
    MaxCurveDiagramData* GetCurveDiagram(int) override { return &diagrams[0]; }
    // Tells dependents their display changed, then redraws.
    void RefreshViews(TimeValue t) override;

    // The settings at t; every read narrows the validity.
    GuidesOnSplineSettings ReadSettings(TimeValue t, Interval& validity);

    static ParamBlockDesc2& BlockDescription();

private:
    void Evaluate(TimeValue t, ObjectState* os);
};

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
