#pragma once
// Lays strands down along their distribution surface and turns them to follow a field of directions
// on it. The field comes from sinks, points stuck to the surface that strands are combed away from,
// towards or along; sinks live only in the two sink-data parameters so that they travel with the
// parameter values. A mirrored sink copies another sink across an object axis.

#include <cstdint>
#include <map>
#include <vector>

#include "core/operatordefinition.h"
#include "core/parametercontainer.h"
#include "geometry/native/matrix.h"
#include "hair/curvediagramdata.h"
#include "hair/hostservices.h"
#include "hair/ihair.h"
#include "hair/mapaccess.h"
#include "hair/strandhelpers.h"

namespace Tavrin::Plugins::Kavrilon {

using Geometry::Matrix34;
using Geometry::Vector3;
using Tavrin::Kavrilon::IFunction;
using Tavrin::Kavrilon::IHair;
using Tavrin::Kavrilon::StrandChannel;

enum SinkType : int32_t { Repel = 0, Attract = 1, Directional = 2 };
enum class SinkMirrorType : int32_t { None = 0, X = 1, Y = 2, Z = 3 };

// X, Y, Z to 0, 1, 2; any other value reports a failed check and gives -1.
int32_t GetMirrorAxisIndex(int32_t mirrorType);
// (azimuth in [0, 2 pi) from X towards Y, polar angle in [0, pi] from +Z).
Geometry::Vector2 GetSphericalAngles(const Vector3& v);
Vector3 SphericalToDirection(float azimuth, float polarAngle);

class SurfaceComber : public Core::ParameterContainer {
public:
    enum Parameter : int32_t {
        AffectWholeStrand = 0,
        Chaos,
        RandomSeed,
        SlopeCurve,
        StrandGroup,
        ApplyToShape,
        ApplyToDirection,
        SinkOrientationType,
        IntegerSinkData,
        Vector3SinkData,
        StrandGroupPattern,
        MinimumBendValue,
        MaximumBendValue,
        UseVectorOrientationMap,
    };

    static const Core::OperatorDefinition& GetOperatorDefinition();

    SurfaceComber();
    SurfaceComber(const SurfaceComber&) = default;
    SurfaceComber& operator=(const SurfaceComber&) = default;
    ~SurfaceComber() override;

    void SetHair(IHair* hair) { hair_ = hair; }
    void SetDistributionMesh(const TriangleMeshAccessHandle* mesh) { distributionMesh_ = mesh != nullptr ? *mesh : TriangleMeshAccessHandle(); }
    void SetSlopeCurve(const IFunction<float, float>* curve) { slopeCurve_ = curve; }
    void SetSlopeMap(const TextureMapInput& map) { slopeMap_ = map; }
    void SetChaosMap(const TextureMapInput& map) { chaosMap_ = map; }
    void SetOrientationMap(const TextureMapInput& map) { orientationMap_ = map; }
    void SetSlopeChannel(const StrandChannel& channel) { slopeChannel_ = channel; }
    void SetChaosChannel(const StrandChannel& channel) { chaosChannel_ = channel; }
    void SetOrientationChannel(const StrandChannel& channel) { orientationChannel_ = channel; }

    // The host's persistence of the caches.
    const std::vector<Vector3>& GetPerVertexSinkDirections() const { return perVertexSinkDirections_; }
    void SetPerVertexSinkDirections(const std::vector<Vector3>& directions) { perVertexSinkDirections_ = directions; }
    const std::vector<int32_t>& GetPerVertexFaceIndices() const { return perVertexFaceIndices_; }
    void SetPerVertexFaceIndices(const std::vector<int32_t>& faces) { perVertexFaceIndices_ = faces; }
    const std::vector<int32_t>& GetSinkMirrorTypes() const { return sinkMirrorTypes_; }
    const std::vector<int32_t>& GetSinkMirrorSourceIndices() const { return sinkMirrorSourceIndices_; }
    // Entries naming no valid mirror type or no valid, unmirrored source are reported and stored as
    // unmirrored sinks.
    void SetSinkMirrorData(const std::vector<int32_t>& types, const std::vector<int32_t>& sourceIndices);
    const std::vector<float>& GetSinkLengths() const { return sinkLengths_; }
    void SetSinkLengths(const std::vector<float>& lengths) { sinkLengths_ = lengths; }
    void MarkMirroredSinksValid() { areMirroredSinksValid_ = true; }
    void InvalidateMirroredSinks() { areMirroredSinksValid_ = false; }
    bool AreMirroredSinksValid() const { return areMirroredSinksValid_; }
    const std::vector<int32_t>& GetPerVertexClosestSinkIndices() const { return perVertexClosestSinkIndices_; }
    const std::vector<float>& GetPerVertexClosestSinkDistances() const { return perVertexClosestSinkDistances_; }

