#pragma once
// The image-space hair renderer's core for one frame: the strands of the added hair objects as
// camera-space segments with screen widths from their groups' render settings, self-shadow factors
// per light and screen velocities. Derived renderers and other renderer plug-ins read its fields.

#include <vector>

#include "platform/max/values/matrix3.h"
#include "plugins/autodesk/max/kavrcore/kavrrdaccess.h"
#include "plugins/autodesk/max/legacy/kvparts.h"
#include "plugins/autodesk/max/legacy/kvsegments.h"

class Bitmap;
class INode;
class LightDesc;
class Mtl;
class Shader;
class RenderGlobalContext;
class ShadeContext;
class Texmap;

namespace Tavrin::Plugins::Kavrilon {
class CurveDiagramData;
}

// What the rasterizer reads of a light's view: projection 0 perspective, 1 parallel (any other
// casts no self-shadow), the world-to-light transform, zoom (parallel) and field of view (radians).
struct KvLightView {
    int projType = 0;
    Matrix3 worldToLight;
    float zoom = 1.0f;
    float fov = 1.0f;
};

class KvRasterizer {
public:
    explicit KvRasterizer(RenderGlobalContext& context);
    ~KvRasterizer();
    KvRasterizer(const KvRasterizer&) = delete;
    KvRasterizer& operator=(const KvRasterizer&) = delete;

    void AddHair(StrandsObject* strands, INode* node, Matrix3& objectToWorld);

    // Points and segments of every added object; a bitmap with a G-buffer hides what its geometry
    // covers in front. sortSegs orders the segments farthest first.
    void GenerateSegs(Bitmap* bitmap, int sortSegs);
    // Factors of every light (selfShadow, point x lights + light), 1 where none falls.
    void ComputeSelfShad();
    void ComputeSelfShad(int lightIndex);
    // Screen motion of every point to the next frame; zero for a node that cannot be evaluated
    // and for all when the strands changed in number (velocityMismatch then says so).
    void ComputeVelVects();
    // Shades the segment's ends that still need it; the context argument is not read.
    void ShadeSegment(unsigned long seg, ShadeContext* sc);
    // ShadeSegment for every visible segment in order, the points shaded on the parallel loop.
    void ShadeVisibleSegs();

    int lastShadedObject = -1;
    // The diffuse map of lastShadedObject's node, brought to the render's time.
    Texmap* lastDiffuseMap = nullptr;
    std::vector<StrandsObject*> hairObjects;
    std::vector<int> objectFirstPoint;
    std::vector<INode*> hairNodes;
    std::vector<Matrix3> objectTMs;
    std::vector<KavrRDAccess> renderData;
    std::vector<LightDesc*> lights;
    std::vector<KvLightView> lightViews;  // one per light, filled by the caller
    KvPointList points;
    KvSegList segs;
    std::vector<Point2> velocities;
    std::vector<float> selfShadow;
    uint32_t visiblePointCount = 0;
    int clampWidths = 0;
    float minWidth = 0.0f, maxWidth = 0.0f;
    int selfShadowDefault = 0;
    float defaultRadius = 0.2f;
    Texmap* radiusMap = nullptr;
    const Tavrin::Plugins::Kavrilon::CurveDiagramData* radiusCurve = nullptr;
    int shadowMapSize = 512;
    int shadowFilterRadius = 2;
    float shadowCoefficient = 2.05f;
    bool fadeBackFacing = false;
    float fadeStart = -0.8f, fadeEnd = 0.0f;
    RenderGlobalContext* renderContext;
    // Set when a shadow map was larger than the renderer allows or could not be had, for the
    // caller's one warning per render.
    bool shadowMapClamped = false;
    bool shadowMapFailed = false;
    bool velocityMismatch = false;

    // qsort comparisons, ascending (1 when the first is greater): segments by their first point's z (through the
    // rasterizer whose segments are sorted, an assertion failure while none is), shadow samples
    // by depth, and shadow segment entries by their first sample's depth.
    static int SegCompareFunc(const void* a, const void* b);
    static int SampCompareFunc(const void* a, const void* b);
    static int SidsCompareFunc(const void* a, const void* b);
    // The rasterizer SegCompareFunc reads; set only while one sorts.
    static KvRasterizer* sorting;

private:
    // What shades one object's points, once its material is brought up to date.
    struct ShadeSetup {
        INode* node = nullptr;
        Mtl* material = nullptr;
        Shader* shader = nullptr;
        Texmap* diffuseMap = nullptr;
        bool hairShader = false;
    };
    ShadeSetup SetUpShading(int object);
    // What shading reads of a segment's strand: its index within the object (-1 for none), the
    // segment's place along it and whether its group receives self-shadows. Answered from the
    // tables ReadStrandPlaces fills, so on any thread once they are read.
    struct SegPlace {
        int strand = -1;
        float curve = 0.0f;
        bool receivesShadow = false;
    };
    SegPlace PlaceOfSeg(const KvSeg& seg);
    // What PlaceOfSeg and ShadowGroupOf read of the hair objects, read once on the calling thread
    // so that both then answer from plain tables on any thread: each point's strand as its
    // object's vertex-to-strand accessor answers it, and of each strand so named its point count,
    // first vertex and render record.
    struct StrandPlace {
        int points = 0;
        int firstVertex = 0;
        const ::KavrRenderData* record = nullptr;
    };
    void ReadStrandPlaces();
    const StrandPlace& PlaceOfStrand(int object, int strand) const;
    KvList<int> pointStrands;
    std::vector<std::vector<StrandPlace>> strandPlaces;
    std::vector<std::vector<std::pair<int, StrandPlace>>> strayStrandPlaces;  // strands past the count
    bool strandPlacesRead = false;
    void ShadeEnds(const KvSeg& seg, const SegPlace& place, const ShadeSetup& setup, bool first, bool second);
    KvShadowGroup ShadowGroupOf(uint32_t point);
};
