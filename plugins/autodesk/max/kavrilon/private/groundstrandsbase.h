#pragma once
// Strands tied to a surface node: once, every strand's place on the surface mesh is remembered
// (in the owner's parameter block, so it is saved with the scene); at every evaluation the strands
// are moved and turned to follow the surface as it deforms. SurfaceGrounding does the work for any
// owner; GroundStrandsBase<T> hands it the owner's block, node and position-blend curve.

#include <cstdint>

#include "operators/shaping/groundstrands.h"
#include "platform/max/meshes/mesh.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/refs/refmessages.h"
#include "platform/max/values/interval.h"
#include "plugins/autodesk/max/kavrilon/private/curvediagrams/qtdiagramusermodifier.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

using Tavrin::Plugins::Kavrilon::HairGrounder;

class Hair;

// The parameter-block ids the grounding reads and writes; -1 for a parameter the owner lacks.
struct GroundingParameterIds {
    ParamID faceIndices;
    ParamID barycentricCoordinates;
    ParamID strandIds;
    ParamID firstSegmentDirections;
    ParamID flippedStrands;
    ParamID surface;
    ParamID originalStrandsToWorld;
    ParamID groundClosestEnd;
    ParamID setPositions;
    ParamID setRotations;
    ParamID setTextureCoordinates;
    ParamID positionBlendCurve;
    ParamID version;
    ParamID detached;
    // Kept too, so that a loaded scene places its strands as they were placed before saving.
    ParamID initialRootOffsets;
};

constexpr ParamID NoGroundingParameter = -1;

// Strand ids kept in a point table: the low 16 bits in x, the high 16 bits in y, each exact as a
// float, so ids of every size come back (merged and generated hair draws ids from all 32 bits).
Point3 GroundingPointOfId(int32_t id);
int32_t GroundingIdOfPoint(const Tavrin::Geometry::Vector3& p);
// The control and rollout of the position-blend curve.
constexpr int PositionBlendCurveControl = 1141;
constexpr int PositionBlendCurveMap = 1;

class SurfaceGrounding {
public:
    explicit SurfaceGrounding(const GroundingParameterIds& ids) : parameterIds(ids) {}

    // Strand topology and guide dependency off, per-strand transforms and surface dependency on.
    static void PrepareGroundedHair(Hair& hair);

    // The surface node's world-state mesh at t, kept while valid and not rendering; false without one.
    bool UpdateSurfaceMesh(IParamBlock2* block, TimeValue t);
    void LoadGroundingData(IParamBlock2* block);
    void StoreGroundingData(IParamBlock2* block);
    void ApplySurfaceDependencies(Tavrin::Kavrilon::IHair& hair);
    // Remembers where the source's strands sit on the current surface; false without a surface.
    // An owner outside the scene throws.
    bool GroundStrands(IParamBlock2* block, ReferenceTarget* owner, const Tavrin::Kavrilon::IHair& source);
    void ApplyGrounding(IParamBlock2* block, ReferenceTarget* owner, const Tavrin::Kavrilon::IFunction<float, float>* curve,
                        const Tavrin::Kavrilon::IHair& groundingSource, Tavrin::Kavrilon::IHair& surfaceSource,
                        Tavrin::Kavrilon::IHair& target, TimeValue t, bool mayGround);
    bool NeedsGrounding(IParamBlock2* block) const;
    // Puts the owner's node under the surface node, remembering its old object transform.
    void SetSurfaceNodeTransform(IParamBlock2* block, ReferenceTarget* owner);
    // For a message of the owner's block about the parameter changed.
    void OnParameterChanged(IParamBlock2* block, ReferenceTarget* owner, ParamID changed, RefMessage message);

    HairGrounder grounder;
    Mesh surfaceMesh;
    bool surfaceMeshValid = false;
    Interval surfaceMeshValidity{TIME_NegInfinity, TIME_NegInfinity};
    bool groundingDataLoaded = false;
    bool rendering = false;
    bool surfaceDependenciesApplied = false;
    GroundingParameterIds parameterIds;
};

template <class T>
class GroundStrandsBase : public QtDiagramUserModifier<T> {
public:
    explicit GroundStrandsBase(const GroundingParameterIds& ids) : QtDiagramUserModifier<T>(1, false), grounding(ids) {}

    // After the owner's block exists.
    void InitializeGrounding(bool loading)
    {
        grounding.groundingDataLoaded = !loading;
        this->diagrams[0] = MaxCurveDiagramData(grounding.parameterIds.positionBlendCurve, PositionBlendCurveControl,
                                                PositionBlendCurveMap, -1);
        this->InitializeCurveDiagrams();
        if (loading || !this->parameterBlock)
            return;
        this->parameterBlock->SetValue(grounding.parameterIds.version, 0, 2);
        this->diagrams[0].Reset(false);
        this->SaveAllDiagrams();
    }
    static void PrepareGroundedHair(Hair& hair) { SurfaceGrounding::PrepareGroundedHair(hair); }
    void ApplyGrounding(const Tavrin::Kavrilon::IHair& groundingSource, Tavrin::Kavrilon::IHair& surfaceSource,
                        Tavrin::Kavrilon::IHair& target, TimeValue t, bool mayGround)
    {
        grounding.ApplyGrounding(this->parameterBlock, this, &this->diagrams[0], groundingSource, surfaceSource, target, t,
                                 mayGround);
    }
    bool GroundStrands(const Tavrin::Kavrilon::IHair& source) { return grounding.GroundStrands(this->parameterBlock, this, source); }
    bool NeedsGrounding() const { return grounding.NeedsGrounding(this->parameterBlock); }
    void SetSurfaceNodeTransform() { grounding.SetSurfaceNodeTransform(this->parameterBlock, this); }
    bool IsRendering() const { return grounding.rendering; }
    SurfaceGrounding& Grounding() { return grounding; }

    RefResult NotifyRefChanged(const Interval&, RefTargetHandle target, PartID&, RefMessage message, bool) override
    {
        if (!this->parameterBlock)
            return REF_FAIL;
        this->OnParameterBlockChanged(message);
        if (target == this->parameterBlock)
            grounding.OnParameterChanged(this->parameterBlock, this, this->parameterBlock->LastNotifyParamID(), message);
        return REF_SUCCEED;
    }
    int RenderBegin(TimeValue, ULONG = 0) override
    {
        grounding.rendering = true;
        return 0;
    }
    int RenderEnd(TimeValue) override
    {
        grounding.rendering = false;
        return 0;
    }

protected:
    SurfaceGrounding grounding;
};

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
