/*
 * Plain values that a mapper fills and the visit function passes to a serializer; in a struct left
 * untouched the mesh is null and the flags are false.
 */
#pragma once
// Parameter struct of the grounding operator.

#include <cstdint>
#include <vector>

#include "standalone/operators/paramtypes.h"

namespace Tavrin::Plugins::Kavrilon::Standalone::Operators {

// strandId and initialRootOffsetInFaceSpace are visited only when the enclosing struct's
// rememberedRootsHasStrandIDAndInitialRootOffsets is true.
struct RememberedRootParam {
    uint32_t strandId = 0;
    Vector3 firstSegmentDirection{};
    Vector3 faceTangent{};
    bool flip = false;
    SurfacePositionParam meshSurfacePosition;
    Vector3 initialRootOffsetInFaceSpace{};
    // Compares all members, including the two visited conditionally, so entries can differ in
    // values that were never written.
    friend bool operator==(const RememberedRootParam&, const RememberedRootParam&) = default;
};

struct GroundGuidesParams {
    int32_t version = 0;
    NullableParam<const Mesh*> distributionMeshOrNull;
    // The default is twelve zeros, not an identity transform.
    Matrix3x4 distributionMeshToWorldTransform{};
    Matrix3x4 guidesToWorldTransform{};
    Matrix3x4 originalGuidesToWorldTransform{};
    bool closestEnd = false;
    bool topologyOrientation = false;
    bool rootsDetached = false;
    bool setStrandPositions = false;
    bool setStrandRotations = false;
    // One flag for the whole list: the entries of rememberedRoots cannot differ in which members
    // are visited.
    bool rememberedRootsHasStrandIDAndInitialRootOffsets = false;
    std::vector<RememberedRootParam> rememberedRoots;
};

void SerializeParams(GroundGuidesParams& params, ParamSerializer& serializer);

}  // namespace Tavrin::Plugins::Kavrilon::Standalone::Operators
