/*
 * Combs hair strands along a direction field spread over a mesh by point sources called sinks.
 * Each sink is two integers (type, face) and three vectors (position, direction, barycentric
 * coordinate) in the parameter arrays, with length and mirror data in vectors beside them. Apply
 * places the sinks on the mesh, brings the mirrors up to date, rebuilds the per-vertex field when
 * its caches no longer hold, and then bends the strands. Sink edits clear areMirroredSinksValid_
 * where mirrors depend on the changed value, which leads Apply to rebuild. Stored sink directions
 * are relative to the frame of the sink's face, and have to be turned into object space before
 * they are compared or mirrored.
 */
#include "operators/shaping/surfacecomb.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/definitions/operatordefinitions.h"
#include "geometry/native/pointcloudtree.h"
#include "hair/hairbase.h"
#include "hair/hairbasepointdata.h"
#include "hair/hairhelpers.h"
#include "hair/strandgrouppattern.h"
#include "nativetools/assert.h"
#include "nativetools/log.h"
#include "nativetools/parallel.h"
#include "nativetools/random.h"
#include "nativetools/stringtools.h"
#include "operators/operatorguard.h"
#include "operators/shaping/signeddistance.h"

namespace Tavrin::Plugins::Kavrilon {

using Geometry::Matrix33;
using Geometry::Vector2;
using Tavrin::Kavrilon::MeshSurfacePosition;

namespace {


// Keeps the 3x3 part alone, so that directions are turned without being shifted by the
// translation.
Matrix33 Linear(const Matrix34& m) { return Matrix33(m); }

// Inverts by cofactors over the determinant. A matrix with no inverse gives zero, so a direction
// sent through it becomes the zero vector instead of infinities.
Matrix33 InverseOrZero(const Matrix33& m)
{
    const float det = m(0, 0) * (m(1, 1) * m(2, 2) - m(1, 2) * m(2, 1)) - m(0, 1) * (m(1, 0) * m(2, 2) - m(1, 2) * m(2, 0)) +
                      m(0, 2) * (m(1, 0) * m(2, 1) - m(1, 1) * m(2, 0));
    if (det == 0.0f)
        return Matrix33::Zero();
    Matrix33 r;
    r(0, 0) = (m(1, 1) * m(2, 2) - m(1, 2) * m(2, 1)) / det;
    r(0, 1) = (m(0, 2) * m(2, 1) - m(0, 1) * m(2, 2)) / det;
    r(0, 2) = (m(0, 1) * m(1, 2) - m(0, 2) * m(1, 1)) / det;
    r(1, 0) = (m(1, 2) * m(2, 0) - m(1, 0) * m(2, 2)) / det;
    r(1, 1) = (m(0, 0) * m(2, 2) - m(0, 2) * m(2, 0)) / det;
    r(1, 2) = (m(0, 2) * m(1, 0) - m(0, 0) * m(1, 2)) / det;
    r(2, 0) = (m(1, 0) * m(2, 1) - m(1, 1) * m(2, 0)) / det;
    r(2, 1) = (m(0, 1) * m(2, 0) - m(0, 0) * m(2, 1)) / det;
    r(2, 2) = (m(0, 0) * m(1, 1) - m(0, 1) * m(1, 0)) / det;
    return r;
}

}  // namespace

// Turns types 1 to 3 into component indices 0 to 2. The -1 for other types is no usable index, so
// ValidateMirroredSinks filters its sinks with IsValidMirroredSink before it gets here.
int32_t GetMirrorAxisIndex(int32_t mirrorType)
{
    if (mirrorType >= 1 && mirrorType <= 3)
        return mirrorType - 1;
    ReportAssertFailure(AssertManagerInstance(), TAVRIN_SOURCE_LOCATION, "", "");
    return -1;
}

// Gives the azimuth from 0 up to but not including a full turn, and the polar angle from +Z
// between 0 and pi. A zero vector has azimuth 0 but no defined polar angle, so a caller that needs
// the latter must test the length first, as CombStrands does.
Vector2 GetSphericalAngles(const Vector3& v)
{
    float azimuth = std::atan2(v.y(), v.x());
    if (azimuth < 0.0f)
        azimuth += 2.0f * std::numbers::pi_v<float>;
    // Adding a full turn to a tiny negative angle such as -1e-9 rounds to exactly a full turn in
    // float, which is folded back to 0 to keep the range half open.
    if (azimuth >= 2.0f * std::numbers::pi_v<float>)
        azimuth = 0.0f;
    const float length = v.Length();
    // Rounding can push the quotient just past 1, where the arccosine would be NaN.
    const float polar = std::acos(std::clamp(v.z() / length, -1.0f, 1.0f));
    if (std::fabs(azimuth) > 9999999.0f)
        return Vector2(0.0f, 1e-5f);
    return Vector2(azimuth, polar);
}

// The inverse of GetSphericalAngles for unit vectors: azimuth 0 with polar angle pi / 2 gives +X,
// and polar angle 0 gives +Z whatever the azimuth.
Vector3 SphericalToDirection(float azimuth, float polarAngle)
{
    return Vector3(std::cos(azimuth) * std::sin(polarAngle), std::sin(azimuth) * std::sin(polarAngle), std::cos(polarAngle));
}

const Core::OperatorDefinition& SurfaceComber::GetOperatorDefinition() { return GetSurfaceCombOperatorDefinition(); }

SurfaceComber::SurfaceComber() : Core::ParameterContainer(GetOperatorDefinition()) {}
SurfaceComber::~SurfaceComber() = default;

void SurfaceComber::OnValueChanged(int32_t index)
{
    // When sink integers arrive and there is no mirror data yet, each sink starts as an ordinary
    // one, with type 0 and source -1. Mirror data already present is left alone.
    if (index == IntegerSinkData && sinkMirrorTypes_.empty() && GetSinkCount() > 0) {
        sinkMirrorTypes_.assign(static_cast<size_t>(GetSinkCount()), 0);
        sinkMirrorSourceIndices_.assign(static_cast<size_t>(GetSinkCount()), -1);
    }
}

// ---- sink queries ----

int32_t SurfaceComber::GetSinkCount() const { return static_cast<int32_t>(values[IntegerSinkData].intValues.size() / 2); }

namespace {

// The index is 64 bits wide so that callers can multiply a sink number by its stride without
// overflowing before the range check sees it.
template <class T>
const T& At(const std::vector<T>& v, int64_t index)
{
    TAVRIN_CHECK_RANGE(0 <= index && index < static_cast<int64_t>(v.size()));
    return v[static_cast<size_t>(index)];
}

template <class T>
T& At(std::vector<T>& v, int64_t index)
{
    TAVRIN_CHECK_RANGE(0 <= index && index < static_cast<int64_t>(v.size()));
    return v[static_cast<size_t>(index)];
}

}  // namespace

// Integers have a stride of 2 and vectors a stride of 3. Sink 4 has its type at 8 and face at 9,
// and its position, direction and barycentric coordinate at 12, 13 and 14.
int32_t SurfaceComber::GetSinkType(int32_t i) const { return At(values[IntegerSinkData].intValues, 2 * int64_t(i)); }
Vector3 SurfaceComber::GetSinkPosition(int32_t i) const { return At(values[Vector3SinkData].vector3Values, 3 * int64_t(i)); }
Vector3 SurfaceComber::GetSinkDirection(int32_t i) const { return At(values[Vector3SinkData].vector3Values, 3 * int64_t(i) + 1); }

void SurfaceComber::GetSinkSurfacePosition(int32_t i, int32_t& face, Vector3& barycentricCoordinate) const
{
    face = At(values[IntegerSinkData].intValues, 2 * int64_t(i) + 1);
    barycentricCoordinate = At(values[Vector3SinkData].vector3Values, 3 * int64_t(i) + 2);
}

float SurfaceComber::GetSinkLength(int32_t i) const
{
    // The length vector is made on the first SetSinkLength or AddSink. Until then each sink has
    // the neutral factor 1.
    if (sinkLengths_.empty())
        return 1.0f;
    TAVRIN_CHECK_RANGE(i >= 0 && i < GetSinkCount());
    return At(sinkLengths_, i);
}

bool SurfaceComber::IsMirroredSink(int32_t index) const
{
    // An empty mirror vector means that no sink is mirrored. Otherwise the index has to be in
    // range.
    return !sinkMirrorTypes_.empty() && At(sinkMirrorTypes_, index) != 0;
}

int32_t SurfaceComber::GetSinkMirrorType(int32_t index) const
{
    // The caller must know that the sink is a mirror. This check also covers the unchecked access
    // below, because IsMirroredSink has tested the index and is false for an empty vector.
    TAVRIN_CHECK_LOGIC(IsMirroredSink( index ));
    return sinkMirrorTypes_[static_cast<size_t>(index)];
}

int32_t SurfaceComber::GetMirroredSinkSourceIndex(int32_t index) const
{
    TAVRIN_CHECK_LOGIC(IsMirroredSink( index ));
    return At(sinkMirrorSourceIndices_, index);
}

int32_t SurfaceComber::GetMirroredSinkIndex(int32_t sourceIndex) const
{
    // Searches in sink order and returns the first mirror of the source, even if several exist, or
    // -1 if there is none.
    for (size_t i = 0; i < sinkMirrorTypes_.size() && i < sinkMirrorSourceIndices_.size(); ++i)
        if (sinkMirrorTypes_[i] != 0 && sinkMirrorSourceIndices_[i] == sourceIndex)
            return static_cast<int32_t>(i);
    return -1;
}

bool SurfaceComber::IsValidSinkFace(int32_t face) const
{
    // The frames are sized to the face count by UpdateSinkSurfaceTransforms. Before its first run
    // no face counts as valid, and directions transform to zero.
    return face >= 0 && static_cast<size_t>(face) < sinkSurfaceTransforms_.size();
}

bool SurfaceComber::IsValidMirroredSink(int32_t index) const
{
    if (!IsMirroredSink(index) || static_cast<size_t>(index) >= sinkMirrorSourceIndices_.size())
        return false;
    const int32_t type = sinkMirrorTypes_[static_cast<size_t>(index)];
    const int32_t source = sinkMirrorSourceIndices_[static_cast<size_t>(index)];
    // A source must be an ordinary sink other than the mirror itself. This rules out chains, so
    // ValidateMirroredSinks can work out mirrors in any order from finished sources.
    return type >= 1 && type <= 3 && source >= 0 && source < GetSinkCount() && source != index && !IsMirroredSink(source);
}

Vector3 SurfaceComber::TransformDirectionOnFace(const Vector3& direction, int32_t face, bool toSurface) const
{
    if (!IsValidSinkFace(face))
        return Vector3(0.0f);
    Matrix33 r = Linear(sinkSurfaceTransforms_[static_cast<size_t>(face)]);
    // The stored frame leads from face space to object space, so going to the surface needs its
    // inverse.
    if (toSurface)
        r = InverseOrZero(r);
    return r * direction;
}

Vector3 SurfaceComber::TransformSinkDirection(int32_t index, bool toSurface) const
{
    int32_t face = 0;
    Vector3 coordinate;
    GetSinkSurfacePosition(index, face, coordinate);
    return TransformDirectionOnFace(GetSinkDirection(index), face, toSurface);
}

// ---- sink edits ----

void SurfaceComber::SetSinkType(int32_t index, int32_t type)
{
    // A mirror takes its type from its source, so only ordinary sinks may be set here. The loop
    // below passes the new type on to the mirrors.
    TAVRIN_CHECK_LOGIC(!IsMirroredSink( index ));
    At(values[IntegerSinkData].intValues, 2 * int64_t(index)) = type;
    bool copied = false;
    for (int32_t i = 0; i < GetSinkCount(); ++i)
        if (IsMirroredSink(i) && static_cast<size_t>(i) < sinkMirrorSourceIndices_.size() &&
            sinkMirrorSourceIndices_[static_cast<size_t>(i)] == index) {
            values[IntegerSinkData].intValues[2 * static_cast<size_t>(i)] = type;
            copied = true;
        }
    // Only a change that reached a mirror clears the flag.
    if (copied)
        areMirroredSinksValid_ = false;
}

void SurfaceComber::SetSinkPosition(int32_t index, const Vector3& position)
{
    // Sets the position alone. For a sink on a valid face, UpdateSinkSurfaceTransforms later
    // overwrites it from the face and barycentric coordinate, so a free position lasts only if
    // ProjectSinksToMesh turns it into a surface position first.
    At(values[Vector3SinkData].vector3Values, 3 * int64_t(index)) = position;
}

void SurfaceComber::SetSinkSurfacePosition(int32_t index, int32_t face, const Vector3& barycentricCoordinate)
{
    At(values[IntegerSinkData].intValues, 2 * int64_t(index) + 1) = face;
    At(values[Vector3SinkData].vector3Values, 3 * int64_t(index) + 2) = barycentricCoordinate;
}

void SurfaceComber::SetSinkDirection(int32_t index, const Vector3& direction)
{
    At(values[Vector3SinkData].vector3Values, 3 * int64_t(index) + 1) = direction;
    // Mirrors copy the flipped direction of their source. ValidateMirroredSinks uses this setter
    // too, and therefore sets the flag again only at its end.
    areMirroredSinksValid_ = false;
}

void SurfaceComber::SetSinkLength(int32_t index, float length)
{
    // The first edited length gives all the other sinks an explicit 1, which is what GetSinkLength
    // reported for them before.
    if (sinkLengths_.empty())
        sinkLengths_.assign(static_cast<size_t>(GetSinkCount()), 1.0f);
    TAVRIN_CHECK_ARGUMENT(index >= 0 && index < int( sinkLengths_.size() ), "index < int( sinkLengths_.size() )");
    sinkLengths_[static_cast<size_t>(index)] = length;
    areMirroredSinksValid_ = false;
}

void SurfaceComber::SetSinkMirrorType(int32_t index, int32_t value)
{
    // Type 0 is not accepted, so this can change the axis of a mirror but cannot turn it back into
    // an ordinary sink.
    TAVRIN_CHECK_LOGIC(value == int32_t(SinkMirrorType::X) || value == int32_t(SinkMirrorType::Y) || value == int32_t(SinkMirrorType::Z),
                       "value == SinkMirrorType::X || value == SinkMirrorType::Y || value == SinkMirrorType::Z");
    TAVRIN_CHECK_LOGIC(IsMirroredSink( index ));
    sinkMirrorTypes_[static_cast<size_t>(index)] = value;
}

void SurfaceComber::SetSinkMirrorData(const std::vector<int32_t>& types, const std::vector<int32_t>& sourceIndices)
{
    sinkMirrorTypes_ = types;
    sinkMirrorSourceIndices_ = sourceIndices;
    // Brings both vectors to one length. Types without a stored source get -1 and fail the check
    // below unless their type is 0.
    sinkMirrorSourceIndices_.resize(sinkMirrorTypes_.size(), -1);
    // Stored data is checked like an edit: a mirror needs an axis and an unmirrored sink to copy.
    const int32_t count = static_cast<int32_t>(sinkMirrorTypes_.size());
    for (int32_t i = 0; i < count; ++i) {
        const int32_t type = sinkMirrorTypes_[static_cast<size_t>(i)];
        if (type == 0) {
            sinkMirrorSourceIndices_[static_cast<size_t>(i)] = -1;
            continue;
        }
        const int32_t source = sinkMirrorSourceIndices_[static_cast<size_t>(i)];
        // The source's type is read from the argument, not from the member that this loop edits.
        // If sink 1 is a rejected mirror and sink 2 names it as source, sink 2 is rejected as
        // well, whichever is visited first.
        const bool valid = type >= 1 && type <= 3 && source >= 0 && source < GetSinkCount() && source < count &&
                           source != i && types[static_cast<size_t>(source)] == 0;
        // A rejected mirror stays in the list as an ordinary sink, so the numbers of the other
        // sinks do not shift.
        if (!TAVRIN_CHECK(valid, "mirrored sink {}: type {}, source {}", i, type, source)) {
            sinkMirrorTypes_[static_cast<size_t>(i)] = 0;
            sinkMirrorSourceIndices_[static_cast<size_t>(i)] = -1;
        }
    }
}

int32_t SurfaceComber::AddSink()
{
    // The vectors grow before the integers because GetSinkCount is derived from the integers. When
    // the count goes up, the new sink's vectors already exist. The new sink has type 0, face 0 and
    // zero vectors.
    std::vector<Vector3> vectors = values[Vector3SinkData].vector3Values;
    vectors.insert(vectors.end(), 3, Vector3(0.0f));
    SetValue(Vector3SinkData, Span<const Vector3>(vectors.data(), static_cast<int32_t>(vectors.size())));
    std::vector<int32_t> integers = values[IntegerSinkData].intValues;
    integers.insert(integers.end(), 2, 0);
    SetValue(IntegerSinkData, Span<const int32_t>(integers.data(), static_cast<int32_t>(integers.size())));
    const int32_t count = GetSinkCount();
    sinkLengths_.resize(static_cast<size_t>(count), 1.0f);
    // OnValueChanged may already have sized the mirror vectors to the new count. Appending again
    // would then leave them one entry too long.
    if (sinkMirrorTypes_.size() != static_cast<size_t>(count)) {
        sinkMirrorTypes_.push_back(0);
        sinkMirrorSourceIndices_.push_back(-1);
    }
    return count - 1;
}

int32_t SurfaceComber::AddMirroredSink(int32_t mirrorType, int32_t sourceIndex)
{
    TAVRIN_CHECK_LOGIC(!IsMirroredSink( sourceIndex ));
    TAVRIN_CHECK_LOGIC(mirrorType >= 1 && mirrorType <= 3,
                       "value == SinkMirrorType::X || value == SinkMirrorType::Y || value == SinkMirrorType::Z");
    // Reading the type first puts sourceIndex through the range check before a sink is appended.
    const int32_t type = GetSinkType(sourceIndex);
    const int32_t index = AddSink();
    // Written straight into the array, because SetSinkType accepts only ordinary sinks.
    values[IntegerSinkData].intValues[2 * static_cast<size_t>(index)] = type;
    sinkMirrorTypes_.resize(static_cast<size_t>(GetSinkCount()), 0);
    sinkMirrorSourceIndices_.resize(static_cast<size_t>(GetSinkCount()), -1);
    sinkMirrorTypes_[static_cast<size_t>(index)] = mirrorType;
    sinkMirrorSourceIndices_[static_cast<size_t>(index)] = sourceIndex;
    return index;
}

void SurfaceComber::DeleteSink(int32_t sinkIndex)
{
    // An index past the end is reported, while a negative one is ignored quietly. Both leave the
    // sinks unchanged.
    if (!TAVRIN_CHECK(sinkIndex < GetSinkCount()) || sinkIndex < 0)
        return;
    std::vector<Vector3> vectors = values[Vector3SinkData].vector3Values;
    vectors.erase(vectors.begin() + 3 * static_cast<std::ptrdiff_t>(sinkIndex),
                  vectors.begin() + 3 * static_cast<std::ptrdiff_t>(sinkIndex) + 3);
    SetValue(Vector3SinkData, Span<const Vector3>(vectors.data(), static_cast<int32_t>(vectors.size())));
    std::vector<int32_t> integers = values[IntegerSinkData].intValues;
    integers.erase(integers.begin() + 2 * static_cast<std::ptrdiff_t>(sinkIndex),
                   integers.begin() + 2 * static_cast<std::ptrdiff_t>(sinkIndex) + 2);
    SetValue(IntegerSinkData, Span<const int32_t>(integers.data(), static_cast<int32_t>(integers.size())));
    // The side vectors can be empty or shorter than the sink list, so each is tested by itself
    // before its entry is erased.
    if (static_cast<size_t>(sinkIndex) < sinkLengths_.size())
        sinkLengths_.erase(sinkLengths_.begin() + sinkIndex);
    if (static_cast<size_t>(sinkIndex) < sinkMirrorTypes_.size())
        sinkMirrorTypes_.erase(sinkMirrorTypes_.begin() + sinkIndex);
    if (static_cast<size_t>(sinkIndex) < sinkMirrorSourceIndices_.size())
        sinkMirrorSourceIndices_.erase(sinkMirrorSourceIndices_.begin() + sinkIndex);
    for (int32_t i = GetSinkCount() - 1; i >= 0; --i) {
        if (static_cast<size_t>(i) >= sinkMirrorSourceIndices_.size() || !IsMirroredSink(i))
            continue;
        const int32_t source = sinkMirrorSourceIndices_[static_cast<size_t>(i)];
        // A mirror of the deleted sink has nothing left to copy and goes as well. Other mirrors
        // follow the renumbering: after sink 2 is deleted, a mirror of sink 5 names 4.
        if (source == sinkIndex)
            DeleteSink(i);
        else if (source > sinkIndex)
            sinkMirrorSourceIndices_[static_cast<size_t>(i)] = source - 1;
    }
}

// ---- attachment ----

void SurfaceComber::UpdateSinkSurfaceTransforms(int32_t mask)
{
    // Bit 1 of the mask selects ordinary sinks and bit 2 mirrored ones, so 3 refreshes both.
    // Without a usable mesh the old frames and positions stay.
    if (!IsBeingEdited(distributionMesh_))
        return;
    const int32_t faceCount = distributionMesh_->GetFaceCount();
    sinkSurfaceTransforms_.resize(static_cast<size_t>(std::max(faceCount, 0)), Matrix34::Identity());
    for (int32_t i = 0; i < GetSinkCount(); ++i) {
        const int32_t bit = IsMirroredSink(i) ? 2 : 1;
        if ((mask & bit) == 0)
            continue;
        int32_t face = 0;
        Vector3 coordinate;
        GetSinkSurfacePosition(i, face, coordinate);
        // A sink that names no face of this mesh keeps its position and adds no frame.
        if (face < 0 || face >= faceCount)
            continue;
        const Matrix34 frame = GetSurfaceTransform(distributionMesh_, face, coordinate);
        // Frames are stored by face, not by sink, so when two sinks share a face the frame of the
        // later one remains.
        sinkSurfaceTransforms_[static_cast<size_t>(face)] = frame;
        SetSinkPosition(i, frame.GetTranslation());
    }
}

void SurfaceComber::ValidateMirroredSinks()
{
    // Returns at once while the flag holds. Without a mesh it logs an error and leaves the flag
    // cleared, so a later call tries again.
    if (areMirroredSinksValid_)
        return;
    if (!IsBeingEdited(distributionMesh_)) {
        TAVRIN_LOG_ERROR("Cannot update mirrored sinks, there is no distribution mesh");
        return;
    }
    // Mirrors that name no axis or no unmirrored source are left out.
    std::vector<int32_t> mirrored;
    for (int32_t i = 0; i < GetSinkCount(); ++i)
        if (IsValidMirroredSink(i))
            mirrored.push_back(i);
    if (!mirrored.empty()) {
        // The query tree is built once for all mirrors, and not at all when there are none.
        const TriangleMeshQuery query(distributionMesh_, Matrix34::Identity());
        for (int32_t i : mirrored) {
            const int32_t source = sinkMirrorSourceIndices_[static_cast<size_t>(i)];
            const int32_t axis = GetMirrorAxisIndex(sinkMirrorTypes_[static_cast<size_t>(i)]);
            Vector3 p = GetSinkPosition(source);
            // Reflects the position through the plane where this coordinate is 0: for the X axis,
            // (2, 1, 0) becomes (-2, 1, 0). The mesh need not be symmetric, so the result is then
            // moved to the closest surface point.
            p[axis] = -p[axis];
            ClosestPoint closest;
            if (query.FindClosestPoint(Vector3d(p.x(), p.y(), p.z()), closest))
                SetSinkSurfacePosition(i, closest.face,
                                       Vector3(static_cast<float>(closest.barycentricCoordinate.x()),
                                               static_cast<float>(closest.barycentricCoordinate.y()),
                                               static_cast<float>(closest.barycentricCoordinate.z())));
        }
        // Has to run between the two loops. The mirrors have just received new faces, and their
        // directions can be stored only once those faces have frames.
        UpdateSinkSurfaceTransforms(2);
        for (int32_t i : mirrored) {
            const int32_t source = sinkMirrorSourceIndices_[static_cast<size_t>(i)];
            const int32_t axis = GetMirrorAxisIndex(sinkMirrorTypes_[static_cast<size_t>(i)]);
            // Directions of different faces are not comparable in face space, so the source
            // direction is flipped in object space.
            Vector3 direction = TransformSinkDirection(source, false);
            direction[axis] = -direction[axis];
            // TransformSinkDirection reads the stored direction. The object-space value is
            // therefore stored first, then read back and replaced by its face-space form.
            SetSinkDirection(i, direction);
            SetSinkDirection(i, TransformSinkDirection(i, true));
            SetSinkLength(i, GetSinkLength(source));
        }
    }
    // This comes last because SetSinkDirection and SetSinkLength clear the flag on each call
    // above.
    areMirroredSinksValid_ = true;
}

void SurfaceComber::ProjectSinksToMesh()
{
    if (!TAVRIN_CHECK(IsBeingEdited(distributionMesh_)))
        return;
    // Expects sink directions in object space and leaves them in face space. A second run without
    // ConvertSinkDirectionsToObjectSpace in between would convert them twice.
    const TriangleMeshQuery query(distributionMesh_, Matrix34::Identity());
    for (int32_t i = 0; i < GetSinkCount(); ++i) {
        const Vector3 p = GetSinkPosition(i);
        ClosestPoint closest;
        if (query.FindClosestPoint(Vector3d(p.x(), p.y(), p.z()), closest))
            SetSinkSurfacePosition(i, closest.face,
                                   Vector3(static_cast<float>(closest.barycentricCoordinate.x()),
                                           static_cast<float>(closest.barycentricCoordinate.y()),
                                           static_cast<float>(closest.barycentricCoordinate.z())));
    }
    // Refreshes ordinary sinks only, since ValidateMirroredSinks below works out the frames of
    // valid mirrors itself. Their directions converted in the next loop are overwritten there too.
    UpdateSinkSurfaceTransforms(1);
    for (int32_t i = 0; i < GetSinkCount(); ++i)
        SetSinkDirection(i, TransformSinkDirection(i, true));
    areMirroredSinksValid_ = false;
    // The sinks have moved, so a field restored from a file no longer matches them and must not
    // take the shortcut in Apply.
    loadedFromFile_ = false;
    ValidateMirroredSinks();
    ClearPerVertexDirections();
}

void SurfaceComber::ConvertSinkDirectionsToObjectSpace()
{
    // Mask 3 refreshes mirrored sinks as well, because the loop converts each sink through the
    // frame of its face. This undoes the direction step of ProjectSinksToMesh.
    UpdateSinkSurfaceTransforms(3);
    for (int32_t i = 0; i < GetSinkCount(); ++i)
        SetSinkDirection(i, TransformSinkDirection(i, false));
}

// ---- the direction field ----

Vector3 SurfaceComber::GetSourceDirection(const Source& source, const Vector3& p) const
{
    // Attract points at the source and the default case away from it, both as long as the
    // distance. Directional is scaled by the same distance, so that with a unit direction no type
    // outweighs another in a blend: at distance 2 each has length 2.
    switch (source.type) {
        case Attract:
            return source.position - p;
        case Directional:
            return source.direction * Geometry::Distance(source.position, p);
        default:
            return p - source.position;
    }
}

std::vector<Vector3> SurfaceComber::GetFieldSourcePositions() const
{
    // Skips the same mirrors in the same order as BuildDirectionField, and falls back to the
    // origin in the same way. A nearest-source index thus refers to the same source whichever of
    // the two lists it was made from.
    std::vector<Vector3> positions;
    for (int32_t i = 0; i < GetSinkCount(); ++i)
        if (!IsMirroredSink(i) || IsValidMirroredSink(i))
            positions.push_back(GetSinkPosition(i));
    if (positions.empty())
        positions.push_back(Vector3(0.0f));
    return positions;
}

void SurfaceComber::FindClosestSinks(const std::vector<Vector3>& positions)
{
    // Fills two slots per vertex: 2v for the nearest source and 2v + 1 for the second. The strand
    // pass reads both, so the lookup is made even when the field itself comes from a file.
    const int32_t vertexCount = distributionMesh_->GetVertexCount();
    const TriangleMeshAccessHandle& mesh = distributionMesh_;
    perVertexClosestSinkIndices_.assign(2 * static_cast<size_t>(std::max(vertexCount, 0)), 0);
    perVertexClosestSinkDistances_.assign(2 * static_cast<size_t>(std::max(vertexCount, 0)), 0.0f);
    // The adaptor holds a pointer to the positions, so the vector has to outlive the tree.
    const Geometry::PointCloudAdaptor cloud{&positions};
    Geometry::PointCloudTree tree(3, cloud, nanoflann::KDTreeSingleIndexAdaptorParams(10));
    tree.buildIndex();
    const size_t k = std::min<size_t>(positions.size(), 2);
    for (int32_t v = 0; v < vertexCount; ++v) {
        const Vector3 p = mesh->GetVertex(v);
        uint32_t indices[2] = {0, 0};
        float distances[2] = {0.0f, 0.0f};
        tree.knnSearch(p.data(), k, indices, distances);
        perVertexClosestSinkIndices_[2 * static_cast<size_t>(v)] = static_cast<int32_t>(indices[0]);
        perVertexClosestSinkDistances_[2 * static_cast<size_t>(v)] = distances[0];
        // With a single source the second slot repeats the first at distance 0. Either weight then
        // leads to the same sink.
        perVertexClosestSinkIndices_[2 * static_cast<size_t>(v) + 1] = static_cast<int32_t>(k >= 2 ? indices[1] : indices[0]);
        perVertexClosestSinkDistances_[2 * static_cast<size_t>(v) + 1] = k >= 2 ? distances[1] : 0.0f;
    }
}

void SurfaceComber::BuildDirectionField()
{
    const TriangleMeshAccessHandle& mesh = distributionMesh_;
    const int32_t vertexCount = mesh->GetVertexCount(), faceCount = mesh->GetFaceCount();
    std::vector<Source> sources;
    for (int32_t i = 0; i < GetSinkCount(); ++i) {
        // A mirror that could not be placed has no place in the field.
        if (IsMirroredSink(i) && !IsValidMirroredSink(i))
            continue;
        const int32_t type = GetSinkType(i);
        // A directional sink keeps its direction in face space, while the field is summed in
        // object space. The other types use only the position.
        sources.push_back({GetSinkPosition(i), type, type == Directional ? TransformSinkDirection(i, false) : Vector3(0.0f)});
    }
    // With no usable sink the field runs away from the origin, so the lookups below still find a
    // source.
    if (sources.empty())
        sources.push_back({Vector3(0.0f), Repel, Vector3(0.0f)});
    std::vector<Vector3> positions;
    for (const Source& source : sources)
        positions.push_back(source.position);

    // Must precede the loop over the faces, which takes its source numbers and blend distances
    // from this lookup.
    FindClosestSinks(positions);
    if (!TAVRIN_CHECK(static_cast<size_t>(vertexCount) == perVertexClosestSinkIndices_.size() / 2, "meshVertexCount == perVertexClosestSinkIndices_.size() / 2"))
        return;

    perVertexSinkDirections_.assign(static_cast<size_t>(std::max(vertexCount, 0)), Vector3(0.0f));
    perVertexFaceIndices_.assign(static_cast<size_t>(std::max(vertexCount, 0)), 0);
    for (int32_t f = 0; f < faceCount; ++f) {
        const Matrix34 frame = GetSurfaceTransform(mesh, f, Vector3(1.0f / 3.0f, 1.0f / 3.0f, 1.0f / 3.0f));
        // Directions are stored relative to the frame at the face's centroid. CombStrands rebuilds
        // the frame at the same centroid to turn them back, so both places must use equal
        // barycentric weights.
        const Matrix33 inverse = Linear(Geometry::Inverse(frame));
        for (int32_t corner = 0; corner < 3; ++corner) {
            const int32_t v = mesh->GetFaceVertexIndex(f, corner);
            if (v < 0 || v >= vertexCount)
                continue;
            const Vector3 p = mesh->GetVertex(v);
            const size_t a = static_cast<size_t>(perVertexClosestSinkIndices_[2 * static_cast<size_t>(v)]);
            Vector3 d;
            if (sources.size() == 1) {
                d = GetSourceDirection(sources[a], p);
            } else {
                const size_t b = static_cast<size_t>(perVertexClosestSinkIndices_[2 * static_cast<size_t>(v) + 1]);
                const float da = perVertexClosestSinkDistances_[2 * static_cast<size_t>(v)];
                const float db = perVertexClosestSinkDistances_[2 * static_cast<size_t>(v) + 1];
                // Both sources on the vertex: the nearest one alone.
                const float w = da + db > 0.0f ? da / (da + db) : 0.0f;
                d = GetSourceDirection(sources[a], p) * (1.0f - w) + GetSourceDirection(sources[b], p) * w;
            }
            // A vertex shared by several faces is written once for each, and the last face stays.
            // Direction and face index have to change together, since the direction can be read
            // only in that face's frame.
            perVertexSinkDirections_[static_cast<size_t>(v)] = inverse * d;
            perVertexFaceIndices_[static_cast<size_t>(v)] = f;
        }
    }
}

// ---- the strand pass ----

float SurfaceComber::GetOrientationAzimuth(const Vector3& orientation, int32_t face, const Vector3& u, const Matrix33& r) const
{
    int32_t orientationType = 1;
    GetValue(SinkOrientationType, orientationType);
    // Brings the given vector into strand space, where u already is. For orientation type 1 the
    // strand's own root-to-tip direction is added, so the result lies between the two.
    Vector3 v = r * orientation;
    if (orientationType == 1)
        v = Geometry::Normalized(v + u);
    const Vector3 n = r * distributionMesh_->GetFaceNormal(face);
    // For a unit normal n this double cross product is v - n * dot(n, v), the part of v that lies
    // in the surface. The azimuth is thus not affected by how far v leans out of it.
    const Vector3 t = Geometry::Cross(n, Geometry::Cross(v, n));
    return GetSphericalAngles(t).x();
}

bool SurfaceComber::CombStrands()
{
    IHair& hair = *hair_;
    const auto* base = dynamic_cast<const HairBase*>(&hair);
    const int32_t strandCount = std::max(hair.GetStrandCount(), 0);
    // Root coordinates matter only to a map.
    std::vector<Vector3> rootCoordinates;
    if (strandCount > 0 && (slopeMap_.HasMap() || chaosMap_.HasMap() || orientationMap_.HasMap())) {
        rootCoordinates.assign(static_cast<size_t>(strandCount), Vector3(0.0f));
        // Without a HairBase the coordinates stay at zero, and the maps are sampled there for each
        // strand.
        if (base != nullptr)
            GetStrandTextureCoordinates(*base, rootCoordinates.data(), 0, 0, -1);
        slopeMap_.SetSamplePoints(rootCoordinates);
        chaosMap_.SetSamplePoints(rootCoordinates);
        orientationMap_.SetSamplePoints(rootCoordinates);
    }
    const wchar_t* pattern = nullptr;
    GetValue(StrandGroupPattern, pattern);
    // The string is a local because the tester is given a pointer into it. A null pattern is
    // passed on as an empty string.
    const std::string narrowPattern = pattern != nullptr ? ToNarrowString(pattern) : std::string();
    Tavrin::Kavrilon::StrandGroupApplicationTester tester;
    tester.SetHair(hair);
    tester.SetAllowedGroupSet(narrowPattern.c_str());

    int32_t seed = 1, orientationType = 1;
    float chaos = 0.0f, minimumBend = 0.0f, maximumBend = 0.0f;
    bool useVectorOrientation = false, applyToShape = true, applyToDirection = true, affectWholeStrand = false;
    GetValue(RandomSeed, seed);
    GetValue(Chaos, chaos);
    GetValue(MinimumBendValue, minimumBend);
    GetValue(MaximumBendValue, maximumBend);
    GetValue(UseVectorOrientationMap, useVectorOrientation);
    GetValue(ApplyToShape, applyToShape);
    GetValue(ApplyToDirection, applyToDirection);
    GetValue(SinkOrientationType, orientationType);
    GetValue(AffectWholeStrand, affectWholeStrand);
    // Bend values are fractions of half a turn: a minimum of 0 and a maximum of 0.5 give a span of
    // pi / 2.
    const float span = (maximumBend - minimumBend) * std::numbers::pi_v<float>;
    hair.SetCoordinateSpace(IHair::CoordinateSpace::Strand);
    const RandomKey key(3, 14, 0, static_cast<uint32_t>(seed));
    const TriangleMeshAccessHandle& mesh = distributionMesh_;
    const int32_t faceCount = mesh->GetFaceCount();
    const int32_t vertexCount = mesh->GetVertexCount();
    // The per-vertex caches are indexed below without further size checks, so a cache made for
    // another vertex count ends the pass here, before any strand point is changed.
    const bool fieldUsable = perVertexSinkDirections_.size() == static_cast<size_t>(vertexCount) &&
                             perVertexFaceIndices_.size() == static_cast<size_t>(vertexCount) &&
                             perVertexClosestSinkIndices_.size() == 2 * static_cast<size_t>(vertexCount);
    if (!fieldUsable)
        return false;

    std::vector<int32_t> pointCounts(static_cast<size_t>(strandCount), 0);
    if (strandCount > 0)
        hair.GetStrandPointCounts(0, strandCount, pointCounts.data());
    // Running totals give each strand its own range in one shared buffer: counts 3, 0 and 4 give
    // starts 0, 3, 3 and an end of 7. Threads can then write without locks.
    std::vector<size_t> firsts(static_cast<size_t>(strandCount) + 1, 0);
    for (int32_t s = 0; s < strandCount; ++s)
        firsts[static_cast<size_t>(s) + 1] = firsts[static_cast<size_t>(s)] + static_cast<size_t>(std::max(pointCounts[static_cast<size_t>(s)], 0));
    std::vector<Vector3> output(firsts.back());
    // Bytes, not vector<bool>, whose packed bits would make threads write to the same memory for
    // neighbouring strands.
    std::vector<uint8_t> processed(static_cast<size_t>(strandCount), 0);

    // Channels act as multipliers on slope and chaos, so 1 leaves those unchanged when the hair is
    // not a HairBase.
    const auto channelValue = [&](const StrandChannel& channel, int32_t s, int32_t vertex) {
        return base != nullptr ? GetPointData(*base, channel.type, static_cast<int32_t>(channel.index), s, vertex) : 1.0f;
    };
    // A sink's own curve comes first, then the common curve, and without either the factor is 1,
    // meaning full bend along the whole strand.
    const auto sinkSlope = [&](int32_t sink, float t) {
        const auto found = sinkSlopeCurves_.find(sink);
        const IFunction<float, float>* curve = found != sinkSlopeCurves_.end() ? found->second : slopeCurve_;
        return curve != nullptr ? curve->Evaluate(t) : 1.0f;
    };
    const auto sinkLength = [&](int32_t sink) {
        return sink >= 0 && static_cast<size_t>(sink) < sinkLengths_.size() ? sinkLengths_[static_cast<size_t>(sink)] : 1.0f;
    };

    // The guarded part reads the hair and fills only local buffers. If it fails, no strand has
    // been half changed.
    const bool succeeded = RunGuarded("SurfaceComb", [&] {
        ParallelFor(static_cast<uint32_t>(strandCount), [&](uint32_t first, uint32_t last) {
            const int32_t count = static_cast<int32_t>(last - first);
            // Each block has its own generator and moves it to a place chosen by the strand. The
            // random value does not depend on how the strands are divided among threads.
            RandomGenerator generator(key);
            std::vector<MeshSurfacePosition> positions(static_cast<size_t>(count));
            if (!hair.GetSurfaceDependencies(static_cast<int32_t>(first), count, positions.data()))
                return;
            std::vector<Matrix34> transforms(static_cast<size_t>(count), Matrix34::Identity());
            if (!hair.GetStrandToObjectTransforms(static_cast<int32_t>(first), count, transforms.data()))
                std::fill(transforms.begin(), transforms.end(), Matrix34::Identity());
            std::vector<int32_t> ids(static_cast<size_t>(count));
            const bool hasIds = hair.HasStrandIds() && hair.GetStrandIds(static_cast<int32_t>(first), count, ids.data());
            std::vector<Vector3> points;
            for (uint32_t index = first; index < last; ++index) {
                const int32_t s = static_cast<int32_t>(index);
                if (!tester.IsOperatorApplicableToStrand(s))
                    continue;
                const MeshSurfacePosition& position = positions[index - first];
                // Only a root on a face of this mesh has corners to read the field at.
                if (position.faceIndex < 0 || position.faceIndex >= faceCount ||
                    Tavrin::Kavrilon::IsStrandOnStrandDependency(position))
                    continue;
                const int32_t face = position.faceIndex;
                const Vector3& b = position.barycentricCoordinate;
                const int32_t n = pointCounts[index];
                // A strand needs two points: the parameter t below divides by n - 1, and a single
                // point has no segment to turn.
                if (!TAVRIN_CHECK(n >= 2, "strandPointCount >= 2"))
                    continue;
                // The inverse takes object-space directions into the strand's own space, in which
                // the points are read and written.
                const Matrix33 r = Linear(Geometry::Inverse(transforms[index - first]));
                points.resize(static_cast<size_t>(n));
                if (!hair.GetStrandPoints(s, 0, n, points.data(), IHair::CoordinateSpace::Strand))
                    continue;
                const Vector3 u = Geometry::Normalized(points.back() - points.front());
                int32_t corners[3];
                for (int32_t k = 0; k < 3; ++k)
                    corners[k] = mesh->GetFaceVertexIndex(face, k);

                float azimuth = 0.0f;
                if (applyToDirection) {
                    Vector3 d(0.0f);
                    for (int32_t k = 0; k < 3; ++k) {
                        const size_t v = static_cast<size_t>(corners[k]);
                        // Restored caches may name a face this mesh lacks.
                        const int32_t fieldFace = perVertexFaceIndices_[v];
                        if (fieldFace < 0 || fieldFace >= faceCount)
                            continue;
                        const Matrix34 frame = GetSurfaceTransform(mesh, fieldFace, Vector3(1.0f / 3.0f));
                        // Each corner direction may belong to a different face, so it is turned
                        // into object space by its own frame before the three are mixed with the
                        // root's barycentric weights.
                        d += (Linear(frame) * perVertexSinkDirections_[v]) * b[k];
                    }
                    azimuth = GetSphericalAngles(r * d).x();
                } else {
                    // When directions are not applied, the azimuth is that of the strand's own
                    // root-to-tip line flattened into the surface. The strand keeps its heading
                    // and only its bend changes.
                    const Vector3 normal = r * mesh->GetFaceNormal(face);
                    azimuth = GetSphericalAngles(Geometry::Cross(normal, Geometry::Cross(u, normal))).x();
                }
                float c = 0.0f;
                if (chaos > 0.0f) {
                    // An id stays with a strand when its index changes, so with ids the same
                    // strand gets the same random turn.
                    generator.Seek(static_cast<uint32_t>(hasIds ? ids[index - first] : s));
                    // A chaos of 0.5 turns the strand by up to a quarter turn either way, before
                    // the map and channel scale it.
                    c = chaos * generator.NextSignedUnitFloat() * std::numbers::pi_v<float>;
                    if (chaosMap_.HasMap())
                        c *= chaosMap_.GetValue(s, 0.0f, 1.0f);
                    if (chaosChannel_.type != Tavrin::Kavrilon::StrandChannelType_None)
                        c *= channelValue(chaosChannel_, s, 0);
                }
                float e = azimuth + c;
                // A vector replaces the angle outright, chaos included. A number m maps 0 to 1
                // onto -pi to pi, so 0.5 is no turn and 0.75 a quarter turn. Type 0 uses it as the
                // angle with chaos on top, and other types add it to the angle so far.
                const auto orient = [&](const Vector3* vector, float m) {
                    if (vector != nullptr)
                        e = GetOrientationAzimuth(Geometry::Normalized(*vector), face, u, r);
                    else if (orientationType == 0)
                        e = (2.0f * m - 1.0f) * std::numbers::pi_v<float> + c;
                    else
                        e = e + (2.0f * m - 1.0f) * std::numbers::pi_v<float>;
                };
                if (orientationMap_.HasMap()) {
                    if (useVectorOrientation) {
                        const Vector3 colour = orientationMap_.GetColor(s, 0.0f);
                        orient(&colour, 0.0f);
                    } else {
                        orient(nullptr, orientationMap_.GetValue(s, 0.0f, 1.0f));
                    }
                }
                // The channel comes after the map. An additive number builds on the map's result,
                // while a vector or type 0 replaces it.
                if (orientationChannel_.type != Tavrin::Kavrilon::StrandChannelType_None) {
                    if (useVectorOrientation) {
                        Vector3 value(0.0f);
                        if (base != nullptr)
                            GetPointData3(*base, value, orientationChannel_.type, static_cast<int32_t>(orientationChannel_.index), s, 0);
                        orient(&value, 0.0f);
                    } else {
                        orient(nullptr, channelValue(orientationChannel_, s, 0));
                    }
                }

                Vector3* out = output.data() + firsts[index];
                // The root stays where it is. The other points are rebuilt outward from it.
                out[0] = points[0];
                for (int32_t i = 1; i < n; ++i) {
                    // Runs to 1 at the tip: with 5 points the first segment has t = 0.25. It
                    // places the slope curves and maps along the strand.
                    const float t = static_cast<float>(i) / static_cast<float>(n - 1);
                    const Vector3 g = points[static_cast<size_t>(i)] - points[static_cast<size_t>(i) - 1];
                    float length = g.Length();
                    // A segment of no length keeps no direction; it stays of no length.
                    const Vector2 angles = length > 0.0f ? GetSphericalAngles(g) : Vector2(0.0f, 0.0f);
                    // With shape off f stays 0, so the curves and sink lengths have no effect and
                    // the segment keeps its polar angle apart from the minimum bend.
                    float f = 0.0f;
                    if (applyToShape) {
                        float slope = 0.0f, lengthFactor = 0.0f;
                        for (int32_t k = 0; k < 3; ++k) {
                            const size_t v = static_cast<size_t>(corners[k]);
                            const int32_t a = perVertexClosestSinkIndices_[2 * v], bb = perVertexClosestSinkIndices_[2 * v + 1];
                            const float da = perVertexClosestSinkDistances_[2 * v], db = perVertexClosestSinkDistances_[2 * v + 1];
                            // The weighting matches the one in BuildDirectionField, so shape and
                            // direction fade between two sinks alike. It is worked out at each
                            // corner and then mixed by the root's barycentric weights.
                            const float w = da + db == 0.0f ? 0.0f : da / (da + db);
                            TAVRIN_CHECK_LOGIC(w == w,
                                               "closestSinkDistances[0]: {}, closestSinkDistances[1]: {}, closestSinkIndices[0]: {}, closestSinkIndices[1], {}",
                                               da, db, a, bb);
                            slope += b[k] * ((1.0f - w) * sinkSlope(a, t) + w * sinkSlope(bb, t));
                            lengthFactor += b[k] * ((1.0f - w) * sinkLength(a) + w * sinkLength(bb));
                        }
                        f = slope;
                        // Sink lengths scale each segment, so a factor of 2 at all corners doubles
                        // the strand. At the neutral 1 the length is kept.
                        length *= lengthFactor;
                    }
                    if (slopeMap_.HasMap())
                        f *= slopeMap_.GetValue(s, t, 1.0f);
                    if (slopeChannel_.type != Tavrin::Kavrilon::StrandChannelType_None)
                        f *= channelValue(slopeChannel_, s, i);
                    const float pg = angles.y();
                    TAVRIN_CHECK_LOGIC(pg == pg, "segmentSphericalCoordinates.y() == segmentSphericalCoordinates.y()");
                    // f moves the polar angle from its present value towards the span, and the
                    // minimum bend is added on top. With minimum 0.1, maximum 0.5, f = 0.5 and a
                    // present angle of 0 the result is 0.2 pi + 0.1 pi = 0.3 pi. At f = 1 it is
                    // the maximum bend, 0.5 pi.
                    const float p = pg + (span - pg) * f + minimumBend * std::numbers::pi_v<float>;
                    TAVRIN_CHECK_LOGIC(p == p, "longitudeMultiplier: {}", f);
                    float segmentAzimuth = e;
                    // Samples the map again at this segment's place along the strand and uses it
                    // as the angle outright, in place of the one worked out at the root.
                    if (orientationMap_.HasMap() && affectWholeStrand)
                        segmentAzimuth = (2.0f * orientationMap_.GetValue(s, t, 1.0f) - 1.0f) * std::numbers::pi_v<float>;
                    // Each point hangs on the new previous point, so a turn near the root carries
                    // the rest of the strand with it.
                    out[i] = out[i - 1] + SphericalToDirection(segmentAzimuth, p) * length;
                }
                // Set only after all points of the strand are written. Skipped strands keep 0 and
                // are not copied back.
                processed[index] = 1;
            }
        });
        return true;
    });
    // The sample points belong to this pass, so the maps are cleared before the result is tested,
    // after failure as well as success.
    slopeMap_.Clear();
    chaosMap_.Clear();
    orientationMap_.Clear();
    if (!succeeded)
        return false;
    // Points are written back only now, when all blocks have finished reading the hair.
    ParallelFor(static_cast<uint32_t>(strandCount), [&](uint32_t first, uint32_t last) {
        for (uint32_t s = first; s < last; ++s)
            if (processed[s] != 0)
                hair.SetStrandPoints(static_cast<int32_t>(s), 0, pointCounts[s], output.data() + firsts[s],
                                     IHair::CoordinateSpace::Strand);
    });
    hair.InvalidateStrandTransformsAndBoundingBox();
    return true;
}

void SurfaceComber::Apply(bool& isDirectionFieldRebuilt)
{
    if (!IsBeingEdited(distributionMesh_) || hair_ == nullptr || !hair_->HasSurfaceDependency())
        return;
    hair_->ValidateStrandTransformations(true);
    const int32_t vertexCount = distributionMesh_->GetVertexCount();
    const bool fits = perVertexSinkDirections_.size() == static_cast<size_t>(vertexCount) &&
                      perVertexFaceIndices_.size() == static_cast<size_t>(vertexCount);
    if (loadedFromFile_ && fits) {
        // A field read from a file is used as it is, once; only the sink lookup it does not store is
        // made. Later edits rebuild it as usual.
        loadedFromFile_ = false;
        // If the mirrors are current, ValidateMirroredSinks returns at once, so their frames must
        // be refreshed here with mask 3. Otherwise it refreshes them itself, and only the ordinary
        // sinks it copies from are needed first.
        UpdateSinkSurfaceTransforms(areMirroredSinksValid_ ? 3 : 1);
        ValidateMirroredSinks();
        FindClosestSinks(GetFieldSourcePositions());
        isDirectionFieldRebuilt = false;
        CombStrands();
        return;
    }
    // The field is reused only if it fits the vertex count, the nearest-sink lookup exists and no
    // edit has cleared the mirror flag. That flag thus also signals changed sinks where no mirror
    // exists.
    const bool rebuild = !(fits && !perVertexClosestSinkIndices_.empty() && areMirroredSinksValid_);
    isDirectionFieldRebuilt = rebuild;
    if (rebuild) {
        // The order matters: mirrors read the frames of their sources, and the field reads the
        // final positions and directions of both.
        UpdateSinkSurfaceTransforms(areMirroredSinksValid_ ? 3 : 1);
        ValidateMirroredSinks();
        BuildDirectionField();
    }
    // Runs even when the field was kept, because the strands or the bend settings may have changed
    // since.
    CombStrands();
}

}  // namespace Tavrin::Plugins::Kavrilon
