/*
 * Holds what the hair containers have in common: settings flags, strand frames, bounds, copying,
 * appending, curve import and the settings chunks. Points and per-strand arrays are reached
 * through virtual calls, so the algorithms here work on whatever storage the subclass keeps.
 * Points are stored either in object space or in each strand's own space, and the strand
 * transforms lead from the second to the first. Two validity flags decide which transforms
 * ValidateStrandTransformations rebuilds, from the distribution mesh or from the strand another
 * strand is rooted on, and the cached bounding box is built on the result. Per-vertex frames sit
 * in an array that copies share until one of them writes. Code that fills a hair sets its use
 * flags first, then the counts, then the values.
 */
#include "hair/hairbase.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>

#include "hair/strandids.h"
#include "hair/strandvertexframes.h"
#include "nativetools/assert.h"
#include "nativetools/chunkstreams.h"
#include "nativetools/log.h"
#include "nativetools/parallel.h"
#include "nativetools/random.h"

namespace Tavrin::Kavrilon {

// The third barycentric coordinate doubles as a marker: below -0.5 the position lies on another
// strand, not on a face. (0.25, 0, -1) is strand-on-strand, while (0.3, 0.71, -0.01), slightly
// outside its triangle, still counts as a surface position. A NaN or positive infinity in any
// coordinate gives false, so later code may use the first coordinate of a strand-on-strand
// position without testing for NaN.
bool IsStrandOnStrandDependency(const MeshSurfacePosition& position)
{
    const Vector3& b = position.barycentricCoordinate;
    for (int i = 0; i < 3; ++i)
        if (std::isnan(b[i]) || b[i] == std::numeric_limits<float>::infinity())
            return false;
    return b[2] < -0.5f;
}

// Copies at most MaximumNameLength characters and drops the rest. A name of exactly that length is
// stored without a terminating zero, so read it through View and not as a C string. Null text
// leaves the name as it was initialised.
StrandChannelName::StrandChannelName(const wchar_t* text)
{
    if (text == nullptr)
        return;
    for (int32_t i = 0; i < MaximumNameLength && text[i] != 0; ++i)
        name[i] = text[i];
}

std::wstring_view StrandChannelName::View() const
{
    // The length limit is tested before the character, so a name that fills the whole array is
    // read without stepping past its end.
    int32_t length = 0;
    while (length < MaximumNameLength && name[length] != 0)
        ++length;
    return std::wstring_view(name, static_cast<size_t>(length));
}

// 64-bit FNV-1a over the four bytes of the id. The bytes are taken by shifting, lowest first, so
// the result does not depend on the byte order of the machine.
uint64_t HashStrandIdFnv1a(uint32_t id)
{
    uint64_t h = 0xcbf29ce484222325ull;
    for (int i = 0; i < 4; ++i) {
        h ^= (id >> (8 * i)) & 0xFFu;
        h *= 0x100000001b3ull;
    }
    return h;
}

// Folds value into h. The result depends on the order of the arguments: the seed or running hash
// goes first, the new value second. Combining 0 with 0 gives 0x9e3779b9 and not 0, so zero values
// still change the hash.
uint64_t CombineHash(uint64_t h, uint64_t value) { return h ^ (value + 0x9e3779b9ull + (h << 6) + (h >> 2)); }

}  // namespace Tavrin::Kavrilon

