#pragma once
// Dense hair interpolated from sparse guides. Roots are distributed over the guides' distribution
// surface and kept in a roots hair (one vertex-less strand per root with its surface position, id and
// guide list); every evaluation then blends the guides' shapes with the stored weights into the output
// hair. Roots and bindings survive while only the guides move, so the per-evaluation cost is one pass
// over the output strands.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/operatordefinition.h"
#include "hair/iguides.h"
#include "hair/mapaccess.h"
#include "hair/strandhelpers.h"
#include "operators/generators/rootgenerator.h"

namespace Tavrin::Geometry {
class PolygonMesh;
}

namespace Tavrin::Plugins::Kavrilon {

using Geometry::Matrix34;

class HairBase;

// A user-drawn parting: the plane through start with the normal cuts within reach of the segment.
struct PartingPlane {
    Vector3 start = Vector3(0.0f);
    Vector3 end = Vector3(0.0f);
    Vector3 normal = Vector3(0.0f, 0.0f, 1.0f);
    float reach = 0.0f;
};
static_assert(sizeof(PartingPlane) == 40);

class HairFromGuidesGenerator : public RootGenerator {
public:
    enum class GuideArea : int32_t { NClosestGuides = 0, Barycentric = 1, Circle = 2 };
    enum class InterpolationMethod : int32_t { Polar = 0, Affine = 1, Segment = 2 };

    // Parameter indices of the definition that the generator reads itself.
    enum ParameterIndex : int32_t {
        ParameterUseGuideFaces = 12,
        ParameterGuideFacesIterationCount = 13,
        ParameterInterpolateGuidesInUvSpace = 14,
        ParameterGeneratePerStrandData = 15,
        ParameterGeneratePerVertexData = 16,
        ParameterDisplacementMapMinimumValue = 17,
        ParameterTextureGenerationMethod = 18,
    };

    HairFromGuidesGenerator();
    ~HairFromGuidesGenerator() override;

    static const Core::OperatorDefinition& GetOperatorDefinition();

    bool AcceptRoot(const Vector3& textureCoordinate, const MeshSurfacePosition& position, float& density,
                    float randomValue) const override;
    using RootGenerator::GenRoots;

    // Stores the three hairs (not owned) and takes the guides' distribution mesh when they carry one.
    void SetInputs(IGuides2* guides, IHair* output, IHair* roots);
    // Maps the legacy combined setting (0 to 3) onto guideArea and interpolationMethod; another value
    // fails a throwing check and leaves both unchanged.
    void SetOldInterpolationMethod(int32_t value);
    bool IsCircleArea() const { return static_cast<int32_t>(guideArea) > 1; }
    int32_t GetRequiredGuideCount() const { return IsCircleArea() ? 2 : guideCount_; }

    // Regenerates the roots unless the mesh topology is unchanged, then binds them to the guides.
    bool GenRoots(bool meshTopologyUnchanged);
    // False, with the roots hair emptied, when the guides are too few or UV-space work is impossible.
    bool GenerateHairGuideDependencies();
    // "textureGenerationMethod": 1 inherits the mesh's channels; 0 and 2 leave none.
    void GenerateTextureCoordinates(IHair* roots, int32_t method);
    bool GetGuideRootTextureCoordinates(std::vector<Vector3>& out) const;

    // Fills the output hair from the roots and the guides.
    void UpdateState();
    // Output strands first to end - 1; UpdateState prepares the guide shapes it reads.
    void GenerateStrandsThread(int32_t first, int32_t end);
    // The blended points of one strand in its own space, root at the origin.
    void InterpolateStrand(const IHair& guides, int32_t count, const int32_t* guideIndices, const float* weights,
                           const Matrix34& strandTransform, Vector3* outPoints, int32_t pointCount) const;

    // The hair-roots cache. The tables form rejects arrays that would read past each other (false,
    // roots untouched); the file form answers false for a file that is not an accepted cache.
    bool GetHairDataFromCache(const std::vector<int32_t>& faces, const std::vector<Vector3>& barycentricCoordinates,
                              const std::vector<int32_t>& guideOffsets, const std::vector<int32_t>& guideIndices,
                              const std::vector<float>& guideWeights, const std::vector<int32_t>& strandIds,
                              IGuides2* guides, int32_t strandCount);
    bool GetHairDataFromCacheFile(const std::wstring& filePath, IGuides2* guides, float fraction);
    static bool SaveHairDataToCacheFile(const IHair& hair, const std::wstring& filePath);

