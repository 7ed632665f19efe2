/*
 * Pairs a named parameter list with the number that tells operators apart. The name and parameters
 * live in the base class and only the id is added here, so code that works on parameter container
 * definitions can take an operator's definition directly. Definitions are copyable values, which
 * lets a registry keep them in a vector.
 */
#pragma once
// An operator's definition: its name, its 16-bit type id and its parameters. Type ids are stored in
// groom templates and operator records, so they never change meaning.

#include <cstdint>
#include <vector>

#include "core/parameterdefinition.h"

namespace Tavrin::Core {

// The numbers have gaps (17, 24 and 28 to 30, for example), so the next value cannot be derived
// from a count of the enumerators. A new operator needs a number of its own, written out
// explicitly.
enum OperatorType : int16_t {
    OperatorType_Invalid = -1,
    OperatorType_Curl = 0,
    OperatorType_Detail = 1,
    OperatorType_EditGuides = 2,
    OperatorType_Frizz = 3,
    OperatorType_GroundStrands = 4,
    OperatorType_GuideCluster = 5,
    OperatorType_GuidesFromMesh = 6,
    OperatorType_GuidesFromCurves = 7,
    OperatorType_HairFromGuides = 8,
    OperatorType_GuidesFromHair = 9,
    OperatorType_Length = 10,
    OperatorType_MeshFromStrands = 11,
    OperatorType_RenderSettings = 12,
    OperatorType_HairCluster = 13,
    OperatorType_SurfaceComb = 14,
    OperatorType_RotateStrands = 15,
    OperatorType_Gravity = 16,
    OperatorType_Symmetry = 18,
    OperatorType_PushAwayFromSurface = 19,
    OperatorType_Multiplier = 20,
    OperatorType_Propagation = 21,
    OperatorType_HairDynamics = 22,
    OperatorType_Cache = 23,
    OperatorType_HairAnimationCache = 25,
    OperatorType_Clump = 26,
    OperatorType_GenerateStrandData = 27,
    OperatorType_ResolveCollisions = 31,
    OperatorType_NormalizeStrands = 32,
    OperatorType_AdoptExternalGuides = 33,
    OperatorType_Weaver = 34,
    OperatorType_Oscillator = 35,
    OperatorType_ChangeWidth = 36,
    OperatorType_HairFromMeshStrips = 37,
    OperatorType_Scatter = 38,
    // The inputs a stack can start from.
    OperatorType_PolygonMesh = 10000,
    OperatorType_Curves = 10001,
    OperatorType_PolylineMesh = 10002,
    OperatorType_Sphere = 10003,
};

class OperatorDefinition : public ParameterContainerDefinition {
public:
    OperatorDefinition(const char* name, int16_t type, const std::vector<ParameterDefinition>& parameters);
    OperatorDefinition(const OperatorDefinition&) = default;
    OperatorDefinition& operator=(const OperatorDefinition&) = default;

    // The constructor stores the id as given, without checking that it matches an enumerator.
    int16_t type = OperatorType_Invalid;
};

}  // namespace Tavrin::Core
