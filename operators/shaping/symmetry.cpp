/*
 * Builds a hair twice over: the source strands fill the front of the target, and reflected copies
 * of the chosen ones are packed behind them. Apply first makes the target accept the same kinds of
 * data, then decides which strands to mirror, sizes the target, and only then writes attribute
 * after attribute. Each attribute is read into a buffer, written once for the originals, and
 * handed to ForEachMirroredStrand, which either copies the whole block or goes strand by strand
 * with renumbered indices. Both ways number the copies in ascending source order, so the
 * attributes of a mirrored strand stay together. CopyParameters and the public fields must be set
 * before Apply.
 */
#include "operators/shaping/symmetry.h"

#include <cmath>

#include "core/definitions/operatordefinitions.h"
#include "hair/ihairdeprecated.h"
#include "hair/strandids.h"
#include "nativetools/stringtools.h"
#include "operators/operatorguard.h"
#include "operators/shaping/hairgrounder.h"

namespace Tavrin::Plugins::Kavrilon {

namespace {

using Tavrin::Kavrilon::GuideDependency;
using Tavrin::Kavrilon::StrandChannelName;
using CoordinateSpace = IHair::CoordinateSpace;
using StrandDataType = IHair::StrandDataType;

template <class T>
std::vector<T> Buffer(int32_t count)
{
    // A negative count becomes an empty vector; cast directly to size_t it would turn into an
    // enormous size. The elements are value-initialised, so numbers start at zero.
    return std::vector<T>(static_cast<size_t>(count > 0 ? count : 0));
}

}  // namespace

const Core::OperatorDefinition& Symmetry::GetOperatorDefinition() { return GetSymmetryOperatorDefinition(); }

// A parameter the container does not list leaves its field at the present value. planeTransform
// and groundMirroredStrands are not read here and have to be set on the record directly.
void Symmetry::CopyParameters(const Core::IParameterContainer& parameters)
{
    if (const int32_t i = parameters.GetParameterIndex("useIgnoreDistance"); i >= 0)
        parameters.GetValue(i, useIgnoreDistance);
    if (const int32_t i = parameters.GetParameterIndex("ignoreDistance"); i >= 0)
        parameters.GetValue(i, ignoreDistance);
    if (const int32_t i = parameters.GetParameterIndex("strandGroupPattern"); i >= 0) {
        const wchar_t* pattern = nullptr;
        parameters.GetValue(i, pattern);
        // A null pattern is stored as an empty string, which Apply takes as "no group filter".
        strandGroupPattern = pattern != nullptr ? ToNarrowString(pattern) : std::string();
    }
}

Matrix34 Symmetry::GetMirrorTransform() const
{
    // Read from right to left: into the plane's own space, negate z, and back. With a plane that
    // is only moved to z = 2, a point at z = 5 becomes 3, then -3, and ends at z = -1.
    const Matrix34 reflect = Matrix34::FromColumns({1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, -1.0f},
                                                   {0.0f, 0.0f, 0.0f});
    return planeTransform * reflect * Geometry::Inverse(planeTransform);
}

void ForEachMirroredStrand(const std::vector<bool>& notMirrored, int32_t firstMirroredStrand,
                           int32_t firstMirroredVertex, const IHair& source, const MirroredStrandAction& perStrand,
                           const std::function<void()>& allAtOnce)
{
    if (notMirrored.empty()) {
        allAtOnce();
        return;
    }
    // The strand count comes from the mask, so a non-empty mask needs one entry for each source
    // strand.
    const int32_t n = static_cast<int32_t>(notMirrored.size());
    std::vector<int32_t> firsts = Buffer<int32_t>(n), counts = Buffer<int32_t>(n);
    source.GetStrandFirstVertexIndices(0, n, firsts.data());
    source.GetStrandPointCounts(0, n, counts.data());
    int32_t t = firstMirroredStrand, f = firstMirroredVertex;
    // With point counts 4, 3, 5, a mask that excludes strand 1, and first indices 3 and 12, the
    // calls are (0, 3, 12, 0, 4) and (2, 4, 16, 7, 5). The source offset skips over the excluded
    // strand's vertices while the mirrored offset stays gapless.
    for (int32_t s = 0; s < n; ++s) {
        if (notMirrored[static_cast<size_t>(s)])
            continue;
        const int32_t c = counts[static_cast<size_t>(s)];
        perStrand(s, t, f, firsts[static_cast<size_t>(s)], c);
        ++t;
        f += c;
    }
}

void Symmetry::Apply(IHair& source, IHair& target)
{
    // Both hairs have to be in the same space, as the points further down are copied as raw
    // numbers.
    source.SetCoordinateSpace(CoordinateSpace::Strand);
    target.SetCoordinateSpace(CoordinateSpace::Strand);

    // These switches come before any data: further down the target is asked again what it holds,
    // and those answers decide which buffers are read and written.
    target.SetUsesStrandIds(source.HasStrandIds());
    target.SetUsesStrandGroups(source.HasStrandGroups());
    target.SetUsesWidths(source.HasWidths());
    auto* legacyTarget = dynamic_cast<IHair__deprecated*>(&target);
    const auto* legacySource = dynamic_cast<const IHair__deprecated*>(&source);
    // The tangent flag, like the mesh and attachment below, is reachable only through the older
    // interface, so it is carried over only if both hairs implement it.
    if (legacyTarget != nullptr && legacySource != nullptr)
        legacyTarget->SetTangentFromFirstFaceEdge(legacySource->GetTangentFromFirstFaceEdge());
    target.SetUsesPerStrandTransformations(source.UsesPerStrandTransformations());
    // A target without topology records could only hold strands of one shared point count; strands of
    // different lengths would be cut or run into each other.
    if (source.UsesStrandTopology() && !target.UsesStrandTopology())
        target.SetUsesStrandTopology(true);

    const int32_t n = source.GetStrandCount();
    const int32_t v = source.GetVertexCount();

    // A distance of zero or less turns the test off even when useIgnoreDistance is set.
    const bool ignoreTest = useIgnoreDistance && ignoreDistance > 0.0f;
    const bool usePattern = !strandGroupPattern.empty();
    if (usePattern) {
        // The tester needs both the hair and the pattern before the loop below can ask it about
        // single strands.
        groupTester.SetHair(source);
        groupTester.SetAllowedGroupSet(strandGroupPattern.c_str());
    }
    // Left empty, the mask means that every strand is mirrored, which is why m and mv start at the
    // full counts. Once a filter is active, they are counted again from zero.
    std::vector<bool> notMirrored;
    int32_t m = n, mv = v;
    if (usePattern || ignoreTest) {
        notMirrored.assign(static_cast<size_t>(n > 0 ? n : 0), true);
        std::vector<int32_t> counts = Buffer<int32_t>(n);
        source.GetStrandPointCounts(0, n, counts.data());
        const Vector3 origin = planeTransform.GetTranslation();
        const Vector3 normal = planeTransform.ZAxis();
        m = mv = 0;
        for (int32_t s = 0; s < n; ++s) {
            const bool applicable = !usePattern || groupTester.IsOperatorApplicableToStrand(s);
            bool mirrored = applicable;
            if (ignoreTest && applicable) {
                // The root is read in object space because the plane is given there, although the
                // hair itself is in strand space. fabs treats both sides of the plane alike, and a
                // root exactly at ignoreDistance is not mirrored. The normal keeps its length:
                // with a Z axis of length 2, a root 0.6 away measures 1.2 and passes a limit of 1.
                Vector3 root(0.0f);
                source.GetStrandPoints(s, 0, 1, &root, CoordinateSpace::Object);
                const float d = Geometry::Dot(Vector3(root - origin), normal);
                mirrored = std::fabs(d) > ignoreDistance;
            }
            if (mirrored) {
                notMirrored[static_cast<size_t>(s)] = false;
                ++m;
                mv += counts[static_cast<size_t>(s)];
            }
        }
    }
    // With no strands or no vertices the target keeps its old counts and data, though the switches
    // above have already been changed.
    if (n + m == 0 || v + mv == 0)
        return;

    if (legacyTarget != nullptr && legacySource != nullptr) {
        legacyTarget->SetDistributionMesh(legacySource->GetDistributionMesh());
        legacyTarget->SetSharedAttachment(legacySource->GetSharedAttachment());
    }
    if (!source.UsesStrandTopology())
        target.SetGlobalStrandPointCount(source.GetGlobalStrandPointCount());

    // Channel counts and names are set up for both kinds here; the values follow at the end, once
    // the strand and vertex counts are known.
    for (StrandDataType type : {StrandDataType::PerStrand, StrandDataType::PerVertex}) {
        const int32_t count = source.GetStrandChannelCount(type);
        target.SetStrandChannelCount(type, count);
        std::vector<StrandChannelName> names = Buffer<StrandChannelName>(count);
        if (count > 0 && source.GetStrandChannelNames(type, 0, count, names.data()))
            target.SetStrandChannelNames(type, 0, count, names.data());
    }

    // The sizes must be final before the range writes below. Originals occupy strands 0 to n - 1
    // and vertices 0 to v - 1, copies start at n and v. In the example of 4, 3 and 5 points with
    // the middle strand excluded, this gives 5 strands and 21 vertices.
    target.SetStrandCount(n + m);
    target.SetVertexCount(v + mv);

    const bool useTopology = target.UsesStrandTopology();
    const bool useSurface = target.HasSurfaceDependency();
    const bool useGuides = target.HasGuideDependency();
    std::vector<StrandTopology> topologies;
    if (useTopology) {
        topologies = Buffer<StrandTopology>(n);
        source.GetStrandTopologies(0, n, topologies.data());
        target.SetStrandTopologies(0, n, topologies.data());
    }
    std::vector<Vector3> points = Buffer<Vector3>(v);
    source.GetVertices(0, v, points.data(), CoordinateSpace::Strand);
    target.SetVertices(0, v, points.data(), CoordinateSpace::Strand);
    std::vector<MeshSurfacePosition> positions;
    if (useSurface) {
        positions = Buffer<MeshSurfacePosition>(n);
        source.GetSurfaceDependencies(0, n, positions.data());
        target.SetSurfaceDependencies(0, n, positions.data());
    }
    std::vector<GuideDependency> guides;
    if (useGuides) {
        guides = Buffer<GuideDependency>(n);
        source.GetGuideDependencies(0, n, guides.data());
        target.SetGuideDependencies(0, n, guides.data());
    }

    const int32_t textureChannels = source.GetTextureCoordinateChannelCount();
    target.SetTextureCoordinateChannelCount(textureChannels);
    for (int32_t c = 0; c < textureChannels; ++c) {
        const StrandDataType type = source.GetTextureCoordinateDataType(c);
        const int32_t size = type == StrandDataType::PerStrand ? n : v;
        std::vector<Vector3> coordinates = Buffer<Vector3>(size);
        source.GetTextureCoordinates(c, 0, size, coordinates.data(), type);
        target.SetTextureCoordinates(c, 0, size, coordinates.data(), type);
        // Mirrored strands take over the coordinates unreflected. Per-strand data is one entry at
        // the new strand index, per-vertex data a run of count entries at the new vertex offset;
        // the range check keeps that run inside the buffer of v entries.
        ForEachMirroredStrand(
            notMirrored, n, v, source,
            [&](int32_t s, int32_t t, int32_t f, int32_t sf, int32_t count) {
                if (type == StrandDataType::PerStrand)
                    target.SetTextureCoordinates(c, t, 1, coordinates.data() + s, type);
                else if (type == StrandDataType::PerVertex && sf >= 0 && sf + count <= v)
                    target.SetTextureCoordinates(c, f, count, coordinates.data() + sf, type);
            },
            [&] {
                if (type == StrandDataType::PerStrand)
                    target.SetTextureCoordinates(c, n, n, coordinates.data(), type);
                else if (type == StrandDataType::PerVertex)
                    target.SetTextureCoordinates(c, v, v, coordinates.data(), type);
            });
    }

    const bool useGroups = target.HasStrandGroups();
    const bool useIds = target.HasStrandIds();
    const bool useWidths = target.HasWidths();
    std::vector<int32_t> groups, ids;
    std::vector<float> widths;
    if (useGroups) {
        groups = Buffer<int32_t>(n);
        source.GetStrandGroups(0, n, groups.data());
        target.SetStrandGroups(0, n, groups.data());
    }
    if (useIds) {
        ids = Buffer<int32_t>(n);
        source.GetStrandIds(0, n, ids.data());
        target.SetStrandIds(0, n, ids.data());
        // The ids are hashed in place only after the originals were written, so source strands
        // keep their ids and the buffer now holds those for the copies. Hashing any earlier would
        // change the originals too.
        for (int32_t& id : ids)
            id = static_cast<int32_t>(Tavrin::Kavrilon::HashStrandId(static_cast<uint32_t>(id)));
    }
    if (useWidths) {
        widths = Buffer<float>(v);
        source.GetWidths(0, v, widths.data());
        target.SetWidths(0, v, widths.data());
    }

    const Matrix34 mirror = GetMirrorTransform();
    const bool useTransforms = target.UsesPerStrandTransformations();
    // The reflection is applied exactly once: to the points here, or, if strands carry their own
    // transformations, to those matrices further down. The original points have already been
    // written, so the buffer may be overwritten.
    if (!useTransforms)
        for (Vector3& p : points)
            p = mirror * p;

    ForEachMirroredStrand(
        notMirrored, n, v, source,
        [&](int32_t s, int32_t t, int32_t f, int32_t sf, int32_t count) {
            const size_t si = static_cast<size_t>(s);
            if (useTopology) {
                // Works on a copy of the record, of which only the first vertex changes. It is
                // written before the points, which are addressed by strand index and not by vertex
                // offset.
                StrandTopology topology = topologies[si];
                topology.firstVertexIndex = f;
                target.SetStrandTopologies(t, 1, &topology);
            }
            const bool inRange = sf >= 0 && count >= 0 && sf + count <= v;
            if (inRange)
                target.SetStrandPoints(t, 0, count, points.data() + sf, CoordinateSpace::Strand);
            if (useSurface)
                target.SetSurfaceDependencies(t, 1, &positions[si]);
            if (useGuides)
                target.SetGuideDependencies(t, 1, &guides[si]);
            if (useGroups)
                target.SetStrandGroups(t, 1, &groups[si]);
            if (useIds)
                target.SetStrandIds(t, 1, &ids[si]);
            if (useWidths && inRange)
                target.SetWidths(f, count, widths.data() + sf);
        },
        [&] {
            target.SetVertices(v, v, points.data(), CoordinateSpace::Strand);
            if (useTopology) {
                std::vector<StrandTopology> shifted = topologies;
                // The copied block keeps its inner layout, so adding v is enough: with v = 12, a
                // strand that started at vertex 7 has its copy at 19.
                for (StrandTopology& topology : shifted)
                    topology.firstVertexIndex += v;
                target.SetStrandTopologies(n, n, shifted.data());
            }
            if (useSurface) {
                const std::vector<MeshSurfacePosition> none(static_cast<size_t>(n), MeshSurfacePosition{});
                target.SetSurfaceDependencies(n, n, none.data());
            }
            if (useGuides)
                target.SetGuideDependencies(n, n, guides.data());
            if (useGroups)
                target.SetStrandGroups(n, n, groups.data());
            if (useIds)
                target.SetStrandIds(n, n, ids.data());
            if (useWidths)
                target.SetWidths(v, v, widths.data());
        });

    if (useTransforms) {
        std::vector<Matrix34> transforms = Buffer<Matrix34>(n);
        for (Matrix34& transform : transforms)
            transform = Matrix34::Identity();
        source.GetStrandToObjectTransforms(0, n, transforms.data());
        target.SetStrandToObjectTransforms(0, n, transforms.data());
        std::vector<Matrix34> mirrored;
        mirrored.reserve(static_cast<size_t>(m));
        // Walks the mask in the same ascending order as ForEachMirroredStrand, so the k-th matrix
        // collected here belongs to the strand whose points went to n + k. Multiplying from the
        // left reflects after the strand's own transformation, in object space.
        for (int32_t s = 0; s < n; ++s)
            if (notMirrored.empty() || !notMirrored[static_cast<size_t>(s)])
                mirrored.push_back(mirror * transforms[static_cast<size_t>(s)]);
        target.SetStrandToObjectTransforms(n, static_cast<int32_t>(mirrored.size()), mirrored.data());
    }

    const int32_t strandChannels = source.GetStrandChannelCount(StrandDataType::PerStrand);
    target.SetStrandChannelCount(StrandDataType::PerStrand, strandChannels);
    for (int32_t j = 0; j < strandChannels; ++j) {
        std::vector<float> values = Buffer<float>(n);
        source.GetStrandChannelData(StrandDataType::PerStrand, j, 0, n, values.data());
        target.SetStrandChannelData(StrandDataType::PerStrand, j, 0, n, values.data());
        // Channel values are copied as they are; the reflection does not alter them.
        ForEachMirroredStrand(
            notMirrored, n, v, source,
            [&](int32_t s, int32_t t, int32_t, int32_t, int32_t) {
                target.SetStrandChannelData(StrandDataType::PerStrand, j, t, 1, values.data() + s);
            },
            [&] { target.SetStrandChannelData(StrandDataType::PerStrand, j, n, n, values.data()); });
    }
    const int32_t vertexChannels = source.GetStrandChannelCount(StrandDataType::PerVertex);
    for (int32_t j = 0; j < vertexChannels; ++j) {
        std::vector<float> values = Buffer<float>(v);
        source.GetStrandChannelData(StrandDataType::PerVertex, j, 0, v, values.data());
        target.SetStrandChannelData(StrandDataType::PerVertex, j, 0, v, values.data());
        // Per-vertex values follow the vertex offsets f and sf, where the per-strand loop above
        // used the strand indices t and s.
        ForEachMirroredStrand(
            notMirrored, n, v, source,
            [&](int32_t, int32_t, int32_t f, int32_t sf, int32_t count) {
                if (sf >= 0 && count >= 0 && sf + count <= v)
                    target.SetStrandChannelData(StrandDataType::PerVertex, j, f, count, values.data() + sf);
            },
            [&] { target.SetStrandChannelData(StrandDataType::PerVertex, j, v, v, values.data()); });
    }

    // Grounding takes the distribution mesh from the older interface and is skipped for a target
    // without it. It comes last, when the copies are complete; firstStrandIndex = n leaves the
    // originals out, and the roots stay where the reflection put them.
    if (groundMirroredStrands && legacyTarget != nullptr) {
        InternalHairGrounder::Parameters params;
        params.firstStrandIndex = n;
        params.moveRootsToSurface = false;
        // A distribution mesh without triangles fails before the grounder changes anything; the
        // mirrored strands then stay as they are.
        RunGuarded("Symmetry", [&] {
            InternalHairGrounder::UpdateSurfaceDependencies(target, legacyTarget->GetDistributionMesh(), params);
            return true;
        });
    }
}

}  // namespace Tavrin::Plugins::Kavrilon
