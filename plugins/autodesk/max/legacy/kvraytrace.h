#pragma once
// The hair ray tracer of one hair node for one render: the node's strands as world-space segments
// with radii from their groups' render settings (or the owner's width settings), in the lazily
// split segment tree, and the two queries of the accurate ray-trace effect and the ray-traced
// hair shadow: the hits along a camera ray, and the hair's transparency between two points.

#include <memory>
#include <vector>

#include "platform/max/values/matrix3.h"
#include "plugins/autodesk/max/kavrcore/kavrrdaccess.h"
#include "plugins/autodesk/max/legacy/kvsegtree.h"

class Mtl;
class ShadeContext;
class Texmap;

namespace Tavrin::Plugins::Kavrilon {
class CurveDiagramData;
}
namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {
class PointTextureCoordinates;
}

class KvRayTraceBase : public KvSegmentTree {
public:
    KvRayTraceBase() = default;
    ~KvRayTraceBase();
    KvRayTraceBase(const KvRayTraceBase&) = delete;
    KvRayTraceBase& operator=(const KvRayTraceBase&) = delete;

    // Vertices, segments and the tree's root at the host's current time; the hair must be set.
    void Init();

    int32_t time = 0;
    int32_t colInt = 10000;
    int32_t nodeTimeout = 5000;
    StrandsObject* hair = nullptr;
    Mtl* material = nullptr;
    int32_t hairShader = 0;
    Box3 bounds;
    bool ownsHair = false;
    float defaultRadius = 0.2f;
    Texmap* radiusMap = nullptr;
    const Tavrin::Plugins::Kavrilon::CurveDiagramData* radiusCurve = nullptr;
    Matrix3 objectTM;
    KavrRDAccess renderData;
    // Per vertex its strand, per strand its first vertex (-1 for a strand left out): the
    // tracer's own numbering, which skips strands without points.
    std::vector<int32_t> vertexStrand;
    std::vector<int32_t> strandFirstVertex;
    // Per strand its point count (0 for a strand left out), and the hair's point texture
    // coordinates, read once here: shading reads them on every render thread, and the hair's own
    // accessors are for one thread (and search every strand for a point's).
    std::vector<int32_t> strandPointCount;
    std::shared_ptr<const Tavrin::Plugins::Autodesk::Max::Kavrilon::PointTextureCoordinates> pointUVWs;
};

class KvRayTraceEx : public KvRayTraceBase {
public:
    KvRayTraceEx() { colNodes = 0; }
    // Appends the hits of the camera-space ray from p0 towards p1 (up to 100000 units) to hits;
    // true when there was one. Init must have run.
    bool TraceRay(ShadeContext& sc, const Point3& p0, const Point3& p1, float unusedA, float unusedB, Tab<KvTraceHit>& hits);
    // Multiplies *transmittance by the hair's transparency between the camera-space points, up to
    // 2 units short of p1; true when a hair was hit.
    // ownStrand, when not -1, is the strand of this hair the point lies on: it does not shadow
    // itself (its segments pass within a pixel's reach of every ray leaving it).
    bool TraceShadowRay(ShadeContext& sc, const Point3& p0, const Point3& p1, float* transmittance, int ownStrand = -1);
};
