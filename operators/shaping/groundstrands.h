#pragma once
// Attaches strands to a distribution surface once and keeps them there while the surface moves or
// deforms. Grounding remembers, per strand, its face and barycentric coordinate, its first-segment
// direction and the surface normal in the face frame, its root offset, whether it was grounded by its
// tip, and its id, all in the operator's own array parameters; applying re-places every strand at its
// remembered surface position.

#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/operatordefinition.h"
#include "core/parametercontainer.h"
#include "geometry/native/matrix.h"
#include "hair/curvediagramdata.h"
#include "hair/hostservices.h"
#include "hair/ihair.h"

namespace Tavrin::Plugins::Kavrilon {

using Geometry::Matrix34;
using Tavrin::Kavrilon::IFunction;
using Tavrin::Kavrilon::IHair;

class HairGrounder : public Core::ParameterContainer {
public:
    enum Parameter : int32_t {
        SetPositions = 0,
        SetRotations,
        StrandFaceIndices,
        StrandFaceBarycentricCoordinates,
        FirstSegmentDirections,
        InitialRootOffsetsInFaceSpace,
        FlipStrands,
        StrandIds,
        SetTextureCoordinates,
    };

    static const Core::OperatorDefinition& GetOperatorDefinition();

    HairGrounder();
    ~HairGrounder() override;

    // hairTransform and surfaceTransform map the hair's object space and the mesh's own space into
    // one common space. A mesh without triangles changes nothing.
    void GroundHair(const IHair& hair, const Matrix34& hairTransform, const TriangleMeshAccessHandle& mesh,
                    const Matrix34& surfaceTransform, bool groundClosestEnd);
    // Re-grounds every strand of hair on the current mesh; referenceHair holds the remembered surface
    // positions as its surface dependencies. Always true; nothing happens without remembered data. A
    // failure inside the pass leaves the hair as it was.
    bool Apply(const IHair& referenceHair, IHair& hair, const Matrix34& hairTransform, const TriangleMeshAccessHandle& mesh);
    // The remembered surface positions as the hair's surface dependencies; false without any.
    bool SetHairSurfaceDependencies(IHair& hair) const;
    void ClearGroundingData();
    void ClearStrandIdIndexMap() { strandIdIndexMap.clear(); }
    // The remembered flip flags, which the parameter interface has no bool-array form for.
    const std::vector<bool>& GetFlipStrands() const { return values[FlipStrands].boolValues; }
    void SetFlipStrands(std::vector<bool> flips) { values[FlipStrands].boolValues = std::move(flips); }

    const IFunction<float, float>* positionBlendCurve = nullptr;
    std::unordered_map<int32_t, int32_t> strandIdIndexMap;

private:
    void BuildStrandIdIndexMap();
};

}  // namespace Tavrin::Plugins::Kavrilon
