#pragma once
// Helpers over any IHair: ids or indices whether or not the hair has ids, a snapshot of the selection
// state, selection of strands by a region or a line on the screen, unique channel names and a few
// per-strand accessors.

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "geometry/native/matrix.h"
#include "hair/hostservices.h"
#include "hair/ihair.h"

namespace Tavrin::Geometry {
class IPolylineMesh;
}

namespace Tavrin::Kavrilon {

using Geometry::Matrix33;
using Geometry::Matrix44;
using Geometry::Vector2;

int32_t GetStrandIdOrIndex(const IHair& hair, int32_t strandIndex);
bool GetStrandIdsOrIndices(const IHair& hair, int32_t first, int32_t count, int32_t* out);
void GetAllStrandIds(const IHair& hair, std::vector<int32_t>& ids);
// -1 when the hair has ids and none of them is this one.
int32_t GetStrandIndexFromId(const IHair& hair, int32_t id);
bool GetStrandIndicesFromIds(const IHair& hair, const int32_t* ids, int32_t count, int32_t* out);
// The identity when the transform cannot be read.
Matrix34 GetStrandToObjectTransform(const IHair& hair, int32_t strandIndex);
// -1 when it cannot be read.
int32_t GetStrandPointCount(const IHair& hair, int32_t strandIndex);
void GetPerStrandTextureCoordinates(const IHair& hair, std::vector<Vector3>& coordinates, int32_t channel);
// The transform's Z axis with per-strand transformations, else the first segment in object space;
// multiplied by rotation, not normalised.
Vector3 GetStrandRootDirection(const IHair& hair, const Matrix33& rotation, int32_t strandIndex);
Vector3 BarycentricInterpolateMapChannel(const Plugins::Kavrilon::TriangleMeshAccessHandle& mesh, int32_t face,
                                         const Vector3& barycentricCoordinate, int32_t mappingChannel);

// Read-only after construction; may be queried from worker threads.
class HairSelectionStatus {
public:
    HairSelectionStatus(const IHair& hair, bool loadHidden, bool loadFrozen);

    // Throws std::out_of_range for an index past the strands.
    int32_t GetStrandId(int32_t strandIndex) const;
    bool IsStrandSelected(int32_t strandIndex) const { return selectedIds_.count(GetStrandId(strandIndex)) != 0; }
    bool IsStrandHidden(int32_t strandIndex) const { return hiddenIds_.count(GetStrandId(strandIndex)) != 0; }
    bool IsStrandFrozen(int32_t strandIndex) const { return frozenIds_.count(GetStrandId(strandIndex)) != 0; }

private:
    std::unordered_set<int32_t> selectedIds_;
    std::unordered_set<int32_t> hiddenIds_;
    std::unordered_set<int32_t> frozenIds_;
    std::vector<int32_t> strandIds_;
};

void LoadSelectedStrandIdSet(const IHair& hair, std::unordered_set<int32_t>& ids);
void LoadHiddenStrandIdSet(const IHair& hair, std::unordered_set<int32_t>& ids);
void LoadFrozenStrandIdSet(const IHair& hair, std::unordered_set<int32_t>& ids);

// (x, y, z, 1) times the matrix (row vector) to pixels. False, with out untouched, for a point at or
// behind the eye (w at most 1e-6), which has no place on the screen.
bool ProjectToScreen(const Vector3& point, const Matrix44& projection, int32_t width, int32_t height, Vector2& out);
// The point through the view's inverse view transform and its projection.
bool ProjectVertexToScreen(const Plugins::IView3d& view, const Vector3& point, Vector2& out);

enum class ScreenSelectionShape : int32_t { Circle = 1, Rectangle = 2 };

// Strand indices of the strands with a tested point inside the region. The hair is converted to
// object space first.
void SelectStrandsByScreenPoints(IHair& hair, const Vector2& centre, int32_t screenWidth, int32_t screenHeight,
                                 const Matrix44& projection, const Matrix34& view, const Matrix34& object,
                                 ScreenSelectionShape shape, float size, float height, bool includeRoot,
                                 bool allPoints, bool cullBackFacing, bool selectedOnly, std::vector<int32_t>& indices);
// Strand indices of the strands that a segment of crosses the screen segment a-b.
void SelectStrandsByScreenSegments(IHair& hair, const Vector2& a, const Vector2& b, int32_t screenWidth,
                                   int32_t screenHeight, const Matrix44& projection, const Matrix34& view,
                                   const Matrix34& object, bool cullBackFacing, bool selectedOnly,
                                   std::vector<int32_t>& indices);

// baseName, or baseName followed by the first counter 1, 2, ... not yet used by a channel of the type.
std::wstring GetUniqueStrandChannelName(const IHair& hair, IHair::StrandDataType type, const wchar_t* baseName);

// A host curve evaluated at a parameter in [0, 1].
class IHostCurve {
public:
    virtual Vector3 Evaluate(float t, bool normalized) const = 0;
    virtual ~IHostCurve() = default;
};

// One polyline of count points per curve, each point through the curve's transform.
void SampleCurveAtTransforms(const std::vector<const IHostCurve*>& curves, const std::vector<Matrix34>& transforms,
                             int32_t count, Geometry::IPolylineMesh& polylines);

}  // namespace Tavrin::Kavrilon