    int32_t GetSinkCount() const;
    int32_t GetSinkType(int32_t index) const;
    Vector3 GetSinkPosition(int32_t index) const;
    Vector3 GetSinkDirection(int32_t index) const;
    void GetSinkSurfacePosition(int32_t index, int32_t& face, Vector3& barycentricCoordinate) const;
    float GetSinkLength(int32_t index) const;
    bool IsMirroredSink(int32_t index) const;
    int32_t GetSinkMirrorType(int32_t index) const;
    int32_t GetMirroredSinkSourceIndex(int32_t index) const;
    int32_t GetMirroredSinkIndex(int32_t sourceIndex) const;
    Vector3 TransformSinkDirection(int32_t index, bool toSurface) const;
    Vector3 TransformDirectionOnFace(const Vector3& direction, int32_t face, bool toSurface) const;

    void SetSinkType(int32_t index, int32_t type);
    void SetSinkPosition(int32_t index, const Vector3& position);
    void SetSinkSurfacePosition(int32_t index, int32_t face, const Vector3& barycentricCoordinate);
    void SetSinkDirection(int32_t index, const Vector3& direction);
    void SetSinkLength(int32_t index, float length);
    void SetSinkMirrorType(int32_t index, int32_t type);
    int32_t AddSink();
    int32_t AddMirroredSink(int32_t mirrorType, int32_t sourceIndex);
    void DeleteSink(int32_t index);
    void ClearPerVertexDirections() { perVertexSinkDirections_.clear(); }
    // The per-vertex caches came from a file: Apply uses them as they are while they fit the mesh,
    // until a re-attach clears the mark.
    void SetLoadedFromFile() { loadedFromFile_ = true; }
    bool IsLoadedFromFile() const { return loadedFromFile_; }

    // mask bit 1: sinks that are not mirrored, bit 2: mirrored sinks.
    void UpdateSinkSurfaceTransforms(int32_t mask);
    void ValidateMirroredSinks();
    void ProjectSinksToMesh();
    void ConvertSinkDirectionsToObjectSpace();

    // Combs the hair. The flag is written only when the operator runs: true when the direction field
    // was rebuilt. A failure inside the strand pass leaves the strands as they were.
    void Apply(bool& isDirectionFieldRebuilt);

protected:
    void OnValueChanged(int32_t index) override;

private:
    struct Source {
        Vector3 position;
        int32_t type;
        Vector3 direction;
    };

    bool IsValidSinkFace(int32_t face) const;
    bool IsValidMirroredSink(int32_t index) const;
    void BuildDirectionField();
    std::vector<Vector3> GetFieldSourcePositions() const;
    void FindClosestSinks(const std::vector<Vector3>& positions);
    Vector3 GetSourceDirection(const Source& source, const Vector3& point) const;
    bool CombStrands();
    float GetOrientationAzimuth(const Vector3& orientation, int32_t face, const Vector3& u, const Geometry::Matrix33& r) const;

    std::vector<Vector3> perVertexSinkDirections_;
    std::vector<int32_t> perVertexFaceIndices_;
    std::vector<int32_t> sinkMirrorTypes_;
    std::vector<int32_t> sinkMirrorSourceIndices_;
    std::vector<float> sinkLengths_;
    bool areMirroredSinksValid_ = false;
    bool loadedFromFile_ = false;
    TriangleMeshAccessHandle distributionMesh_;
    IHair* hair_ = nullptr;
    const IFunction<float, float>* slopeCurve_ = nullptr;
    std::map<int32_t, const IFunction<float, float>*> sinkSlopeCurves_;
    TextureMapInput slopeMap_, chaosMap_, orientationMap_;
    StrandChannel slopeChannel_, chaosChannel_, orientationChannel_;
    std::vector<Matrix34> sinkSurfaceTransforms_;
    std::vector<int32_t> perVertexClosestSinkIndices_;
    std::vector<float> perVertexClosestSinkDistances_;
};

}  // namespace Tavrin::Plugins::Kavrilon
