/*
 * Takes in the weaver's meshes, curves, patterns and settings and drops the earlier results that
 * depended on them; rebuilding waits until a later stage finds a flag false or a container empty.
 * Settings live in two tables, one per face and one per edge, each with a separate default entry
 * addressed by -1, and can be moved to and from flat parameter arrays. GenerateStrands ties the
 * parts together: it samples the host curves, has them mapped and the patterns woven, and then
 * appends both to the hair.
 */
#include "operators/shaping/weaver.h"

#include <algorithm>
#include <stdexcept>

#include "core/definitions/operatordefinitions.h"
#include "hair/appendpolylinemesh.h"
#include "nativetools/assert.h"
#include "nativetools/log.h"
#include "operators/operatorguard.h"

namespace Tavrin::Plugins::Kavrilon {

const Core::OperatorDefinition& Weaver::GetOperatorDefinition() { return GetWeaverOperatorDefinition(); }

Weaver::Weaver() : Core::ParameterContainer(GetOperatorDefinition())
{
    edgePatternInstances_.max_load_factor(1.0f);
    boundaryEdgeConnections_.max_load_factor(1.0f);
}

Weaver::~Weaver() = default;

void Weaver::OnValueChanged(int32_t index)
{
    switch (index) {
    case CurveSampleCount:
    case PutIntoTargetSpace:
        isResultValid_ = false;
        break;
    case UvSpaceScale:
        isUvMeshValid_ = false;
        isResultValid_ = false;
        break;
    default:
        // The eight array parameters sit together in the enum (7 to 14), so one range test covers
        // them. They just raise the dirty flag; the tables change when
        // GetPerFaceDataFromParameters reads the arrays.
        if (index >= PerFaceDataFaceIndices && index <= PerEdgeDataDivisionCounts)
            isPerFaceDataDirty_ = true;
        break;
    }
}

// Both clears are needed: instance corners are stored as triangle positions found by
// GetWorldSpacePoint, and the Length division method measures edges through MapUvPoint. With a new
// target those triangle indices and lengths would be stale. The layout mesh and the settings
// tables stay.
void Weaver::SetTargetMesh(const Geometry::PolygonMesh& mesh)
{
    targetMesh_ = mesh;
    isUvMeshValid_ = false;
    isResultValid_ = false;
    ClearPatternInstances();
    ClearPerEdgePatternCounts();
}

void ConvertTextureLayoutToMesh(const Geometry::PolygonMesh& mesh, Geometry::PolygonMesh& out)
{
    uint32_t faceCount = 0, indexCount = 0;
    const int32_t* offsets = nullptr;
    const int32_t* indices = nullptr;
    const int32_t* textureIndices = nullptr;
    mesh.GetFaceArrays(faceCount, offsets, indices, textureIndices, indexCount);
    if (faceCount == 0)
        return;
    const uint32_t uvCount = mesh.GetTextureCoordinateCount();
    bool valid = textureIndices != nullptr && mesh.HasTextureFaces();
    for (uint32_t i = 0; valid && i < indexCount; ++i)
        valid = textureIndices[i] >= 0 && static_cast<uint32_t>(textureIndices[i]) < uvCount;
    if (!valid) {
        TAVRIN_LOG_WARNING("Weaver: the target mesh has no valid texture layout");
        out.Clear();
        return;
    }
    std::vector<int32_t> counts(faceCount);
    // offsets holds where a face starts, so its size is the distance to the next start, and the
    // last face runs to indexCount: starts 0, 4 with 7 indices give sizes 4 and 3.
    for (uint32_t i = 0; i < faceCount; ++i)
        counts[i] = (i + 1 < faceCount ? offsets[i + 1] : static_cast<int32_t>(indexCount)) - offsets[i];
    std::vector<Vector3> vertices(mesh.GetTextureCoordinates(), mesh.GetTextureCoordinates() + uvCount);
    for (Vector3& v : vertices)
        v.z() = 0.0f;
    if (!out.Set(vertices.data(), uvCount, counts.data(), faceCount, textureIndices, nullptr, 0, nullptr))
        out.Clear();
}

// The temporary mesh starts empty, so a mesh without faces gives an empty layout here and does not
// leave the previous one in place. Face and edge settings are kept although they are keyed by face
// index and vertex pair, so they apply to whatever now carries those numbers.
void Weaver::SetMesh(const Geometry::PolygonMesh& mesh, bool isReference)
{
    if (isReference) {
        layoutMesh_ = mesh;
    } else {
        Geometry::PolygonMesh flat;
        ConvertTextureLayoutToMesh(mesh, flat);
        layoutMesh_ = std::move(flat);
    }
    const int32_t hash = static_cast<int32_t>(Geometry::GetTopologyHash(layoutMesh_));
    // The topology points into layoutMesh_, which was just replaced: rebuild it every time.
    layoutTopologyHash_ = hash;
    layoutMeshTopology_.Set(layoutMesh_);
    ClearPatternInstances();
    ClearPerEdgePatternCounts();
    isLayoutReferenceMesh_ = isReference;
    isResultValid_ = false;
}

void Weaver::SetTargetTransform(const Geometry::Matrix34& transform)
{
    targetTransform_ = transform;
    isResultValid_ = false;
}

void Weaver::SetSourceCurves(const Geometry::PolylineMesh& curves)
{
    sourceCurves_ = curves;
    isResultValid_ = false;
}

// With unchanged pointers the instances can stay, since they refer to the same pattern objects; a
// changed topology hash then drops just the traced paths, which depend on how curves meet the cell
// sides. A different list drops the instances too, because their patterns were drawn from the old
// one.
void Weaver::SetPatterns(const std::vector<WeavePattern*>& patterns)
{
    std::vector<uint32_t> hashes;
    hashes.reserve(patterns.size());
    for (WeavePattern* pattern : patterns)
        hashes.push_back(pattern ? pattern->GetTopologyHash() : 0xFFFFFFFFu);
    if (patterns == patterns_) {
        if (hashes != patternTopologyHashes_) {
            ClearTracingPaths();
            patternTopologyHashes_ = std::move(hashes);
        }
        return;
    }
    // Null entries cannot show on an instance; they are kept so that indices stay the user's.
    patterns_ = patterns;
    patternTopologyHashes_ = std::move(hashes);
    ClearPatternInstances();
}

const Weaver::PerFaceData* Weaver::FindPerFaceData(int32_t face) const
{
    if (face == -1)
        return &defaultPerFaceData_;
    const auto it = perFaceData_.find(face);
    return it == perFaceData_.end() ? nullptr : &it->second;
}

// Returns an address inside the table. Adding other faces leaves it valid, but ReplacePerFaceData
// and GetPerFaceDataFromParameters destroy the entry it may point to.
Weaver::PerFaceData* Weaver::GetPerFaceData(int32_t face, bool create)
{
    if (face == -1)
        return &defaultPerFaceData_;
    auto it = perFaceData_.find(face);
    if (it != perFaceData_.end())
        return &it->second;
    if (!create)
        return nullptr;
    return &perFaceData_.emplace(face, PerFaceData()).first->second;
}

const Weaver::PerEdgeData* Weaver::FindPerEdgeData(const EdgeKey& edge) const
{
    if (edge.first == -1)
        return &defaultPerEdgeData_;
    const auto it = perEdgeData_.find(edge);
    return it == perEdgeData_.end() ? nullptr : &it->second;
}

// There is no create switch as in GetPerFaceData: asking for an edge adds an entry, whose method
// is Inherit and so follows the defaults until it is set. (3, 7) and (7, 3) are separate entries,
// so keys must use the vertex order that the topology's GetEdge reports.
Weaver::PerEdgeData* Weaver::GetPerEdgeData(const EdgeKey& edge)
{
    if (edge.first == -1)
        return &defaultPerEdgeData_;
    return &perEdgeData_.try_emplace(edge, PerEdgeData()).first->second;
}

// Paths refer to instances by index, so they go with them. Clearing need not shrink a hash table;
// rehash(8) asks for a small bucket array again after a large layout.
void Weaver::ClearPatternInstances()
{
    patternInstances_.clear();
    faceFirstPatternInstances_.clear();
    edgePatternInstances_.clear();
    edgePatternInstances_.rehash(8);
    ClearTracingPaths();
}

void Weaver::ClearTracingPaths()
{
    tracingPaths_.clear();
    tracingPathFirstPoints_.clear();
}

void Weaver::ClearPerEdgePatternCounts()
{
    perEdgePatternCounts_.clear();
    boundaryEdgeConnections_.clear();
    boundaryEdgeConnections_.rehash(8);
}

void Weaver::ReplacePerFaceData(const std::unordered_map<int32_t, PerFaceData>& entries, const PerFaceData& defaults)
{
    perFaceData_ = entries;
    defaultPerFaceData_ = defaults;
}

void Weaver::ReplacePerEdgeData(const std::unordered_map<EdgeKey, PerEdgeData, Geometry::PairHash>& entries,
                                const PerEdgeData& defaults)
{
    perEdgeData_ = entries;
    defaultPerEdgeData_ = defaults;
}

// A record for face -1, or for an edge starting with -1, overwrites the defaults; without one they
// keep their values. If a face occurs twice the later record wins. The arrays are emptied at the
// end, so a second call with nothing newly written would leave both tables empty.
void Weaver::GetPerFaceDataFromParameters()
{
    perFaceData_.clear();
    perEdgeData_.clear();
    std::vector<int32_t> faces, rotations, offsets, indices, vertexIndices, methods, counts;
    std::vector<float> lengths;
    GetValue(PerFaceDataFaceIndices, faces);
    GetValue(PerFaceDataBoundaryRotations, rotations);
    GetValue(PerFaceDataPatternIndicesOffsets, offsets);
    GetValue(PerFaceDataPatternIndices, indices);
    GetValue(PerEdgeDataVertexIndices, vertexIndices);
    GetValue(PerEdgeDataDivisionMethods, methods);
    GetValue(PerEdgeDataDivisionLengths, lengths);
    GetValue(PerEdgeDataDivisionCounts, counts);

    const size_t faceRecords = std::min({faces.size(), rotations.size(), offsets.size()});
    const int32_t indexCount = static_cast<int32_t>(indices.size());
    // Offsets are clamped into the index array and made non-decreasing so that no record reads
    // outside it.
    int32_t previous = 0;
    std::vector<int32_t> starts(faceRecords);
    for (size_t k = 0; k < faceRecords; ++k) {
        // With 4 indices, offsets 0, 5, 2 become 0, 4, 4: the first record takes all four and the
        // others none. The lower bound cannot pass the upper one, as clamp requires, because
        // previous starts at 0 and stays at most indexCount.
        previous = std::clamp(offsets[k], previous, indexCount);
        starts[k] = previous;
    }
    for (size_t k = 0; k < faceRecords; ++k) {
        PerFaceData* target = GetPerFaceData(faces[k], true);
        target->boundaryRotation = rotations[k];
        const int32_t end = k + 1 < faceRecords ? starts[k + 1] : indexCount;
        target->patternIndices.assign(indices.begin() + starts[k], indices.begin() + end);
    }

    const size_t edgeRecords = std::min({methods.size(), lengths.size(), counts.size()});
    for (size_t k = 0; k < edgeRecords; ++k) {
        // Vertex indices come in pairs, so record 3 needs entries 6 and 7. Their array is not part
        // of the edgeRecords minimum, hence the separate test.
        TAVRIN_CHECK_RANGE(2 * k + 1 < vertexIndices.size(), "edge record {} has no vertex pair", k);
        const EdgeKey key(vertexIndices[2 * k], vertexIndices[2 * k + 1]);
        PerEdgeData* target = GetPerEdgeData(key);
        target->divisionMethod = methods[k];
        target->divisionLength = lengths[k];
        target->divisionCount = counts[k];
        TAVRIN_LOG_VERBOSE("GetData, {} {}, {}, {}, {}", key.first, key.second, methods[k], lengths[k], counts[k]);
    }
    TAVRIN_LOG_VERBOSE("edgeVertexIndices: {}, EdgeData: {}, FaceData: {}", vertexIndices.size(), perEdgeData_.size(),
                       perFaceData_.size());
    const std::vector<int32_t> noInts;
    const std::vector<float> noFloats;
    for (int32_t index = PerFaceDataFaceIndices; index <= PerEdgeDataDivisionCounts; ++index) {
        if (index == PerEdgeDataDivisionLengths)
            SetValue(index, Span<const float>(noFloats));
        else
            SetValue(index, Span<const int32_t>(noInts));
    }
    // Has to come last: OnValueChanged raises this flag for the very parameters that were just
    // emptied.
    isPerFaceDataDirty_ = false;
}

// Writes the defaults first, as face -1 and edge (-1, -1), so that reading back restores them too.
// An offset is where a record's pattern indices begin: defaults without patterns and face 7 with
// patterns 2 and 5 give faces -1, 7, offsets 0, 0 and indices 2, 5. The order of the other records
// follows the hash tables and carries no meaning.
void Weaver::SetDataToParameters()
{
    std::vector<int32_t> faces, rotations, offsets, indices, vertexIndices, methods, counts;
    std::vector<float> lengths;
    auto appendFace = [&](int32_t face, const PerFaceData& data) {
        faces.push_back(face);
        rotations.push_back(data.boundaryRotation);
        offsets.push_back(static_cast<int32_t>(indices.size()));
        indices.insert(indices.end(), data.patternIndices.begin(), data.patternIndices.end());
    };
    appendFace(-1, defaultPerFaceData_);
    for (const auto& [face, data] : perFaceData_)
        appendFace(face, data);
    auto appendEdge = [&](const EdgeKey& key, const PerEdgeData& data) {
        vertexIndices.push_back(key.first);
        vertexIndices.push_back(key.second);
        methods.push_back(data.divisionMethod);
        counts.push_back(data.divisionCount);
        lengths.push_back(data.divisionLength);
    };
    appendEdge({-1, -1}, defaultPerEdgeData_);
    for (const auto& [key, data] : perEdgeData_) {
        appendEdge(key, data);
        TAVRIN_LOG_VERBOSE("{} {}, {}, {}, {}", key.first, key.second, data.divisionMethod, data.divisionCount,
                           data.divisionLength);
    }
    SetValue(PerFaceDataFaceIndices, Span<const int32_t>(faces));
    SetValue(PerFaceDataBoundaryRotations, Span<const int32_t>(rotations));
    SetValue(PerFaceDataPatternIndicesOffsets, Span<const int32_t>(offsets));
    SetValue(PerFaceDataPatternIndices, Span<const int32_t>(indices));
    SetValue(PerEdgeDataVertexIndices, Span<const int32_t>(vertexIndices));
    SetValue(PerEdgeDataDivisionMethods, Span<const int32_t>(methods));
    SetValue(PerEdgeDataDivisionLengths, Span<const float>(lengths));
    SetValue(PerEdgeDataDivisionCounts, Span<const int32_t>(counts));
    isPerFaceDataDirty_ = false;
}

bool Weaver::GenerateStrands(const std::vector<const Tavrin::Kavrilon::IHostCurve*>& curves,
                             const std::vector<Geometry::Matrix34>& transforms, IHair2__deprecated& hair,
                             bool uvSpaceOutput)
{
    Geometry::PolylineMesh woven;
    const Geometry::PolylineMesh* mapped = nullptr;
    // Sampling, mapping and weaving run inside the guard and write to local meshes and members;
    // appending waits until it has reported success.
    const bool ok = RunGuarded("Weaver", [&]() {
        if (!uvSpaceOutput) {
            Geometry::PolylineMesh sampled;
            Tavrin::Kavrilon::SampleCurveAtTransforms(curves, transforms, std::max(Get<int32_t>(CurveSampleCount), 2),
                                                      sampled);
            // Has to precede GetResultCurves: storing the samples marks the old result invalid, so
            // that call maps these curves and not earlier ones.
            SetSourceCurves(sampled);
            mapped = &GetResultCurves();
        }
        BuildStrandCurves(uvSpaceOutput, woven);
        return true;
    });
    if (!ok)
        return false;
    if (mapped && mapped->GetStripCount() > 0)
        Tavrin::Kavrilon::AppendPolylineMeshToHair(*mapped, hair);
    if (woven.GetStripCount() > 0)
        Tavrin::Kavrilon::AppendPolylineMeshToHair(woven, hair);
    return true;
}

}  // namespace Tavrin::Plugins::Kavrilon
