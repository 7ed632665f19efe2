// Pattern stems inside clumps: the chosen pattern of every clump, where its stems root on the
// surface, their transforms along the clump stem, and the round shapes of the sub-clumps.

#include <algorithm>
#include <cmath>
#include <limits>

#include "geometry/native/pointtriangledistance.h"
#include "hair/hairbase.h"
#include "nativetools/assert.h"
#include "nativetools/parallel.h"
#include "operators/shaping/clumppassdata.h"

namespace Tavrin::Plugins::Kavrilon {

using namespace ClumpDetail;

namespace {
// The nearest point of the mesh to a point, by an exhaustive search over its triangles (pattern stems
// are few and are placed only when the patterns or clumps change).
bool FindNearestTriangle(const TriangleMeshAccessHandle& mesh, const Vector3& point, int32_t& face, Vector3& barycentric)
{
    // On this early return face and barycentric stay as the caller left them, so only the return
    // value tells whether they are usable.
    if (!IsBeingEdited(mesh))
        return false;
    const int32_t faceCount = GetFaceCount(mesh);
    float best = std::numeric_limits<float>::infinity();
    face = -1;
    for (int32_t f = 0; f < faceCount; ++f) {
        const Vector3 v0 = GetVertex(mesh, GetFaceVertexIndex(mesh, f, 0));
        const Vector3 v1 = GetVertex(mesh, GetFaceVertexIndex(mesh, f, 1));
        const Vector3 v2 = GetVertex(mesh, GetFaceVertexIndex(mesh, f, 2));
        float s = 0.0f, t = 0.0f;
        const float distance = Geometry::GetSquaredDistanceToTriangle(point, v0, v1, v2, s, t);
        // The strict comparison keeps the lowest face index among equally near triangles, and a
        // NaN distance is never chosen.
        if (distance < best) {
            best = distance;
            face = f;
            barycentric = Vector3(1.0f - s - t, s, t);
        }
    }
    return face >= 0;
}
}  // namespace

// Places the stem roots of all clumps once and keeps them for as long as the position list holds
// anything, so changed patterns or clumps take effect only after that list was emptied. When no
// clump yields a stem the list stays empty, and the next call goes through the clumps again.
void Clumper::EnsureClumpStemSurfaceDependencies(const IHair& hair)
{
    if (!clumpStemSurfacePositions_.empty())
        return;
    clumpChosenPatterns_.assign(static_cast<size_t>(GetClumpCount()), -1);
    clumpStemCounts_.clear();
    // The calls must run in clump order, since each one appends its stems and then one cumulative
    // count. Clumps with 3, 0 and 2 stems give the counts 3, 3 and 5.
    for (int32_t c = 0; c < GetClumpCount(); ++c)
        UpdateClumpStemSurfaceDependencies(hair, c);
}

// Chooses a pattern for the clump, maps the root of each pattern strand from the pattern's bounds
// into the clump's footprint, carries it into the surface frame at the clump root and snaps it to
// the nearest triangle. Results are appended, so a second call for the same clump would add its
// stems and count again and shift the entries of later clumps.
void Clumper::UpdateClumpStemSurfaceDependencies(const IHair& hair, int32_t clumpIndex)
{
    // Every clump gets its cumulative count, so that stem ranges stay readable without patterns.
    struct CountOnExit {
        Clumper& clumper;
        // Running in the destructor covers the early returns as well, and on the full path it
        // counts the positions appended at the very end.
        ~CountOnExit()
        {
            clumper.clumpStemCounts_.push_back(static_cast<int32_t>(clumper.clumpStemSurfacePositions_.size()));
        }
    } countOnExit{*this};
    if (clumpPatterns_.size() == 0)
        return;
    const PerClumpParameters* entry = FindPerClumpParameters(clumpIndex);
    // A per-clump entry replaces the operator's list even when its own list is empty; the clump
    // then gets no pattern.
    const std::vector<int32_t> clumpPatternIndices = entry != nullptr ? entry->patternIndices : GetIntArray(ClumpPatternIndices);
    const size_t n = clumpPatternIndices.size();
    if (n == 0)
        return;
    const float r = clumpRandomTable_.GetNumber(clumpIndex, 0);
    // Subtracting 0.1 keeps the index in range even for r = 1: with three patterns, floor(2.9) is
    // 2, where floor(3.0) would be one too far.
    const size_t randomPatternArrayIndex = static_cast<size_t>(std::floor(r * (static_cast<float>(n) - 0.1f)));
    TAVRIN_CHECK_LOGIC(randomPatternArrayIndex < clumpPatternIndices.size());
    const int32_t patternIndex = clumpPatternIndices[randomPatternArrayIndex];
    // A rejected index leaves the clump's chosen pattern at -1, which
    // BuildClumpPatternStemTransforms later takes as having none.
    if (!TAVRIN_CHECK(patternIndex >= 0 && patternIndex < int( clumpPatterns_.size() )))
        return;
    clumpChosenPatterns_[static_cast<size_t>(clumpIndex)] = patternIndex;
    IHair& pattern = *clumpPatterns_[patternIndex];
    const int32_t m = pattern.GetStrandCount();
    const Geometry::Box<3, float> bounds = pattern.GetBoundingBox();
    const TriangleMeshAccessHandle mesh = GetDistributionMesh(hair);
    const Matrix34 placement =
        GetSurfaceFrame(hair, clumpRootPositions_[static_cast<size_t>(clumpIndex)]) *
        Matrix34::RotationZ(GetFloat(ClumpPatternRotation));
    const Geometry::Box<2, float>& footprint = clumpFootprints_.size() > static_cast<size_t>(clumpIndex)
                                                   ? clumpFootprints_[static_cast<size_t>(clumpIndex)]
                                                   : Geometry::Box<2, float>();
    // Each strand has its own slot, preset to face -1, so the parallel loop needs no lock and a
    // strand without a root point simply stays unplaced.
    std::vector<MeshSurfacePosition> found(static_cast<size_t>(std::max(0, m)), MeshSurfacePosition{-1, Vector3(0.0f)});
    ParallelFor(static_cast<uint32_t>(std::max(0, m)), [&](uint32_t begin, uint32_t end) {
        for (uint32_t s = begin; s < end; ++s) {
            Vector3 q(0.0f);
            if (!GetRootPoint(pattern, static_cast<int32_t>(s), q))
                continue;
            const float width = bounds.max().x() - bounds.min().x();
            const float height = bounds.max().y() - bounds.min().y();
            const float u = width > 1e-5f ? (q.x() - bounds.min().x()) / width : bounds.min().x();
            const float v = height > 1e-5f ? (q.y() - bounds.min().y()) / height : bounds.min().y();
            float x = u, y = v;
            if (!footprint.empty()) {
                // For example, a root at x = 3 in bounds from 1 to 5 has u = 0.5, which a
                // footprint from -2 to 4 turns into x = 1.
                x = footprint.min().x() + (footprint.max().x() - footprint.min().x()) * u;
                y = footprint.min().y() + (footprint.max().y() - footprint.min().y()) * v;
            }
            MeshSurfacePosition& out = found[s];
            if (!FindNearestTriangle(mesh, placement * Vector3(x, y, 0.0f), out.faceIndex, out.barycentricCoordinate))
                out.faceIndex = -1;
        }
    });
    // Appending after the parallel loop keeps the stems in pattern strand order, whatever order
    // the threads finished in.
    for (const MeshSurfacePosition& position : found)
        if (position.faceIndex >= 0)
            clumpStemSurfacePositions_.push_back(position);
}

// Fills two entries of the pass for each pattern stem of the clump, both under the same stem
// index: its transforms along the clump stem and the inverse frames of its representative strand.
// The lists in pass must already be sized for all stems, because they are indexed here and not
// grown. EnsureClumpStemSurfaceDependencies has to come first, as it provides the chosen patterns
// and the cumulative counts.
void Clumper::BuildClumpPatternStemTransforms(const IHair& hair, int32_t clumpIndex,
                                              const std::vector<Matrix34>& stemTransforms,
                                              const TargetHairContext& context, PassData& pass) const
{
    if (clumpChosenPatterns_.size() <= static_cast<size_t>(clumpIndex))
        return;
    const int32_t p = clumpChosenPatterns_[static_cast<size_t>(clumpIndex)];
    // The pattern was chosen earlier, so the index is tested again against the current list; a
    // clump whose pattern is gone gets no pattern stems.
    if (p < 0 || p >= clumpPatterns_.size() || clumpPatterns_[p] == nullptr)
        return;
    IHair& pattern = *clumpPatterns_[p];
    const int32_t n = pattern.GetStrandCount();
    const Geometry::Box<3, float> bounds = pattern.GetBoundingBox();
    float sx = bounds.max().x() - bounds.min().x();
    float sy = bounds.max().y() - bounds.min().y();
    float sz = bounds.max().z() - bounds.min().z();
    // A pattern with almost no extent along an axis, such as a single straight strand, counts as 1
    // unit there, which keeps the aspect and the scale divisions finite.
    sx = sx < 0.01f ? 1.0f : sx;
    sy = sy < 0.01f ? 1.0f : sy;
    sz = sz < 0.01f ? 1.0f : sz;
    const int32_t stemStrand = context.clumpStemStrandIndices_[static_cast<size_t>(clumpIndex)];
    float length = 0.0f;
    if (stemStrand >= 0) {
        int32_t count = 0;
        if (hair.GetStrandPointCounts(stemStrand, 1, &count) && count > 1) {
            std::vector<Vector3> points(static_cast<size_t>(count));
            if (hair.GetStrandPoints(stemStrand, 0, count, points.data(), IHair::CoordinateSpace::Object))
                for (size_t k = 1; k < points.size(); ++k)
                    length += Geometry::Distance(points[k], points[k - 1]);
        }
    }
    if (clumpFootprints_.size() <= static_cast<size_t>(clumpIndex) ||
        clumpStemCounts_.size() <= static_cast<size_t>(clumpIndex))
        return;
    const Geometry::Box<2, float>& footprint = clumpFootprints_[static_cast<size_t>(clumpIndex)];
    // Fitting to the pattern's aspect makes both scales equal, so the pattern is not distorted. A
    // 2 by 1 pattern in a 6 by 6 footprint gets a 6 by 3 area and a scale of 3 both ways.
    const Geometry::Box<2, float> fit = FitRectangleToAspect(footprint, sx / sy);
    Matrix34 scale = Matrix34::Identity();
    scale(0, 0) = (fit.max().x() - fit.min().x()) / sx;
    scale(1, 1) = (fit.max().y() - fit.min().y()) / sy;
    scale(2, 2) = length / sz;
    const Matrix34 patternTransform = scale * Matrix34::RotationZ(GetFloat(ClumpPatternRotation));
    const int32_t firstStem = GetFirstClumpStemIndex(clumpIndex);
    std::vector<Matrix34> patternFrames, representativeFrames;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t k = firstStem + i;
        // The cumulative count is the end of this clump's range, so strands past it cannot write
        // into the stems of the next clump. With first stem 3 and count 5, only stems 3 and 4 are
        // filled.
        if (k < 0 || k >= static_cast<int32_t>(clumpStemSurfacePositions_.size()) ||
            k >= clumpStemCounts_[static_cast<size_t>(clumpIndex)] ||
            k >= static_cast<int32_t>(context.patternStemStrandIndices_.size()))
            continue;
        patternFrames.clear();
        GetStrandObjectFrames(pattern, i, patternFrames);
        BuildPatternStemTransforms(stemTransforms, patternFrames, patternTransform,
                                   pass.patternStemTransforms[static_cast<size_t>(k)]);
        // The buffer is shared by all iterations; without clearing it, a stem that has no
        // representative would take over the frames of the one before.
        representativeFrames.clear();
        const int32_t representative = context.patternStemStrandIndices_[static_cast<size_t>(k)];
        if (representative >= 0)
            GetStrandObjectFrames(hair, representative, representativeFrames);
        std::vector<Matrix34>& inverses = pass.inverseRepresentativeTransforms[static_cast<size_t>(k)];
        inverses.clear();
        for (const Matrix34& frame : representativeFrames)
            inverses.push_back(Geometry::Inverse(frame));
    }
}

