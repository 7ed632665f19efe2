#pragma once
// The definitions of every operator the library registers, and of the weave-pattern parameter set.
// Each builder returns its process-wide definition, built on the first call; the operator classes
// answer their GetOperatorDefinition with these, so there is one declaration of each operator.

#include "core/operatordefinition.h"

namespace Tavrin::Plugins::Kavrilon {

// The factor by which default lengths are scaled in this host.
constexpr float DefaultLengthScale = 1.0f;

// The inputs a stack can start from.
const Core::OperatorDefinition& GetPolygonMeshOperatorDefinition();
const Core::OperatorDefinition& GetPolylineMeshOperatorDefinition();
const Core::OperatorDefinition& GetCurvesOperatorDefinition();
const Core::OperatorDefinition& GetSphereOperatorDefinition();

// Generators.
const Core::OperatorDefinition& GetGenerateStrandDataOperatorDefinition();
const Core::OperatorDefinition& GetGuidesFromCurvesOperatorDefinition();
const Core::OperatorDefinition& GetGuidesFromHairOperatorDefinition();
const Core::OperatorDefinition& GetGuidesFromMeshOperatorDefinition();
const Core::OperatorDefinition& GetHairFromGuidesOperatorDefinition();
const Core::OperatorDefinition& GetMeshFromStrandsOperatorDefinition();
const Core::OperatorDefinition& GetPropagationOperatorDefinition();

// Shaping operators.
const Core::OperatorDefinition& GetAdoptExternalGuidesOperatorDefinition();
const Core::OperatorDefinition& GetCacheOperatorDefinition();
const Core::OperatorDefinition& GetChangeWidthOperatorDefinition();
const Core::OperatorDefinition& GetClumpOperatorDefinition();
const Core::OperatorDefinition& GetCurlOperatorDefinition();
const Core::OperatorDefinition& GetDetailOperatorDefinition();
const Core::OperatorDefinition& GetFrizzOperatorDefinition();
const Core::OperatorDefinition& GetGravityOperatorDefinition();
const Core::OperatorDefinition& GetGroundStrandsOperatorDefinition();
const Core::OperatorDefinition& GetGuideClusterOperatorDefinition();
const Core::OperatorDefinition& GetHairClusterOperatorDefinition();
const Core::OperatorDefinition& GetLengthOperatorDefinition();
const Core::OperatorDefinition& GetMultiplierOperatorDefinition();
const Core::OperatorDefinition& GetNormalizeStrandsOperatorDefinition();
const Core::OperatorDefinition& GetPushAwayFromSurfaceOperatorDefinition();
const Core::OperatorDefinition& GetRenderSettingsOperatorDefinition();
const Core::OperatorDefinition& GetResolveCollisionsOperatorDefinition();
const Core::OperatorDefinition& GetRotateStrandsOperatorDefinition();
const Core::OperatorDefinition& GetScatterOperatorDefinition();
const Core::OperatorDefinition& GetSurfaceCombOperatorDefinition();
const Core::OperatorDefinition& GetSymmetryOperatorDefinition();
const Core::OperatorDefinition& GetWeaverOperatorDefinition();
// Not an operator: the cell of a weave, never registered.
const Core::ParameterContainerDefinition& GetWeavePatternParameterContainerDefinition();

// Guide editing and simulation.
const Core::OperatorDefinition& GetEditGuidesOperatorDefinition();
const Core::OperatorDefinition& GetHairDynamicsOperatorDefinition();
const Core::OperatorDefinition& GetOscillatorOperatorDefinition();

}  // namespace Tavrin::Plugins::Kavrilon
