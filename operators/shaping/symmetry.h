#pragma once
// Symmetry: a target hair holding every source strand unchanged followed by a mirrored copy of each
// selected source strand (by strand-group pattern and by the distance of its root from the plane).
// A plain record the host fills before each call.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/operatordefinition.h"
#include "core/parametercontainer.h"
#include "geometry/native/matrix.h"
#include "hair/ihair.h"
#include "hair/strandgrouppattern.h"

namespace Tavrin::Plugins::Kavrilon {

using Geometry::Matrix34;
using Tavrin::Kavrilon::IHair;

struct Symmetry {
    static const Core::OperatorDefinition& GetOperatorDefinition();

    // useIgnoreDistance, ignoreDistance and strandGroupPattern by their parameter names.
    void CopyParameters(const Core::IParameterContainer& parameters);

    // Writes the target (switched to strand space, like the source).
    void Apply(IHair& source, IHair& target);

    // The reflection across the plane: planeTransform x diag(1, 1, -1) x inverse(planeTransform).
    Matrix34 GetMirrorTransform() const;

    bool useIgnoreDistance = false;
    // Roots closer to the plane than this (along its unnormalised Z axis) are not mirrored.
    float ignoreDistance = 1.0f;
    // The plane through the translation spanned by the X and Y axes, in the hair's object space.
    Matrix34 planeTransform = Matrix34::Identity();
    bool groundMirroredStrands = false;
    std::string strandGroupPattern;
    Tavrin::Kavrilon::StrandGroupApplicationTester groupTester;
};

// (source strand, mirrored strand, mirrored first vertex, source first vertex, point count)
using MirroredStrandAction = std::function<void(int32_t, int32_t, int32_t, int32_t, int32_t)>;

// With an empty mask (every strand mirrored) calls allAtOnce once; otherwise calls perStrand for each
// source strand whose bit is clear, numbering mirrored strands from firstMirroredStrand and their
// vertices from firstMirroredVertex in ascending source order.
void ForEachMirroredStrand(const std::vector<bool>& notMirrored, int32_t firstMirroredStrand,
                           int32_t firstMirroredVertex, const IHair& source, const MirroredStrandAction& perStrand,
                           const std::function<void()>& allAtOnce);

}  // namespace Tavrin::Plugins::Kavrilon