namespace Tavrin::Plugins::Kavrilon {

using Geometry::Vector3;

namespace {

// Upper bound on the sweeps over the strands in one update. In the worst order a sweep settles
// just one more level of strands rooted on strands, so this also bounds the depth that is sure to
// be resolved.
constexpr int32_t kMaximumTransformPasses = 10;

Vector3 Lerp(const Vector3& a, const Vector3& b, float t) { return a + (b - a) * t; }

// Any axis that came out exactly zero becomes the unit axis of its column.
void FixZeroAxes(Matrix34& frame)
{
    // Only the three axis columns are looked at. The fourth column is the translation, which may
    // rightly be zero.
    for (int c = 0; c < 3; ++c) {
        Vector3& axis = frame.Column(c);
        if (axis.x() == 0.0f && axis.y() == 0.0f && axis.z() == 0.0f) {
            axis = Vector3(0.0f);
            axis[c] = 1.0f;
        }
    }
}

// The chunk must hold exactly size bytes. A longer chunk is refused just as a shorter one is, so a
// value stored with another width is never read in part.
bool ReadAll(IInputChunk& chunk, void* out, int32_t size)
{
    return chunk.Size() == size && chunk.Read(out, size) == size;
}

bool ReadBool(IInputChunk& chunk, bool& out)
{
    // Goes through a byte and not straight into a bool, since a file byte other than 0 or 1 is no
    // valid bool value; any nonzero byte reads as true. On failure out keeps its old value.
    uint8_t value = 0;
    if (!ReadAll(chunk, &value, 1))
        return false;
    out = value != 0;
    return true;
}

// Reads the raw bytes of T, so T must be a plain value type whose file layout equals its memory
// layout. The value goes through a local, which leaves out untouched when the chunk has the wrong
// size.
template <class T>
bool ReadScalar(IInputChunk& chunk, T& out)
{
    T value;
    if (!ReadAll(chunk, &value, sizeof(T)))
        return false;
    out = value;
    return true;
}

bool WriteChunk(IChunkOutputStream& stream, uint16_t id, const void* bytes, int32_t size)
{
    // A null chunk, a failed write and an error on the stream all come back as false, which lets
    // Save chain its chunks with &&.
    auto chunk = BeginChunk(stream, id);
    return chunk && chunk->Write(bytes, size) && !stream.HasError();
}

bool WriteBool(IChunkOutputStream& stream, uint16_t id, bool value)
{
    // Stored as exactly one byte, 0 or 1, the size ReadBool insists on.
    const uint8_t byte = value ? 1 : 0;
    return WriteChunk(stream, id, &byte, 1);
}

}  // namespace

// Turns the frame about its own Z axis by angle, in radians: Y is rotated with Rodrigues' formula,
// X is rebuilt as Y cross Z, and Z and the translation stay. Z has to be of unit length. For the
// identity frame and a quarter turn, Y becomes about (-1, 0, 0) and X about (0, 1, 0).
Matrix34 RotateStrandFrame(const Matrix34& frame, float angle)
{
    const Vector3& z = frame.ZAxis();
    const Vector3& y = frame.YAxis();
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    // The last term is zero while Y and Z are perpendicular; it keeps the rotation right for a
    // frame whose axes are not.
    const Vector3 rotatedY = y * c + Geometry::Cross(z, y) * s + z * (Geometry::Dot(z, y) * (1.0f - c));
    Matrix34 result = frame;
    result.YAxis() = rotatedY;
    result.XAxis() = Geometry::Cross(rotatedY, z);
    return result;
}

// The frame array exists from the start and is replaced but never reset to null, so the other
// methods dereference the pointer without a test.
HairBase::HairBase() : vertexToObjectTransforms_(std::make_shared<VertexFrames>()) {}

HairBase::~HairBase() = default;

// ---- flags ----

void HairBase::SetUsesStrandTopology(bool use)
{
    // The two flags are kept as opposites here. Both are saved as chunks of their own and
    // LoadChunk sets each by itself, so a change to one has to be made to the other.
    usesStrandTopology_ = use;
    noStrandTopology_ = !use;
}

void HairBase::SetUsesVertexStrandTable(bool value)
{
    // The table counts as stale after either value, so switching it on does not bring back an old
    // table as valid.
    usesVertexStrandTable_ = value;
    vertexStrandTableValid_ = false;
}

// Option 1 is the only one known here; other numbers read as false and are not reported as an
// error.
bool HairBase::GetOption(int32_t option) const { return option == 1 ? fixedVertexFrameAxis_ : false; }

// Untyped access in which kind decides what out must point to, so the caller has to pass the
// matching type. The result is false for a null out or an unknown kind.
bool HairBase::GetStrandData(StrandDataKind kind, int32_t first, int32_t count, void* out) const
{
    if (out == nullptr)
        return false;
    switch (kind) {
    // Writes a single vector for the strand first; count is not looked at.
    case StrandDataKind::SurfaceTangent:
        *static_cast<Vector3*>(out) = GetStrandSurfaceTangent(first);
        return true;
    case StrandDataKind::GuideDependencyEntryCount:
        return GetGuideDependencyEntryCount(first, count, *static_cast<int32_t*>(out));
    case StrandDataKind::VariableGuideDependencies:
        // Here out is not the destination itself but a struct that describes the destination
        // arrays, which is why it is read as const.
        return GetVariableGuideDependencies(first, count, *static_cast<const VariableGuideDependenciesOutput*>(out));
    case StrandDataKind::RootPositions:
        return GetRootPositions(first, count, static_cast<Vector3*>(out));
    default:
        return false;
    }
}

// Takes one offset per strand, without the trailing entry count that AdoptGuideDependencies
// expects. The arguments are emptied only on success: after false the caller still holds both
// vectors unchanged, although they came as rvalues.
bool HairBase::TakeVariableGuideDependencies(std::vector<uint32_t>&& offsets, std::vector<GuideDependencyEntry>&& entries)
{
    const int32_t count = GetStrandCount();
    // Entry counts travel as int32 from here on, so a list longer than INT32_MAX is refused before
    // the cast below could wrap.
    if (offsets.size() != static_cast<size_t>(std::max(count, 0)) || entries.size() > static_cast<size_t>(INT32_MAX))
        return false;
    std::vector<int32_t> narrow(offsets.size());
    for (size_t i = 0; i < offsets.size(); ++i) {
        // An offset above INT32_MAX would turn negative in the narrow array. Nothing has been
        // stored at this point, so returning leaves the hair as it was.
        if (offsets[i] > static_cast<uint32_t>(INT32_MAX))
            return false;
        narrow[i] = static_cast<int32_t>(offsets[i]);
    }
    const VariableGuideDependenciesInput in{narrow.data(), static_cast<int32_t>(entries.size()), entries.data()};
    if (!SetVariableGuideDependencies(0, count, in))
        return false;
    // Swapping with an empty vector releases the memory at once; clear() would keep the capacity
    // in the caller's hands.
    std::vector<uint32_t>().swap(offsets);
    std::vector<GuideDependencyEntry>().swap(entries);
    return true;
}

bool HairBase::SetStrandData(StrandDataKind kind, int32_t first, int32_t count, const void* data)
{
    // Setting the variable guide dependencies is the one kind that can be written this way. data
    // must then point to a VariableGuideDependenciesInput.
    if (kind != StrandDataKind::SetVariableGuideDependencies || data == nullptr)
        return false;
    return SetVariableGuideDependencies(first, count, *static_cast<const VariableGuideDependenciesInput*>(data));
}

// ---- copying ----

void HairBase::CopyFrom(const IHair& source, bool copyVertexData, bool copyStrandData, bool, bool,
                        bool copyChannelsAndGroups)
{
    // Copies settings and cached state but moves no points, ids or channel values; Hair overrides
    // this method for its arrays. A source that is an IHair but no HairBase has no mesh, guides
    // object, cached frames or validity flags to hand over, so those parts are skipped.
    const HairBase* base = dynamic_cast<const HairBase*>(&source);
    if (base != nullptr) {
        distributionMesh_ = base->distributionMesh_;
        guidesObject_ = base->guidesObject_;
    }
    if (copyStrandData) {
        SetUsesPerStrandTransformations(source.UsesPerStrandTransformations());
        SetUsesStrandTopology(source.UsesStrandTopology());
        SetUsesSurfaceDependency(source.HasSurfaceDependency());
        SetUsesGuideDependency(source.HasGuideDependency());
        SetUsesStrandIds(source.HasStrandIds());
        SetGlobalStrandPointCount(source.GetGlobalStrandPointCount());
    }
    if (copyVertexData) {
        // The member is set directly because SetCoordinateSpace would convert the points this hair
        // still holds, through transforms that no longer belong to them.
        SetCoordinateSpaceMember(source.GetCoordinateSpace());
        if (base != nullptr) {
            tangentFromFirstFaceEdge_ = base->tangentFromFirstFaceEdge_;
            fixedVertexFrameAxis_ = base->fixedVertexFrameAxis_;
            // The pointer is taken under the source's mutex and stored under this hair's, one lock
            // at a time. Two hairs copied from each other on two threads therefore cannot
            // deadlock, and copying a hair onto itself does not lock the same mutex twice.
            std::shared_ptr<VertexFrames> shared;
            {
                std::lock_guard<std::mutex> lock(base->vertexToObjectTransformsMutex_);
                shared = base->vertexToObjectTransforms_;
            }
            {
                std::lock_guard<std::mutex> lock(vertexToObjectTransformsMutex_);
                // Only the pointer is copied, so both hairs now share one frame array.
                // WriteVertexFrames and ClearVertexTransforms detach from it before they change
                // anything.
                vertexToObjectTransforms_ = std::move(shared);
            }
            // The flags travel with the data, so the copy does not rebuild transforms the source
            // had up to date, and still rebuilds those that were stale.
            strandTransformsValid_ = base->strandTransformsValid_;
            surfaceTransformsValid_ = base->surfaceTransformsValid_;
        }
        SetUsesWidths(source.HasWidths());
        SetUsesStrandRotations(source.HasStrandRotations());
        if (base != nullptr) {
            boundingBox_ = base->boundingBox_;
            boundingBoxValid_ = base->boundingBoxValid_;
        }
    }
    if (copyChannelsAndGroups)
        SetUsesStrandGroups(source.HasStrandGroups());
}

void HairBase::CopyFromDeprecated(const IHair__deprecated& source, bool copyVertexData, bool copyStrandData,
                                  bool copySelection, bool copyChannelsAndGroups)
{
    // The source arrives through the legacy interface and is cast across to IHair. When it does
    // not implement that, nothing is copied.
    const IHair* hair = dynamic_cast<const IHair*>(&source);
    if (!TAVRIN_CHECK(hair != nullptr))
        return;
    // The legacy call has no parameter for texture coordinates, and false is passed for them.
    // Clone comes through here too, so code that needs them in the copy has to call CopyFrom.
    CopyFrom(*hair, copyVertexData, copyStrandData, copySelection, false, copyChannelsAndGroups);
}

std::unique_ptr<HairBase> HairBase::Clone(bool copyVertexData, bool copyStrandData, bool copySelection,
                                          bool copyChannelsAndGroups) const
{
    // CreateNew is virtual, so the clone has the same concrete type as this hair and the CopyFrom
    // of that type fills it.
    std::unique_ptr<HairBase> hair = CreateNew();
    hair->CopyFromDeprecated(*this, copyVertexData, copyStrandData, copySelection, copyChannelsAndGroups);
    return hair;
}

// Copies a random share of the strands into target. A fraction up to 1e-5 returns without touching
// target, so its old content stays, and one from 0.99999 up is a full copy. In between, each
// strand is kept or dropped by its own draw, so the number kept is near strandCount * fraction but
// not exactly that.
void HairBase::GetSubset(IHair& target, float fraction)
{
    if (fraction <= 1e-5f)
        return;
    if (fraction >= 0.99999f) {
        target.CopyFrom(*this, true, true, true, true, true);
        return;
    }
    // Small and large fractions have returned already, so what this check still stops is NaN, for
    // which both comparisons above are false.
    if (!TAVRIN_CHECK(fraction > 0.0f && fraction <= 1.0f))
        return;
    // The key and the counter are constants, so the same strand count and fraction pick the same
    // strands in every run.
    static const RandomKey key(2, 1, 0, 1);
    RandomGenerator random(key, 0u);
    const int32_t strandCount = GetStrandCount();
    std::vector<int32_t> kept;
    // Reserves the expected number plus a little slack. 10000 strands at 0.25 reserve 2516 places;
    // a luckier draw only makes the vector grow.
    kept.reserve(static_cast<size_t>(static_cast<double>(strandCount) * fraction) + 16);
    for (int32_t i = 0; i < strandCount; ++i)
        if (random.NextBool(fraction))
            kept.push_back(i);
    CopyStrands(target, kept);
}

// Rebuilds target from the strands listed in kept, in that order. Values are first gathered strand
// by strand into flat arrays and then written with one call per array. The points of the kept
// strands are packed without gaps, so first vertex indices are computed anew and not taken from
// this hair.
void HairBase::CopyStrands(IHair& target, const std::vector<int32_t>& kept)
{
    // The transforms are copied as they stand, so they have to be current first. Passing false
    // skips the up-front move of the points into strand space.
    ValidateStrandTransformations(false);
    if (HairBase* base = dynamic_cast<HairBase*>(&target)) {
        base->distributionMesh_ = distributionMesh_;
        base->guidesObject_ = guidesObject_;
        base->fixedVertexFrameAxis_ = fixedVertexFrameAxis_;
    }
    target.SetUsesStrandTopology(UsesStrandTopology());
    if (!UsesStrandTopology())
        target.SetGlobalStrandPointCount(GetGlobalStrandPointCount());
    target.SetUsesStrandRotations(HasStrandRotations());
    target.SetUsesGuideDependency(HasGuideDependency());
    target.SetUsesSurfaceDependency(HasSurfaceDependency());
    target.SetUsesPerStrandTransformations(UsesPerStrandTransformations());
    target.SetUsesWidths(HasWidths());
    // The target keeps ids even when this hair has none, so that each strand can be traced back:
    // by its old id, or otherwise by its old strand index.
    target.SetUsesStrandIds(true);
    const int32_t n = static_cast<int32_t>(kept.size());
    target.SetStrandCount(n);

    const int32_t textureChannelCount = GetTextureCoordinateChannelCount();
    target.SetTextureCoordinateChannelCount(textureChannelCount);
    const int32_t strandChannelCount = GetStrandChannelCount(StrandDataType::PerStrand);
    target.SetStrandChannelCount(StrandDataType::PerStrand, strandChannelCount);
    std::vector<Tavrin::Kavrilon::StrandChannelName> names(static_cast<size_t>(strandChannelCount));
    if (strandChannelCount > 0 && GetStrandChannelNames(StrandDataType::PerStrand, 0, strandChannelCount, names.data()))
        target.SetStrandChannelNames(StrandDataType::PerStrand, 0, strandChannelCount, names.data());

    std::vector<int32_t> pointCounts(static_cast<size_t>(n)), firstVertices(static_cast<size_t>(n));
    std::vector<StrandTopology> topologies;
    std::vector<Matrix34> transforms(static_cast<size_t>(n));
    std::vector<float> rotations(static_cast<size_t>(n), 0.0f);
    std::vector<GuideDependency> guides(static_cast<size_t>(n));
    std::vector<MeshSurfacePosition> surfaces(static_cast<size_t>(n));
    std::vector<int32_t> ids(static_cast<size_t>(n));
    std::vector<float> widths;
    std::vector<float> strandChannelValues(static_cast<size_t>(n) * static_cast<size_t>(strandChannelCount), 0.0f);
    int32_t vertexOffset = 0;
    for (int32_t k = 0; k < n; ++k) {
        const int32_t s = kept[static_cast<size_t>(k)];
        int32_t pointCount = 0, firstVertex = 0;
        GetStrandPointCounts(s, 1, &pointCount);
        GetStrandFirstVertexIndices(s, 1, &firstVertex);
        pointCounts[static_cast<size_t>(k)] = pointCount;
        firstVertices[static_cast<size_t>(k)] = firstVertex;
        // Built from the running offset. Keeping strands of 3 and 5 points gives the records {0,
        // 3} and {3, 5}, wherever the two lay in this hair.
        if (UsesStrandTopology())
            topologies.push_back({vertexOffset, pointCount});
        if (!GetStrandToObjectTransforms(s, 1, &transforms[static_cast<size_t>(k)]))
            transforms[static_cast<size_t>(k)] = Matrix34::Identity();
        GetStrandRotations(s, 1, &rotations[static_cast<size_t>(k)]);
        GetGuideDependencies(s, 1, &guides[static_cast<size_t>(k)]);
        GetSurfaceDependencies(s, 1, &surfaces[static_cast<size_t>(k)]);
        // The strand index is the default and is overwritten with the real id when there is one.
        ids[static_cast<size_t>(k)] = s;
        if (HasStrandIds())
            GetStrandIds(s, 1, &ids[static_cast<size_t>(k)]);
        if (HasWidths()) {
            // Grows by one strand at a time with width 1, the value that remains where the widths
            // cannot be read.
            widths.resize(static_cast<size_t>(vertexOffset + pointCount), 1.0f);
            GetWidths(firstVertex, pointCount, widths.data() + vertexOffset);
        }
        // Channel-major layout: with 100 kept strands, channel 2 of the sixth one (k = 5) lands at
        // 2 * 100 + 5 = 205.
        for (int32_t c = 0; c < strandChannelCount; ++c)
            GetStrandChannelData(StrandDataType::PerStrand, c, s, 1,
                                 &strandChannelValues[static_cast<size_t>(c) * static_cast<size_t>(n) + static_cast<size_t>(k)]);
        vertexOffset += std::max(pointCount, 0);
    }
    const int32_t vertexCount = vertexOffset;
    if (UsesStrandTopology())
        target.SetStrandTopologies(0, n, topologies.data());
    if (UsesPerStrandTransformations())
        target.SetStrandToObjectTransforms(0, n, transforms.data());
    target.SetStrandIds(0, n, ids.data());
    if (HasGuideDependency())
        target.SetGuideDependencies(0, n, guides.data());
    if (HasSurfaceDependency())
        target.SetSurfaceDependencies(0, n, surfaces.data());
    // The vertex count is known only after the loop. Widths, per-vertex channels and points hold
    // one value per vertex, so they are written after this call.
    target.SetVertexCount(vertexCount);
    if (HasWidths())
        target.SetWidths(0, vertexCount, widths.data());
    if (HasStrandRotations())
        target.SetStrandRotations(0, n, rotations.data());
    for (int32_t c = 0; c < strandChannelCount; ++c)
        target.SetStrandChannelData(StrandDataType::PerStrand, c, 0, n,
                                    strandChannelValues.data() + static_cast<size_t>(c) * static_cast<size_t>(n));
    const int32_t vertexChannelCount = GetStrandChannelCount(StrandDataType::PerVertex);
    target.SetStrandChannelCount(StrandDataType::PerVertex, vertexChannelCount);
    names.assign(static_cast<size_t>(vertexChannelCount), {});
    if (vertexChannelCount > 0 && GetStrandChannelNames(StrandDataType::PerVertex, 0, vertexChannelCount, names.data()))
        target.SetStrandChannelNames(StrandDataType::PerVertex, 0, vertexChannelCount, names.data());
    // The target's points are written afterwards, so its space is set without converting them.
    if (HairBase* base = dynamic_cast<HairBase*>(&target))
        base->SetCoordinateSpaceMember(GetCoordinateSpace());
    else
        target.SetCoordinateSpace(GetCoordinateSpace());

    // Each channel is either per strand or per vertex. Per-strand values are picked through kept;
    // per-vertex values are read from the old vertex range and packed like the points. What cannot
    // be read stays zero.
    for (int32_t channel = 0; channel < textureChannelCount; ++channel) {
        const StrandDataType type = GetTextureCoordinateDataType(channel);
        std::vector<Vector3> values;
        if (type == StrandDataType::PerStrand) {
            values.resize(static_cast<size_t>(n), Vector3(0.0f));
            for (int32_t k = 0; k < n; ++k)
                GetTextureCoordinates(channel, kept[static_cast<size_t>(k)], 1, &values[static_cast<size_t>(k)], type);
            target.SetTextureCoordinates(channel, 0, n, values.data(), type);
        } else {
            values.resize(static_cast<size_t>(vertexCount), Vector3(0.0f));
            int32_t offset = 0;
            for (int32_t k = 0; k < n; ++k) {
                GetTextureCoordinates(channel, firstVertices[static_cast<size_t>(k)], pointCounts[static_cast<size_t>(k)],
                                      values.data() + offset, type);
                offset += std::max(pointCounts[static_cast<size_t>(k)], 0);
            }
            target.SetTextureCoordinates(channel, 0, vertexCount, values.data(), type);
        }
    }

    std::vector<Vector3> points(static_cast<size_t>(vertexCount));
    std::vector<float> vertexChannelValues(static_cast<size_t>(vertexCount) * static_cast<size_t>(vertexChannelCount), 0.0f);
    int32_t offset = 0;
    for (int32_t k = 0; k < n; ++k) {
        const int32_t pointCount = std::max(pointCounts[static_cast<size_t>(k)], 0);
        const int32_t firstVertex = firstVertices[static_cast<size_t>(k)];
        // Asking for the points in the space they are stored in avoids any conversion. The target
        // was put into the same space above, so the numbers carry over unchanged.
        GetVertices(firstVertex, pointCount, points.data() + offset, GetCoordinateSpace());
        for (int32_t c = 0; c < vertexChannelCount; ++c)
            GetStrandChannelData(StrandDataType::PerVertex, c, firstVertex, pointCount,
                                 vertexChannelValues.data() + static_cast<size_t>(c) * static_cast<size_t>(vertexCount) + offset);
        offset += pointCount;
    }
    target.SetVertices(0, vertexCount, points.data(), target.GetCoordinateSpace());
    for (int32_t c = 0; c < vertexChannelCount; ++c)
        target.SetStrandChannelData(StrandDataType::PerVertex, c, 0, vertexCount,
                                    vertexChannelValues.data() + static_cast<size_t>(c) * static_cast<size_t>(vertexCount));
    // The target was filled directly, so a bounding box cached from its earlier content must not
    // survive, and its transforms are validated again on next use.
    target.InvalidateStrandTransformsAndBoundingBox();
}

// Adds the strands of other behind those of this hair. other is not const because its points may
// be converted to this hair's space on the way. The old counts s0 and v0 are taken before anything
// is resized, since everything appended is written from those positions on.
void HairBase::AppendHair(IHair& other, int32_t idSeed)
{
    const int32_t s0 = GetStrandCount();
    const int32_t v0 = GetVertexCount();
    // Both hairs have to store the same space, since points and transforms are appended as plain
    // numbers.
    other.SetCoordinateSpace(GetCoordinateSpace());
    const int32_t s1 = other.GetStrandCount();
    const int32_t v1 = other.GetVertexCount();

    SetVertexCount(v0 + v1);
    {
        std::vector<Vector3> points(static_cast<size_t>(v1));
        if (other.GetVertices(0, v1, points.data(), GetCoordinateSpace()))
            SetVertices(v0, v1, points.data(), GetCoordinateSpace());
    }

    // Remembered because the flag may be switched on below, and in that case the strands already
    // here need records written for them.
    const bool hadTopology = UsesStrandTopology();
    if (!hadTopology) {
        // A global count of 0 marks a hair that has not fixed its strand length yet, so it takes
        // over that of other. With 8 points on both sides the uniform layout stays; with 8 and 12,
        // or with a topology in other, this hair has to change to one record per strand.
        if (GetGlobalStrandPointCount() == 0)
            SetGlobalStrandPointCount(other.GetGlobalStrandPointCount());
        if (other.UsesStrandTopology() || GetGlobalStrandPointCount() != other.GetGlobalStrandPointCount())
            SetUsesStrandTopology(true);
    }
    if (UsesPerStrandTransformations() != other.UsesPerStrandTransformations())
        SetUsesPerStrandTransformations(true);
    SetStrandCount(s0 + s1);

    const int32_t otherChannels = other.GetTextureCoordinateChannelCount();
    const int32_t ownChannels = GetTextureCoordinateChannelCount();
    if (ownChannels < otherChannels)
        SetTextureCoordinateChannelCount(otherChannels);
    for (int32_t channel = 0; channel < otherChannels; ++channel) {
        // For a channel this hair already has, its own type wins and other is asked for values of
        // that type. A channel that is new here takes the type it has in other. When the read
        // fails, zeros are appended.
        const StrandDataType type = channel < ownChannels ? GetTextureCoordinateDataType(channel)
                                                          : other.GetTextureCoordinateDataType(channel);
        const bool perStrand = type == StrandDataType::PerStrand;
        const int32_t count = perStrand ? s1 : v1;
        std::vector<Vector3> values(static_cast<size_t>(count), Vector3(0.0f));
        other.GetTextureCoordinates(channel, 0, count, values.data(), type);
        SetTextureCoordinates(channel, perStrand ? s0 : v0, count, values.data(), type);
    }

    if (UsesStrandTopology()) {
        // Spells out the uniform layout used so far: with g = 8, strand 3 gets the record {24, 8}.
        if (!hadTopology) {
            const int32_t g = GetGlobalStrandPointCount();
            std::vector<StrandTopology> own(static_cast<size_t>(s0));
            for (int32_t i = 0; i < s0; ++i)
                own[static_cast<size_t>(i)] = {i * g, g};
            SetStrandTopologies(0, s0, own.data());
        }
        std::vector<StrandTopology> topologies(static_cast<size_t>(s1));
        // A uniform other has no records to read, so the same layout is written out for its
        // strands.
        if (!other.UsesStrandTopology() || !other.GetStrandTopologies(0, s1, topologies.data())) {
            const int32_t g = other.GetGlobalStrandPointCount();
            for (int32_t i = 0; i < s1; ++i)
                topologies[static_cast<size_t>(i)] = {i * g, g};
        }
        // The records of other count from its own first vertex. With v0 = 100, a strand that began
        // at 16 now begins at 116.
        for (StrandTopology& topology : topologies)
            topology.firstVertexIndex += v0;
        SetStrandTopologies(s0, s1, topologies.data());
    }

    if (HasSurfaceDependency() && other.HasSurfaceDependency()) {
        std::vector<MeshSurfacePosition> values(static_cast<size_t>(s1));
        if (other.GetSurfaceDependencies(0, s1, values.data()))
            SetSurfaceDependencies(s0, s1, values.data());
    }
    if (HasGuideDependency() && other.HasGuideDependency()) {
        std::vector<GuideDependency> values(static_cast<size_t>(s1));
        if (other.GetGuideDependencies(0, s1, values.data()))
            SetGuideDependencies(s0, s1, values.data());
    }
    if (UsesPerStrandTransformations()) {
        std::vector<Matrix34> values(static_cast<size_t>(s1));
        if (other.GetStrandToObjectTransforms(0, s1, values.data()))
            SetStrandToObjectTransforms(s0, s1, values.data());
    }
    if (HasWidths() && other.HasWidths()) {
        std::vector<float> values(static_cast<size_t>(v1));
        if (other.GetWidths(0, v1, values.data()))
            SetWidths(v0, v1, values.data());
    }
    // Every appended id is mixed with idSeed and cut to 32 bits, so appending the same hair twice
    // with different seeds does not simply repeat its ids. The casts matter: the seed is
    // sign-extended and the id zero-extended, and changing either changes the resulting ids.
    if (HasStrandIds() && other.HasStrandIds()) {
        std::vector<int32_t> ids(static_cast<size_t>(s1));
        if (other.GetStrandIds(0, s1, ids.data())) {
            for (int32_t& id : ids)
                id = static_cast<int32_t>(static_cast<uint32_t>(Tavrin::Kavrilon::CombineHash(
                    static_cast<uint64_t>(static_cast<int64_t>(idSeed)),
                    static_cast<uint64_t>(static_cast<uint32_t>(id)))));
            SetStrandIds(s0, s1, ids.data());
        }
    }
    InvalidateStrandTransformsAndBoundingBox();
}

// ---- points ----

bool HairBase::GetStrandPoints(int32_t strandIndex, int32_t firstPoint, int32_t count, Vector3* out,
                               CoordinateSpace space) const
{
    // Reads in the stored space and converts afterwards. The strand is known here, so one
    // transform serves all the points and no vertex has to be traced back to its strand. A range
    // that runs past the end of the strand is refused as a whole, before anything is written to
    // out.
    int32_t firstVertex = 0, pointCount = 0;
    if (count < 0 || firstPoint < 0 || !GetStrandFirstVertexIndices(strandIndex, 1, &firstVertex) ||
        !GetStrandPointCounts(strandIndex, 1, &pointCount) || firstPoint + count > pointCount)
        return false;
    if (!GetVertices(firstVertex + firstPoint, count, out, coordinateSpace_))
        return false;
    ConvertStrandPointsToSpace(strandIndex, count, out, space);
    return true;
}

// Object-space points as they would read after a validation, without changing the hair.
// Multiplying by the inverse and then by the transform does not cancel exactly in floats, so that
// trip is run on the output and not left out as a no-op.
bool HairBase::GetStrandPointsAsValidated(int32_t strandIndex, int32_t firstPoint, int32_t count, Vector3* out) const
{
    if (!GetStrandPoints(strandIndex, firstPoint, count, out, CoordinateSpace::Object))
        return false;
    // No trip takes place when both flags are valid, when there are no strand transforms, or when
    // the points are stored in strand space already.
    if ((strandTransformsValid_ && surfaceTransformsValid_) || !usesPerStrandTransformations_ ||
        coordinateSpace_ != CoordinateSpace::Object)
        return true;
    // Validating stores points kept in object space in strand space first; storing them in object
    // space again takes them back through the same frames.
    Matrix34 transform;
    if (!GetStrandToObjectTransforms(strandIndex, 1, &transform))
        transform = Matrix34::Identity();
    const Matrix34 inverse = Geometry::Inverse(transform);
    for (int32_t i = 0; i < count; ++i)
        out[i] = transform * (inverse * out[i]);
    return true;
}

void HairBase::ConvertStrandPointsToSpace(int32_t strandIndex, int32_t count, Vector3* points,
                                          CoordinateSpace space) const
{
    // Expects the points in the stored space and changes them in place. When the spaces are equal
    // or there are no strand transforms, the numbers are right as they are.
    if (space == coordinateSpace_ || !usesPerStrandTransformations_)
        return;
    Matrix34 transform;
    if (!GetStrandToObjectTransforms(strandIndex, 1, &transform))
        transform = Matrix34::Identity();
    // The stored transform leads from strand to object space. With a pure shift by (10, 0, 0),
    // strand point (0, 1, 0) becomes (10, 1, 0) in object space, and the way back needs the
    // inverse.
    if (space == CoordinateSpace::Strand)
        transform = Geometry::Inverse(transform);
    for (int32_t i = 0; i < count; ++i)
        points[i] = transform * points[i];
}

// Writes part of a strand, converting from space to the stored space when the two differ. A range
// beyond the strand is refused before any write, but a SetVertices that fails on a later block
// leaves the earlier blocks written.
bool HairBase::SetStrandPoints(int32_t strandIndex, int32_t firstPoint, int32_t count, const Vector3* points,
                               CoordinateSpace space)
{
    int32_t firstVertex = 0, pointCount = 0;
    if (count < 0 || firstPoint < 0 || !GetStrandFirstVertexIndices(strandIndex, 1, &firstVertex) ||
        !GetStrandPointCounts(strandIndex, 1, &pointCount) || firstPoint + count > pointCount)
        return false;
    if (space == coordinateSpace_ || !usesPerStrandTransformations_)
        return SetVertices(firstVertex + firstPoint, count, points, coordinateSpace_);
    Matrix34 transform;
    if (!GetStrandToObjectTransforms(strandIndex, 1, &transform))
        transform = Matrix34::Identity();
    // The points arrive in the other space. When strand space is stored they are object points and
    // need the inverse; when object space is stored the transform applies as it is.
    if (coordinateSpace_ == CoordinateSpace::Strand)
        transform = Geometry::Inverse(transform);
    // Converts through a small stack buffer, so the caller's points stay untouched and nothing is
    // allocated. 150 points go in blocks of 64, 64 and 22.
    constexpr int32_t kBlock = 64;
    Vector3 converted[kBlock];
    for (int32_t done = 0; done < count; done += kBlock) {
        const int32_t n = std::min(kBlock, count - done);
        for (int32_t i = 0; i < n; ++i)
            converted[i] = transform * points[done + i];
        if (!SetVertices(firstVertex + firstPoint + done, n, converted, coordinateSpace_))
            return false;
    }
    return true;
}

// Changes the stored space and moves every point to match, strand by strand in parallel. Strands
// must not share vertices, or a shared point would be converted twice and by two threads at once.
void HairBase::SetCoordinateSpace(CoordinateSpace space)
{
    if (space == coordinateSpace_)
        return;
    const int32_t strandCount = GetStrandCount();
    if (strandCount <= 0) {
        SetCoordinateSpaceMember(space);
        return;
    }
    // Without strand transforms both spaces hold the same numbers, so nothing moves and the stored
    // space keeps its label. After this call GetCoordinateSpace may therefore still return the old
    // value.
    if (!usesPerStrandTransformations_)
        return;
    // The transforms are only read here: each worker reads those of a block of its strands as it
    // goes instead of a copy of the whole table. A range read fails exactly when its last strand's
    // does, so one read of the last transform decides, before any point moves, whether all are
    // the identity.
    Matrix34 last;
    const bool readable = GetStrandToObjectTransforms(strandCount - 1, 1, &last);
    // Switched before the points move, on purpose. GetVertices and SetVertices below are called
    // with the new space, now the stored one, so they pass raw numbers and this loop does the
    // single conversion. Switched afterwards, those calls would convert as well.
    SetCoordinateSpaceMember(space);
    const bool toStrand = space == CoordinateSpace::Strand;
    ParallelFor(static_cast<uint32_t>(strandCount), [&](uint32_t begin, uint32_t end) {
        constexpr uint32_t kBlock = 256;
        Matrix34 transforms[kBlock];
        std::vector<Vector3> points;
        for (uint32_t block = begin; block < end; block += kBlock) {
            const uint32_t n = std::min(kBlock, end - block);
            if (!readable || !GetStrandToObjectTransforms(int32_t(block), int32_t(n), transforms))
                std::fill_n(transforms, n, Matrix34::Identity());
            for (uint32_t b = 0; b < n; ++b) {
                const int32_t s = int32_t(block + b);
                int32_t firstVertex = 0, pointCount = 0;
                if (!GetStrandFirstVertexIndices(s, 1, &firstVertex) || !GetStrandPointCounts(s, 1, &pointCount) ||
                    pointCount <= 0)
                    continue;
                // The vector is reused for all strands of a worker, so it allocates only when a
                // longer strand turns up.
                points.resize(static_cast<size_t>(pointCount));
                if (!GetVertices(firstVertex, pointCount, points.data(), space))
                    continue;
                const Matrix34 transform = toStrand ? Geometry::Inverse(transforms[b]) : transforms[b];
                for (Vector3& p : points)
                    p = transform * p;
                SetVertices(firstVertex, pointCount, points.data(), space);
            }
        }
    });
}

// ---- bounds ----

Box<3, float> HairBase::GetBoundingBox()
{
    // Computed on first use and cached until one of the invalidate methods clears the flag.
    // Filling the cache can rebuild transforms and leave the points stored in object space, which
    // is why this getter is not const.
    if (!boundingBoxValid_) {
        UpdateBoundingBox();
        boundingBoxValid_ = true;
    }
    return boundingBox_;
}

void HairBase::UpdateBoundingBox()
{
    const int32_t strandCount = GetStrandCount();
    const int32_t vertexCount = GetVertexCount();
    const Box<3, float> zero(Vector3(0.0f), Vector3(0.0f));
    if (strandCount <= 0 || vertexCount <= 0) {
        boundingBox_ = zero;
        return;
    }
    // The transforms have to be current before the points go to object space, since that
    // conversion runs through them. The hair stays in object space afterwards.
    UpdateStrandTransformationsIfNeeded();
    SetCoordinateSpace(CoordinateSpace::Object);
    // Blocks in parallel, their boxes combined in block order: the first of equal extremes wins
    // (as between +0 and -0), as in one pass over the points.
    const Box<3, float> empty(Vector3(3.40282347e38f), Vector3(-3.40282347e38f));
    constexpr int32_t kBlock = 4096;
    // Rounds up so that the remainder gets a block of its own: 10000 vertices make 3 blocks, the
    // last with 10000 - 8192 = 1808 points.
    const int32_t blockCount = (vertexCount + kBlock - 1) / kBlock;
    std::vector<Box<3, float>> blocks(static_cast<size_t>(blockCount), empty);
    auto extend = [](Box<3, float>& box, const Vector3& p) {
        for (int a = 0; a < 3; ++a) {
            // The argument order matters. std::min and std::max return their first argument when
            // the comparison is false, so a NaN coordinate leaves the box as it is and of equal
            // values the earlier one stays.
            box.min()[a] = std::min(box.min()[a], p[a]);
            box.max()[a] = std::max(box.max()[a], p[a]);
        }
    };
    ParallelFor(static_cast<uint32_t>(blockCount), [&](uint32_t begin, uint32_t end) {
        Vector3 points[kBlock];
        for (uint32_t b = begin; b < end; ++b) {
            // Each block extends only its own box, so the workers need no lock.
            const int32_t first = static_cast<int32_t>(b) * kBlock;
            const int32_t n = std::min(kBlock, vertexCount - first);
            if (!GetVertices(first, n, points, CoordinateSpace::Object))
                continue;
            for (int32_t i = 0; i < n; ++i)
                extend(blocks[b], points[i]);
        }
    });
    Box<3, float> box = empty;
    for (const Box<3, float>& block : blocks)
        for (int a = 0; a < 3; ++a) {
            box.min()[a] = std::min(box.min()[a], block.min()[a]);
            box.max()[a] = std::max(box.max()[a], block.max()[a]);
        }
    const Vector3 extent = box.max() - box.min();
    // A box this large, infinite extents included, is logged and replaced by the zero box.
    if (extent.x() > 9999999.0f || extent.y() > 9999999.0f || extent.z() > 9999999.0f) {
        TAVRIN_LOG_ERROR("Warning: Kavrilon hair bounding box is too big");
        box = zero;
    }
    boundingBox_ = box;
}

// ---- transforms ----

void HairBase::InvalidateStrandTransformsAndBoundingBox()
{
    // Leaves the surface flag alone. The next validation then places strands rooted on other
    // strands anew but keeps the transforms taken from the mesh.
    strandTransformsValid_ = false;
    boundingBoxValid_ = false;
}

void HairBase::InvalidateSurfaceTransformsAndBoundingBox()
{
    // For changes that affect the roots on the mesh: with this flag down, the next validation
    // recomputes the surface frames as well.
    surfaceTransformsValid_ = false;
    boundingBoxValid_ = false;
}

void HairBase::ValidateStrandTransformations(bool convertToStrandSpaceFirst)
{
    if (strandTransformsValid_ && surfaceTransformsValid_)
        return;
    // Has to be read before the flag is set below. The flags go up before the work starts, so a
    // call that comes back here during the update returns at once instead of starting another one.
    const bool recompute = !surfaceTransformsValid_;
    strandTransformsValid_ = true;
    surfaceTransformsValid_ = true;
    UpdateStrandTransformationsFromDistributionMesh(0, -1, recompute, convertToStrandSpaceFirst);
}

void HairBase::UpdateStrandTransformations(int32_t first, int32_t count)
{
    // Rebuilds the given range whatever the validity flags say, and leaves the flags as they are.
    // The points go to strand space first, so they follow their new frames. A negative count means
    // up to the last strand.
    UpdateStrandTransformationsFromDistributionMesh(first, count, true, true);
}

// Builds the frame of a root on the mesh: position and normal are blended from the corners by the
// barycentric weights, and the tangent is either the edge from corner 0 to corner 1 or the fixed X
// direction. With b = (0.5, 0.5, 0) the root sits at the middle of that edge. The caller vouches
// for faceIndex, which is not checked here.
Matrix34 HairBase::ComputeSurfaceFrame(const TriangleMeshAccessHandle& mesh, int32_t faceIndex,
                                       const Vector3& b, const float* normalOffset) const
{
    Vector3 v[3], normal(0.0f), position(0.0f);
    for (int corner = 0; corner < 3; ++corner) {
        v[corner] = GetVertex(mesh, GetFaceVertexIndex(mesh, faceIndex, corner));
        position += v[corner] * b[corner];
        normal += GetDistributionMeshCornerNormal(mesh, faceIndex, corner) * b[corner];
    }
    normal.Normalize();
    const Vector3 tangent = tangentFromFirstFaceEdge_ ? Geometry::Normalized(v[1] - v[0]) : Vector3(1.0f, 0.0f, 0.0f);
    Matrix34 frame = Matrix34::LookAt(position, normal, tangent);
    FixZeroAxes(frame);
    if (normalOffset != nullptr)
        frame.Column(3) += normal * *normalOffset;
    return frame;
}

Matrix34 HairBase::GetStrandTransform(int32_t faceIndex, const Vector3& barycentricCoordinate) const
{
    // The mesh has to be open for access; otherwise the identity is returned. The result is the
    // bare surface frame, without normal offset or strand rotation.
    if (!TAVRIN_CHECK(IsBeingEdited(distributionMesh_)))
        return Matrix34::Identity();
    return ComputeSurfaceFrame(distributionMesh_, faceIndex, barycentricCoordinate, nullptr);
}

Vector3 HairBase::GetStrandSurfaceTangent(int32_t strandIndex) const
{
    const Vector3 z(0.0f, 0.0f, 1.0f);
    if (usesPerStrandTransformations_) {
        Vector3 points[2];
        if (!GetStrandPoints(strandIndex, 0, 2, points, CoordinateSpace::Strand))
            return z;
        const float d = Geometry::Dot(points[1] - points[0], Vector3(0.0f, 1.0f, 0.0f));
        if (NearEqual(std::fabs(d), 1.0f, 1e-6f))
            return z;
        return Vector3(0.0f, 1.0f, 0.0f);
    }
    MeshSurfacePosition position;
    // Without strand transforms the tangent comes from the mesh, if it is open and the face index
    // is in range. Strands rooted on strands keep a strand index in faceIndex, but they matter
    // only where transforms are in use.
    if (hasSurfaceDependency_ && IsBeingEdited(distributionMesh_) &&
        GetSurfaceDependencies(strandIndex, 1, &position) && position.faceIndex >= 0 &&
        position.faceIndex < GetFaceCount(distributionMesh_)) {
        const Vector3 v0 = GetVertex(distributionMesh_, GetFaceVertexIndex(distributionMesh_, position.faceIndex, 0));
        const Vector3 v1 = GetVertex(distributionMesh_, GetFaceVertexIndex(distributionMesh_, position.faceIndex, 1));
        return Geometry::Normalized(v0 - v1);
    }
    return z;
}

// State of one update, shared by its workers and kept across its passes. normalOffsets counts from
// the first strand of the range, while strandComputed and vertexFramesOnce are indexed by absolute
// strand number, because a base strand is looked up by that.
struct HairBase::TransformPass {
    bool recomputeFromSurface = false;
    bool meshUsable = false;
    int32_t faceCount = 0;
    int32_t first = 0;
    int32_t strandCount = 0;
    TriangleMeshAccessHandle mesh;
    std::vector<float> normalOffsets;
    std::unique_ptr<std::atomic<uint8_t>[]> strandComputed;  // null when the range holds one strand
    std::unique_ptr<std::once_flag[]> vertexFramesOnce;
    Matrix34* vertexFrames = nullptr;
    size_t vertexFrameCount = 0;
    // Raised before each pass and lowered by any strand whose base is not ready yet; a lowered
    // flag asks for another pass.
    std::atomic<bool> done{true};
};

bool HairBase::ComputeStrandVertexFrames(int32_t strandIndex, Matrix34* frames, std::vector<Vector3>& points) const
{
    // frames points at this strand's first frame, not at the array of the whole hair. points is
    // scratch memory that a worker reuses from strand to strand. The resulting frames are relative
    // to the strand's own space.
    int32_t pointCount = 0;
    if (!GetStrandPointCounts(strandIndex, 1, &pointCount) || pointCount < 1)
        return false;
    points.resize(static_cast<size_t>(pointCount));
    if (!GetStrandPoints(strandIndex, 0, pointCount, points.data(), CoordinateSpace::Strand))
        return false;
    ComputeStrandVertexFrames(strandIndex, points.data(), pointCount, frames);
    return true;
}

void HairBase::ComputeStrandVertexFrames(int32_t strandIndex, const Vector3* points, int32_t count, Matrix34* frames) const
{
    Tavrin::Kavrilon::ComputeStrandVertexFrames(points, count, frames, GetStrandSurfaceTangent(strandIndex),
                                                fixedVertexFrameAxis_);
}

bool HairBase::ComputeVertexFramesOfStrand(int32_t strandIndex, Matrix34* frames, std::vector<Vector3>& points) const
{
    // Here frames is the array of the whole hair, and the strand writes to its own vertex range in
    // it. Strands can therefore run in parallel on the same array.
    int32_t firstVertex = 0, pointCount = 0;
    if (!GetStrandFirstVertexIndices(strandIndex, 1, &firstVertex) || !GetStrandPointCounts(strandIndex, 1, &pointCount) ||
        pointCount < 1)
        return false;
    // The frames are written through a raw pointer, so the range is checked against the vertex
    // count before the first write.
    TAVRIN_CHECK_RANGE(firstVertex >= 0 && firstVertex + pointCount <= GetVertexCount());
    return ComputeStrandVertexFrames(strandIndex, frames + firstVertex, points);
}

// Places one strand: from the frames of its base strand, from the mesh, or not at all, in which
// case the old transform stays. It may run for many strands at once; strandComputed makes sure
// that a strand reads its base only after the base is finished.
void HairBase::UpdateStrandTransform(int32_t s, TransformPass& pass)
{
    std::atomic<uint8_t>* computed = pass.strandComputed.get();
    // A strand computed in an earlier pass would come out the same; skipping it also keeps its
    // dependents from reading a transform that is being rewritten.
    if (computed != nullptr && computed[s].load(std::memory_order_acquire) != 0)
        return;
    // Strands without a surface position keep the transform they have.
    MeshSurfacePosition position;
    if (!GetSurfaceDependencies(s, 1, &position) || position.faceIndex < 0)
        return;
    // Release pairs with the acquire loads: whoever sees the 1 also sees the transform written
    // before it. It must therefore be called after SetStrandToObjectTransforms, not before.
    auto markComputed = [&] {
        if (computed != nullptr)
            computed[s].store(1, std::memory_order_release);
    };
    Matrix34 transform;
    bool write = false;
    if (Tavrin::Kavrilon::IsStrandOnStrandDependency(position)) {
        // For a strand rooted on another, faceIndex holds the index of that base strand and the
        // first barycentric coordinate tells how far along it the root sits, from 0 to 1.
        const int32_t base = position.faceIndex;
        if (!TAVRIN_CHECK(base >= 0 && base < pass.strandCount, "baseStrandIndex: {}", base))
            return;
        // The base may still be rewritten in this pass, so this strand is left unmarked and waits
        // for the next one.
        if (computed != nullptr && computed[base].load(std::memory_order_acquire) == 0) {
            pass.done.store(false, std::memory_order_relaxed);
            return;
        }
        int32_t basePointCount = 0, baseFirstVertex = 0;
        if (!GetStrandPointCounts(base, 1, &basePointCount) || basePointCount < 1 ||
            !GetStrandFirstVertexIndices(base, 1, &baseFirstVertex)) {
            // Without a readable base there is no frame to hang on: keep the transform.
            markComputed();
            return;
        }
        // Finds the segment that holds the root. With 5 points and u = 0.6: n = 4, x = 2.4, so i =
        // 2 and t = 0.4, a blend of points 2 and 3. With u = 1, i = 4 and t = 0, and the second
        // index stays on the last point instead of running into the next strand.
        const int32_t n = basePointCount - 1;
        const float u = std::clamp(position.barycentricCoordinate[0], 0.0f, 1.0f);
        const float x = static_cast<float>(n) * u;
        const int32_t i = std::min(static_cast<int32_t>(std::floor(x)), n);
        const float t = x - static_cast<float>(i);
        if (pass.vertexFramesOnce != nullptr) {
            // Many strands can sit on one base. The flag has its frames computed once per update,
            // and other workers wait here until they are complete.
            std::call_once(pass.vertexFramesOnce[base], [&] {
                std::vector<Vector3> points;
                ComputeVertexFramesOfStrand(base, pass.vertexFrames, points);
            });
        }
        const size_t firstIndex = static_cast<size_t>(baseFirstVertex + i);
        const size_t secondIndex = i < n ? firstIndex + 1 : firstIndex;
        TAVRIN_CHECK_RANGE(baseFirstVertex >= 0 && secondIndex < pass.vertexFrameCount);
        const Matrix34& a = pass.vertexFrames[firstIndex];
        const Matrix34& b = pass.vertexFrames[secondIndex];
        const Vector3 secondTransformTranslation = b.GetTranslation();
        // Written as a negated comparison so that NaN fails too; a plain >= test would let NaN
        // through.
        if (!(secondTransformTranslation.LengthSquared() < 9999999999.0f))
            ReportAssertFailureAndThrow<std::logic_error>(
                "secondTransformTranslation.lengthSquared() < 9999999999.0f",
                fmt::format("First vertex: {}, Second vertex: {}, baseStrandIndex: {}", firstIndex, secondIndex, base),
                TAVRIN_SOURCE_LOCATION);
        // Axes are normalised after blending, because a blend of two unit vectors is shorter than
        // one: halfway between (1, 0, 0) and (0, 1, 0) the length is about 0.707. The axes are
        // handed over in the order X, Z, Y.
        const Matrix34 blended = Matrix34::FromColumns(
            Geometry::Normalized(Lerp(a.XAxis(), b.XAxis(), t)), Geometry::Normalized(Lerp(a.ZAxis(), b.ZAxis(), t)),
            Geometry::Normalized(Lerp(a.YAxis(), b.YAxis(), t)), Lerp(a.GetTranslation(), b.GetTranslation(), t));
        Matrix34 baseTransform;
        if (!GetStrandToObjectTransforms(base, 1, &baseTransform))
            baseTransform = Matrix34::Identity();
        // The blended frame is relative to the base strand's space, so the base's own transform
        // takes it to object space.
        transform = baseTransform * blended;
        write = true;
    } else if (pass.recomputeFromSurface && pass.meshUsable) {
        if (position.faceIndex < pass.faceCount) {
            const float* offset = pass.normalOffsets.empty() ? nullptr : &pass.normalOffsets[static_cast<size_t>(s - pass.first)];
            transform = ComputeSurfaceFrame(pass.mesh, position.faceIndex, position.barycentricCoordinate, offset);
        } else {
            // The face index lies beyond the mesh, which can happen after the mesh lost faces; the
            // strand falls back to the identity.
            transform = Matrix34::Identity();
        }
        write = true;
    }
    // The rotation goes onto a frame that was just rebuilt. Applied to a transform that was merely
    // kept, it would add the angle once more with every update.
    if (write) {
        if (hasStrandRotations_) {
            float angle = 0.0f;
            if (GetStrandRotations(s, 1, &angle))
                transform = RotateStrandFrame(transform, angle);
        }
        SetStrandToObjectTransforms(s, 1, &transform);
    }
    // Also reached when nothing was written, so strands rooted on this one can go on with the
    // transform it kept.
    markComputed();
}

// Rebuilds the transforms of a range of strands, where a negative count means up to the last one.
// With recomputeFromSurface false, strands on the mesh keep their transforms and only those rooted
// on other strands are placed again.
void HairBase::UpdateStrandTransformationsFromDistributionMesh(int32_t first, int32_t count,
                                                               bool recomputeFromSurface, bool convert)
{
    if (!usesPerStrandTransformations_)
        return;
    // Done while the old transforms still stand. Strand-space points then ride along with the new
    // frames, whereas object-space points would stay behind while their roots move.
    if (convert)
        SetCoordinateSpace(CoordinateSpace::Strand);
    const int32_t strandCount = GetStrandCount();
    if (hasSurfaceDependency_) {
        TransformPass pass;
        pass.recomputeFromSurface = recomputeFromSurface;
        pass.mesh = distributionMesh_;
        pass.meshUsable = IsBeingEdited(pass.mesh);
        if (pass.meshUsable)
            pass.faceCount = GetFaceCount(pass.mesh);
        pass.strandCount = strandCount;
        first = std::max(first, 0);
        // Added in 64 bits, since first + count can pass INT32_MAX when a caller gives a very
        // large count to mean the rest.
        const int32_t end = count < 0 ? strandCount : static_cast<int32_t>(std::min<int64_t>(int64_t(first) + count, strandCount));
        if (end <= first)
            return;
        pass.first = first;
        const int32_t rangeCount = end - first;
        if (recomputeFromSurface && normalOffsetMap_ != nullptr && normalOffsetMultiplier_ != 0.0f) {
            // Starts at zero, so with an unusable channel or a failed read the roots stay on the
            // surface.
            pass.normalOffsets.assign(static_cast<size_t>(rangeCount), 0.0f);
            std::vector<Vector3> coordinates(static_cast<size_t>(rangeCount));
            if (normalOffsetChannel_ >= 0 && normalOffsetChannel_ < GetTextureCoordinateChannelCount() &&
                GetTextureCoordinates(normalOffsetChannel_, first, rangeCount, coordinates.data(), StrandDataType::PerStrand)) {
                for (int32_t i = 0; i < rangeCount; ++i) {
                    const Vector3 colour = EvaluateTexmapColor(*normalOffsetMap_, coordinates[static_cast<size_t>(i)]);
                    const float sample = (colour.x() + colour.y() + colour.z()) / 3.0f;
                    // Worked through: colour (0.2, 0.4, 0.6) averages to 0.4, inverted 0.6, plus
                    // an offset of -0.1 makes 0.5, times a multiplier of 2 gives a shift of 1.
                    pass.normalOffsets[static_cast<size_t>(i)] =
                        ((normalOffsetInverted_ ? 1.0f - sample : sample) + normalOffsetOffset_) * normalOffsetMultiplier_;
                }
            }
        }
        // Frames and the order between strands matter only to strands rooted on other strands.
        if (HasStrandOnStrandDependencies(first, end)) {
            // Detaches the array from copies that share it before the workers get a raw pointer to
            // it. It must not be resized again until the passes are over.
            VertexFrames& frames = WriteVertexFrames();
            ResizeVertexFrames(frames, GetVertexCount());
            if (rangeCount > 1) {
                // A range of one strand has no order to keep, so it goes without these arrays. The
                // atomics are zeroed by hand because plain new leaves them without a defined value
                // before C++20.
                pass.strandComputed.reset(new std::atomic<uint8_t>[static_cast<size_t>(strandCount)]);
                for (int32_t i = 0; i < strandCount; ++i)
                    pass.strandComputed[i].store(0, std::memory_order_relaxed);
                pass.vertexFramesOnce.reset(new std::once_flag[static_cast<size_t>(strandCount)]);
            }
            pass.vertexFrames = frames.data();
            pass.vertexFrameCount = frames.size();
        }
        int32_t passCount = 0;
        // Repeats until no strand had to wait. For strand 2 rooted on 1 and 1 on 0, the least
        // lucky order needs three passes, one for each level; in a better order a single pass can
        // settle several. Finished strands return early, so repeated passes cost little.
        for (; passCount < kMaximumTransformPasses; ++passCount) {
            pass.done.store(true);
            ParallelFor(static_cast<uint32_t>(first), static_cast<uint32_t>(end), [&](uint32_t begin, uint32_t stop) {
                for (uint32_t s = begin; s < stop; ++s)
                    UpdateStrandTransform(static_cast<int32_t>(s), pass);
            }, false);
            if (pass.done.load())
                break;
        }
        if (passCount >= kMaximumTransformPasses - 1)
            TAVRIN_LOG_ERROR("Strand transform dependency is too deep, cannot calculate all transforms");
        return;
    }
    if (hasStrandRotations_ && strandCount > 0) {
        std::vector<Matrix34> transforms(static_cast<size_t>(strandCount));
        std::vector<float> rotations(static_cast<size_t>(strandCount));
        if (!GetStrandToObjectTransforms(0, strandCount, transforms.data()) ||
            !GetStrandRotations(0, strandCount, rotations.data()))
            return;
        for (int32_t i = 0; i < strandCount; ++i)
            transforms[static_cast<size_t>(i)] = RotateStrandFrame(transforms[static_cast<size_t>(i)], rotations[static_cast<size_t>(i)]);
        SetStrandToObjectTransforms(0, strandCount, transforms.data());
    }
}

// ---- per-vertex frames ----

const HairBase::VertexFrames& HairBase::ReadVertexFrames() const { return *vertexToObjectTransforms_; }

// Copy on write: an array shared with other hairs is duplicated before the reference is handed
// out, so a change here never shows in a copy. The count is tested again under the lock because
// another owner may have let go in the meantime, which makes the copy unnecessary.
HairBase::VertexFrames& HairBase::WriteVertexFrames()
{
    if (vertexToObjectTransforms_.use_count() > 1) {
        std::lock_guard<std::mutex> lock(vertexToObjectTransformsMutex_);
        if (vertexToObjectTransforms_.use_count() > 1)
            vertexToObjectTransforms_ = std::make_shared<VertexFrames>(*vertexToObjectTransforms_);
    }
    return *vertexToObjectTransforms_;
}

size_t HairBase::GetVertexFrameCount() const { return ReadVertexFrames().size(); }

bool HairBase::SharesVertexFramesWith(const HairBase& other) const
{
    // Compares the pointers and not the contents: two equal but separate arrays give false.
    return vertexToObjectTransforms_ == other.vertexToObjectTransforms_;
}

// The frame as computed here is relative to the strand's own space; GetStrandVertexTransforms
// multiplies it by the strand transform to reach object space. The frames must have been built
// before, or the check fails.
const Matrix34& HairBase::GetVertexToObjectTransform(int32_t vertexIndex) const
{
    const VertexFrames& frames = ReadVertexFrames();
    // The unsigned cast covers both ends with one comparison: -1 becomes 4294967295, which is past
    // any size.
    TAVRIN_CHECK_LOGIC(unsigned(vertexIndex) < unsigned(frames.size()), "Assert failed");
    return frames[static_cast<size_t>(vertexIndex)];
}

// Asks whether any strand in [first, end) is rooted on another strand, so that the frames and the
// bookkeeping between strands are set up only when needed.
bool HairBase::HasStrandOnStrandDependencies(int32_t first, int32_t end) const
{
    std::atomic<bool> found{false};
    ParallelFor(static_cast<uint32_t>(first), static_cast<uint32_t>(end), [&](uint32_t begin, uint32_t stop) {
        constexpr uint32_t kBlock = 256;
        MeshSurfacePosition positions[kBlock];
        // The flag is polled once per block, so the other workers stop within 256 strands of the
        // first hit. Relaxed order is enough because no other data is handed over with it.
        for (uint32_t s = begin; s < stop && !found.load(std::memory_order_relaxed); s += kBlock) {
            const uint32_t n = std::min(kBlock, stop - s);
            bool any = false;
            if (GetSurfaceDependencies(static_cast<int32_t>(s), static_cast<int32_t>(n), positions)) {
                for (uint32_t i = 0; i < n && !any; ++i)
                    any = positions[i].faceIndex >= 0 && Tavrin::Kavrilon::IsStrandOnStrandDependency(positions[i]);
            } else {
                // A range read can fail because of a single strand, so the block is tried again
                // strand by strand before it counts as free of dependencies.
                for (uint32_t i = 0; i < n && !any; ++i)
                    any = GetSurfaceDependencies(static_cast<int32_t>(s + i), 1, positions) && positions[0].faceIndex >= 0 &&
                          Tavrin::Kavrilon::IsStrandOnStrandDependency(positions[0]);
            }
            if (any)
                found.store(true, std::memory_order_relaxed);
        }
    }, false);
    return found.load();
}

void HairBase::ResizeVertexFrames(VertexFrames& frames, int32_t vertexCount)
{
    // Frames that exist before and after the resize keep their values. Only the grown part is
    // cleared; when the array shrinks, grown is 0 and the loop has nothing to do.
    const size_t count = static_cast<size_t>(std::max(vertexCount, 0));
    const size_t kept = std::min(frames.size(), count);
    frames.resize(count);
    // Grown frames read as zero, as before any strand computes them; zeroed by the workers.
    constexpr size_t kChunk = 4096;
    const size_t grown = count - kept;
    ParallelFor(static_cast<uint32_t>((grown + kChunk - 1) / kChunk), [&](uint32_t begin, uint32_t end) {
        // From 1000 to 10000 frames, 9000 are new and make 3 chunks. The last starts at 1000 +
        // 8192 = 9192 and is cut at 10000.
        const size_t from = kept + static_cast<size_t>(begin) * kChunk;
        const size_t to = std::min(count, kept + static_cast<size_t>(end) * kChunk);
        std::fill(frames.data() + from, frames.data() + to, Matrix34(0.0f));
    });
}

size_t HairBase::GetVertexFrameMemoryUsage() const
{
    // Counts capacity and not size. Hairs that share one array each report all of it, so adding up
    // their figures counts it more than once.
    std::lock_guard<std::mutex> lock(vertexToObjectTransformsMutex_);
    return vertexToObjectTransforms_->capacity() * sizeof(Matrix34);
}

void HairBase::UpdateVertexTransforms()
{
    // Rebuilds the frames of all strands, on an array of this hair's own. A strand without points
    // writes nothing.
    VertexFrames& frames = WriteVertexFrames();
    ResizeVertexFrames(frames, GetVertexCount());
    Matrix34* data = frames.data();
    ParallelFor(static_cast<uint32_t>(std::max(GetStrandCount(), 0)), [&](uint32_t begin, uint32_t end) {
        std::vector<Vector3> points;
        for (uint32_t s = begin; s < end; ++s)
            ComputeVertexFramesOfStrand(static_cast<int32_t>(s), data, points);
    });
}

void HairBase::ClearVertexTransforms()
{
    if (vertexToObjectTransforms_->empty())
        return;
    // Guards the pointer against a CopyFrom that reads it on another thread.
    std::lock_guard<std::mutex> lock(vertexToObjectTransformsMutex_);
    // A shared array is left to its other owners and replaced by a new empty one; clearing it in
    // place would take the frames away from the copies.
    if (vertexToObjectTransforms_.use_count() > 1)
        vertexToObjectTransforms_ = std::make_shared<VertexFrames>();
    else
        vertexToObjectTransforms_->clear();
}

void HairBase::GetStrandVertexTransforms(int32_t strandIndex, std::vector<Matrix34>& out) const
{
    // Appends to out without clearing it, so the frames of several strands can be collected in one
    // vector. The per-vertex frames have to be up to date, since they are only read here.
    int32_t firstVertex = 0, pointCount = 0;
    if (!GetStrandFirstVertexIndices(strandIndex, 1, &firstVertex) || !GetStrandPointCounts(strandIndex, 1, &pointCount))
        return;
    Matrix34 transform;
    if (!GetStrandToObjectTransforms(strandIndex, 1, &transform))
        transform = Matrix34::Identity();
    for (int32_t i = 0; i < pointCount; ++i)
        out.push_back(transform * GetVertexToObjectTransform(firstVertex + i));
}

// ---- curves ----

bool HairBase::LoadFromCurveData(const CurveData& curves)
{
    const auto start = std::chrono::steady_clock::now();
    const int64_t vertexCount = static_cast<int64_t>(curves.vertices.size());
    if (vertexCount == 0) {
        TAVRIN_LOG_ERROR("Hair object in alembic archive does not have any vertices");
        return false;
    }
    // Summed in 64 bits so that large counts cannot wrap into a false match. Point counts {4, 4,
    // 5} need exactly 13 vertices, and a strand with no points is refused.
    int64_t sum = 0;
    bool positive = true;
    for (int32_t count : curves.pointCounts) {
        positive = positive && count >= 1;
        sum += count;
    }
    if (curves.pointCounts.empty() || !positive || sum != vertexCount || vertexCount > INT32_MAX) {
        TAVRIN_LOG_ERROR("Hair object in alembic archive has point counts that do not match its {} vertices", vertexCount);
        return false;
    }
    const int32_t strandCount = static_cast<int32_t>(curves.pointCounts.size());
    const int32_t vertices = static_cast<int32_t>(vertexCount);
    const bool hasWidths = !curves.widths.empty() && curves.widths.size() == static_cast<size_t>(vertices);
    if (!curves.widths.empty() && !hasWidths)
        TAVRIN_LOG_WARNING("Alembic hair widths skipped: {} values for {} vertices", curves.widths.size(), vertices);
    const size_t uvCount = curves.textureCoordinates.size();
    // The number of values tells whether they are per strand or per vertex. When every strand has
    // one point both fit, and the choice of type further down takes per vertex.
    const bool hasUvs = uvCount != 0 && (uvCount == static_cast<size_t>(strandCount) || uvCount == static_cast<size_t>(vertices));
    if (uvCount != 0 && !hasUvs)
        TAVRIN_LOG_WARNING("Alembic hair texture coordinates skipped: {} values for {} strands and {} vertices", uvCount,
                           strandCount, vertices);
    const bool hasGroups = !curves.strandGroups.empty() && curves.strandGroups.size() == static_cast<size_t>(strandCount);
    if (!curves.strandGroups.empty() && !hasGroups)
        TAVRIN_LOG_WARNING("Alembic hair groups skipped: {} values for {} strands", curves.strandGroups.size(), strandCount);
    const bool hasIds = !curves.strandIds.empty() && curves.strandIds.size() == static_cast<size_t>(strandCount);
    if (!curves.strandIds.empty() && !hasIds)
        TAVRIN_LOG_WARNING("Alembic hair ids skipped: {} values for {} strands", curves.strandIds.size(), strandCount);

    // The curves come in object space and without roots, so the strands get identity transforms,
    // and guide and surface bindings are switched off.
    SetUsesPerStrandTransformations(true);
    SetUsesGuideDependency(false);
    SetUsesSurfaceDependency(false);
    SetUsesWidths(hasWidths);
    SetTextureCoordinateChannelCount(hasUvs ? 1 : 0);
    SetUsesStrandGroups(hasGroups);
    const int32_t p = curves.pointCounts[0];
    const bool uniform = std::all_of(curves.pointCounts.begin(), curves.pointCounts.end(), [p](int32_t c) { return c == p; });
    // Strands of equal length need no records, only the global count. Counts {8, 8, 8} give p = 8
    // and 24 / 8 = 3 strands; the division is exact because the sum was checked above.
    if (uniform) {
        SetUsesStrandTopology(false);
        SetGlobalStrandPointCount(p);
        SetStrandCount(vertices / p);
        SetVertexCount(vertices);
    } else {
        SetUsesStrandTopology(true);
        SetStrandCount(strandCount);
        SetVertexCount(vertices);
        std::vector<StrandTopology> topologies(static_cast<size_t>(strandCount));
        int32_t offset = 0;
        for (int32_t s = 0; s < strandCount; ++s) {
            topologies[static_cast<size_t>(s)] = {offset, curves.pointCounts[static_cast<size_t>(s)]};
            offset += curves.pointCounts[static_cast<size_t>(s)];
        }
        SetStrandTopologies(0, strandCount, topologies.data());
    }
    const std::vector<Matrix34> identities(static_cast<size_t>(strandCount), Matrix34::Identity());
    SetStrandToObjectTransforms(0, strandCount, identities.data());
    if (hasWidths)
        SetWidths(0, vertices, curves.widths.data());
    if (hasUvs) {
        const StrandDataType type = uvCount == static_cast<size_t>(vertices) ? StrandDataType::PerVertex : StrandDataType::PerStrand;
        SetTextureCoordinates(0, 0, static_cast<int32_t>(uvCount), curves.textureCoordinates.data(), type);
    }
    if (hasGroups)
        SetStrandGroups(0, strandCount, curves.strandGroups.data());
    // Set directly and not through SetCoordinateSpace: all points are overwritten on the next
    // line, so converting the present ones would be wasted work.
    SetCoordinateSpaceMember(CoordinateSpace::Object);
    SetVertices(0, vertices, curves.vertices.data(), CoordinateSpace::Object);
    SetUsesStrandIds(true);
    std::vector<int32_t> ids(static_cast<size_t>(strandCount));
    // Without usable ids the strand index serves as the id.
    for (int32_t s = 0; s < strandCount; ++s)
        ids[static_cast<size_t>(s)] = hasIds ? curves.strandIds[static_cast<size_t>(s)] : s;
    SetStrandIds(0, strandCount, ids.data());
    InvalidateStrandTransformsAndBoundingBox();
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    TAVRIN_LOG_VERBOSE("Loaded Alembic hair: {} strands, {} vertices in {}ms. Widths: {}, UVs: {}, Groups: {}", strandCount,
                       vertices, elapsed.count(), hasWidths ? "yes" : "no", hasUvs ? "yes" : "no", hasGroups ? "yes" : "no");
    return true;
}

// ---- persistence ----

bool HairBase::Save(IChunkOutputStream& stream) const
{
    // Writes the settings, while the arrays are up to the subclass. The version goes first because
    // Load hands the version read so far to each later chunk. The chain stops at the first failed
    // write, which leaves a partly written stream for the caller to discard.
    const int32_t version = 1;
    const int32_t space = static_cast<int32_t>(GetCoordinateSpace());
    return WriteChunk(stream, ChunkVersion, &version, 4) && WriteBool(stream, ChunkUsesStrandTopology, usesStrandTopology_) &&
           WriteBool(stream, ChunkUsesVertexStrandTable, usesVertexStrandTable_) &&
           WriteBool(stream, ChunkUsesPerStrandTransformations, usesPerStrandTransformations_) &&
           WriteBool(stream, ChunkHasSurfaceDependency, hasSurfaceDependency_) &&
           WriteBool(stream, ChunkHasGuideDependency, hasGuideDependency_) &&
           WriteBool(stream, ChunkTangentFromFirstFaceEdge, tangentFromFirstFaceEdge_) &&
           WriteBool(stream, ChunkNoStrandTopology, noStrandTopology_) &&
           WriteChunk(stream, ChunkGlobalStrandPointCount, &globalStrandPointCount_, 4) &&
           WriteBool(stream, ChunkHasStrandRotations, hasStrandRotations_) &&
           WriteChunk(stream, ChunkNormalOffsetChannel, &normalOffsetChannel_, 4) &&
           WriteBool(stream, ChunkNormalOffsetInverted, normalOffsetInverted_) &&
           WriteChunk(stream, ChunkNormalOffsetMultiplier, &normalOffsetMultiplier_, 4) &&
           WriteChunk(stream, ChunkCoordinateSpace, &space, 4);
}

bool HairBase::Load(IChunkInputStream& stream)
{
    // Stays 0 until the version chunk has been read. The settings go straight into this object, so
    // after a failure those read so far remain changed; Hair avoids this by loading into a fresh
    // object.
    int32_t version = 0;
    while (std::shared_ptr<IInputChunk> chunk = OpenNextChunk(stream)) {
        bool ok;
        if (chunk->Id() == ChunkVersion)
            ok = ReadScalar(*chunk, version);
        else
            ok = LoadChunk(*chunk, version);
        // The chunk is let go before the stream is asked for errors and before the next one is
        // opened.
        chunk.reset();
        if (!ok || stream.HasError())
            return false;
    }
    // The loop ends on a null chunk, which alone does not tell the end of the data from a failed
    // open.
    if (stream.HasError())
        return false;
    InvalidateStrandTransformsAndBoundingBox();
    return true;
}

bool HairBase::LoadChunk(IInputChunk& chunk, int32_t)
{
    // Most values go straight into their fields and not through the virtual setters. An unknown id
    // makes the whole load fail, so a subclass has to handle its own ids before passing a chunk on
    // to this method.
    switch (chunk.Id()) {
    case ChunkUsesStrandTopology:
        return ReadBool(chunk, usesStrandTopology_);
    case ChunkUsesVertexStrandTable:
        return ReadBool(chunk, usesVertexStrandTable_);
    case ChunkUsesPerStrandTransformations:
        return ReadBool(chunk, usesPerStrandTransformations_);
    case ChunkHasSurfaceDependency:
        return ReadBool(chunk, hasSurfaceDependency_);
    case ChunkHasGuideDependency:
        return ReadBool(chunk, hasGuideDependency_);
    case ChunkTangentFromFirstFaceEdge:
        return ReadBool(chunk, tangentFromFirstFaceEdge_);
    case ChunkNoStrandTopology:
        return ReadBool(chunk, noStrandTopology_);
    // Holds a plain yes or no, which becomes one channel or none. Save above does not write this
    // chunk.
    case ChunkHasTextureCoordinates: {
        bool has = false;
        if (!ReadBool(chunk, has))
            return false;
        SetTextureCoordinateChannelCount(has ? 1 : 0);
        return true;
    }
    case ChunkGlobalStrandPointCount:
        return ReadScalar(chunk, globalStrandPointCount_);
    case ChunkHasStrandRotations:
        return ReadBool(chunk, hasStrandRotations_);
    case ChunkNormalOffsetChannel:
        return ReadScalar(chunk, normalOffsetChannel_);
    case ChunkNormalOffsetInverted:
        return ReadBool(chunk, normalOffsetInverted_);
    case ChunkNormalOffsetMultiplier:
        return ReadScalar(chunk, normalOffsetMultiplier_);
    case ChunkCoordinateSpace: {
        int32_t space = 0;
        // Checked before the cast, so that no number without a matching enumerator ends up as the
        // coordinate space.
        if (!ReadScalar(chunk, space) || (space != 0 && space != 1))
            return false;
        SetCoordinateSpaceMember(static_cast<CoordinateSpace>(space));
        return true;
    }
    // Accepted without reading its content.
    case ChunkIgnored:
        return true;
    default:
        TAVRIN_LOG_WARNING("Unknown chunk id {}", chunk.Id());
        return false;
    }
}

}  // namespace Tavrin::Plugins::Kavrilon
