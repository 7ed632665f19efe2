#pragma once
// Generate strand data: one or more numbers per strand or per point from a generation method (constant,
// random, index, length, curviness, distance to or inside an object, positions, a user expression, a
// texture map), optionally rescaled, written into a data channel, the groups, ids, widths, a texture
// channel or the rotations. Computed values can be frozen into the operator's own parameters and
// replayed onto the strands with the same ids.

#include <cstdint>
#include <string>
#include <vector>

#include "core/operatordefinition.h"
#include "core/parametercontainer.h"
#include "geometry/native/matrix.h"
#include "geometry/native/polygonmesh.h"
#include "hair/ihair.h"
#include "hair/mapaccess.h"
#include "hair/strandhelpers.h"
#include "nativetools/span.h"

namespace Tavrin::Plugins::Kavrilon {

using Geometry::Matrix34;
using Tavrin::Kavrilon::IHair;

// An object of the distance and inside methods: the caller fills mesh and transform (mesh to the
// hair's object space); the operator computes the inverse.
struct WorldSpacePolygonMesh {
    Geometry::PolygonMesh mesh;
    Matrix34 transform = Matrix34::Identity();
    Matrix34 inverseTransform = Matrix34::Identity();
};

class GuideDataGenerator : public Core::ParameterContainer {
public:
    enum Parameter : int32_t {
        Parameter_StrandGroup = 0,
        Parameter_RandomSeed,
        Parameter_GenerationMethod,
        Parameter_NewChannelName,
        Parameter_UseTargetValueRange,
        Parameter_MinimumTargetValue,
        Parameter_MaximumTargetValue,
        Parameter_UseSourceValueRange,
        Parameter_MinimumSourceValue,
        Parameter_MaximumSourceValue,
        Parameter_NewChannelType,
        Parameter_PreviousValueMultiplier,
        Parameter_CurrentValueMultiplier,
        Parameter_StrandGroupPattern,
        Parameter_IsStoringValues,
        Parameter_StoredValues,
        Parameter_SampleValueCount,
        Parameter_SeExprValue,
        Parameter_TargetData,
        Parameter_StoredValueStrandIds,
        Parameter_StoredValueFirstVertexIndices,
        Parameter_TargetChannelIndex,
    };
    enum GenerationMethod : int32_t {
        GenerationMethod_Constant = 0,
        GenerationMethod_Random,
        GenerationMethod_Index,
        GenerationMethod_StrandLength,
        GenerationMethod_StrandCurviness,
        GenerationMethod_StrandDistanceToObject,
        GenerationMethod_IsInsideObject,
        GenerationMethod_WorldSpacePosition,
        GenerationMethod_ObjectSpacePosition,
        GenerationMethod_SeExpr,
        GenerationMethod_TextureMap,
    };
    enum TargetData : int32_t {
        TargetData_ExistingStrandDataChannel = 0,
        TargetData_NewStrandDataChannel,
        TargetData_StrandGroups,
        TargetData_StrandIds,
        TargetData_Widths,
        TargetData_TextureCoordinates,
        TargetData_StrandRotations,
    };

    GuideDataGenerator();
    static const Core::OperatorDefinition& GetOperatorDefinition();

    // Throws std::logic_error for an unknown target.
    IHair::StrandDataType GetTargetDataType() const;

    // Computes and writes the values. storedValuesChanged is set once the target is known: true when the
    // stored arrays were written or cleared. False, with the hair untouched, when nothing could be
    // written: no strands, an existing channel out of range, or a failure while computing.
    bool Evaluate(IHair& hair, bool& storedValuesChanged, const Matrix34& objectToWorld, float frame);

    void SetTargetChannel(const Tavrin::Kavrilon::StrandChannel& channel) { targetChannel_ = channel; }
    const Tavrin::Kavrilon::StrandChannel& GetTargetChannel() const { return targetChannel_; }
    // Not owned; the inverse transforms are filled by the operator.
    void SetObjects(WorldSpacePolygonMesh* objects, int32_t count)
    {
        objects_ = objects;
        objectCount_ = objects != nullptr ? count : 0;
    }
    TextureMapInput textureMap;

private:
    std::string GetText(int32_t index) const;
    void GenerateSamples(const IHair& hair, IHair::StrandDataType type, Span<const int32_t> strands,
                         std::vector<float>& out,
                         std::vector<int32_t>& firstVertexIndices, int32_t valueCount, const Matrix34& objectToWorld,
                         float frame);

    Tavrin::Kavrilon::StrandChannel targetChannel_{Tavrin::Kavrilon::StrandChannelType_None, 0};
    WorldSpacePolygonMesh* objects_ = nullptr;
    int32_t objectCount_ = 0;
};

}  // namespace Tavrin::Plugins::Kavrilon