    GuideArea guideArea = GuideArea::Circle;
    bool circleThroughNearest = true;
    float circleRadius = 5.0f;
    InterpolationMethod interpolationMethod = InterpolationMethod::Affine;
    int32_t guideCount_ = 3;
    Tavrin::Kavrilon::StrandChannel distributionChannel;
    std::vector<PartingPlane> partings;
    bool autoParting = true;
    float autoPartingAngleThreshold = 0.7f;
    float autoPartingDistanceThreshold = 999.0f;
    Tavrin::Kavrilon::StrandChannel partingChannel;
    Tavrin::Kavrilon::StrandChannel guideWeightsChannel;
    float displacementOffset = 0.0f;
    bool interpolateLength = false;
    IGuides2* guides_ = nullptr;
    IHair* roots_ = nullptr;
    IHair* outputHair_ = nullptr;
    bool instanceGuides = false;
    TextureMapWithChannel distributionMap;
    TextureMapWithChannel partingMap;
    TextureMapWithChannel displacementMap;
    bool useGuideProximity = false;
    float guideProximityDistance = 50.0f;
    float rootAcceptanceFraction = 1.0f;

    // Guide shapes read once per evaluation, flat, for the strand pass.
    struct GuideShapes {
        std::vector<int32_t> firstPoint;  // per guide, into points
        std::vector<int32_t> pointCount;
        std::vector<Vector3> points;      // strand space
        std::vector<Matrix34> transforms;
        std::vector<float> strandValues;  // per guide x per-strand channel
        std::vector<float> vertexValues;  // per-vertex channel x guide point
        std::vector<int32_t> groups;
        int32_t strandChannelCount = 0;
        int32_t vertexChannelCount = 0;
    };

private:
    bool ReadBoolParameter(int32_t index) const;
    int32_t ReadIntParameter(int32_t index) const;
    void BuildGuideFaceMask();
    bool ReadGuideShapes(GuideShapes& shapes, int32_t vertexChannelCount) const;
    void InterpolateFromShapes(const GuideShapes& shapes, int32_t count, const int32_t* guideIndices,
                               const float* weights, const Matrix34& strandTransform, Vector3* outPoints,
                               int32_t pointCount, Matrix34* scratch) const;

    const GuideShapes* shapes_ = nullptr;  // during UpdateState
    // Rewritten whole by every evaluation; kept so that the next one writes into memory already
    // faulted in instead of the fresh pages of new arrays.
    GuideShapes shapeBuffers_;
    std::atomic<bool> strandPassFailed_{false};
};

struct HairRootsCacheState;

// The host's restore: from the cache file (at the viewport's share of the render count unless
// rendering) or from the tables. False without touching the roots when the cache was made for another
// guide count or there is nothing to restore; a file that cannot be read also turns remembering off.
bool RestoreRootsFromCache(HairFromGuidesGenerator& generator, HairRootsCacheState& state, IGuides2* guides,
                           int32_t count, int32_t renderCount, bool rendering);
// Writes the roots to the cache file, or to the tables without a path, for that guide count.
bool RememberRootsInCache(HairRootsCacheState& state, const IHair& roots, int32_t inputGuideCount);

// Interpolates count hairs from the guides over the polygon mesh (the guides' surface positions refer
// to its triangles, as FromPolygonMesh makes them) with the "HairFromGuides" parameter values of the
// container (by name; missing names keep their defaults) into output. The roots are distributed with
// the container's "distribution" method; "guideArea" and "interpolation2" choose the binding and the
// blend. False, with output emptied, when no hair could be made.
bool InterpolateHairFromGuides(IHair& guides, const Geometry::PolygonMesh& mesh, int32_t count,
                               const Core::IParameterContainer& parameters, IHair& output);
// The same with the definition's defaults.
bool InterpolateHairFromGuides(IHair& guides, const Geometry::PolygonMesh& mesh, int32_t count, IHair& output);

}  // namespace Tavrin::Plugins::Kavrilon