// Gathers the roots of the strands that follow each pattern stem, measured in the XY plane of the
// representative strand's first frame, and finalises one shape per stem. Existing shapes are kept,
// so roundClumpShapes_ must be emptied before roots or stems that have changed are measured again.
// The inverse transforms must have been built for this pass beforehand.
void Clumper::UpdateRoundClumpShapes(const IHair& hair, const TargetHairContext& context,
                                     const std::vector<std::vector<Matrix34>>& inverseRepresentativeTransforms)
{
    if (!roundClumpShapes_.empty() || clumpStemSurfacePositions_.empty() || !GetBool(RoundClumps))
        return;
    roundClumpShapes_.assign(clumpStemSurfacePositions_.size(), RoundClumpShape());
    const int32_t strandCount = static_cast<int32_t>(context.targetHairClumpIndices_.size());
    for (int32_t i = 0; i < strandCount; ++i) {
        const TargetHairClumpIndex& entry = context.targetHairClumpIndices_[static_cast<size_t>(i)];
        if (entry.clumpIndex == -1 || entry.stemIndex == -1)
            continue;
        // stemIndex counts within its clump, while shapes and inverses are indexed across the
        // stems of all clumps.
        const int32_t k = GetFirstClumpStemIndex(entry.clumpIndex) + entry.stemIndex;
        const std::vector<Matrix34>& inverses = Span<const std::vector<Matrix34>>(inverseRepresentativeTransforms)[k];
        // A stem without a representative strand this pass has no frame to measure roots in.
        if (inverses.empty())
            continue;
        Vector3 root(0.0f);
        if (!GetRootPoint(hair, i, root))
            continue;
        const Vector3 local = inverses[0] * root;
        roundClumpShapes_[static_cast<size_t>(k)].AddRootOffset(Vector2(local.x(), local.y()));
    }
    // Shapes that received no roots are finalised too, which replaces their -1 sectors with the
    // minimum radius of 1e-5 and leaves the centre at zero.
    for (RoundClumpShape& shape : roundClumpShapes_)
        shape.Finalize();
}

}  // namespace Tavrin::Plugins::Kavrilon
