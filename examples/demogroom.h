#pragma once
// The demo groom road: a head-like surface, guides grown on it, hair interpolated from the guides,
// then clump, frizz, curl, gravity and collisions against the head, all through the host-independent
// operators.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "geometry/native/box.h"
#include "geometry/native/polygonmesh.h"
#include "hair/hair.h"

namespace KavrilonDemo {

struct GroomSettings {
    int32_t guideCount = 400;
    float guideLength = 4.0f;
    int32_t guidePoints = 10;
    int32_t hairCount = 20000;
    int32_t clumpCount = 150;
    float frizzAmount = 0.3f;
    float curlMagnitude = 0.2f;
    float curlPhase = 2.5f;
    float gravityForce = 0.5f;
    uint32_t seed = 7;
};

struct StepReport {
    std::string name;
    bool ok = false;
    int32_t strands = 0;
    int32_t vertices = 0;
    Tavrin::Geometry::Box<3, float> bounds;
    // Largest distance a point moved in this step; negative when the step made new strands.
    float largestMove = -1.0f;
    // Strands with a point well inside the head.
    int32_t strandsInsideHead = 0;
    int64_t milliseconds = 0;
};

// What the guide edit of the road recorded and replayed.
struct GuideEditReport {
    uint32_t parts = 0;
    int32_t guidesIn = 0;
    int32_t guidesOut = 0;
    size_t chunkBytes = 0;
    // The record, saved, loaded and applied to guides grown afresh, gave the edited guides.
    bool reproduced = false;
    // Guides changed by the scripted Move stroke and by the Cut stroke.
    int32_t combedStrands = 0;
    int32_t cutStrands = 0;
};

struct GroomResult {
    Tavrin::Geometry::PolygonMesh surface;
    Tavrin::Plugins::Kavrilon::Hair guides;
    Tavrin::Plugins::Kavrilon::Hair hair;
    std::vector<StepReport> steps;
    GuideEditReport guideEdit;
    bool ok = false;
};

constexpr float kHeadRadius = 5.0f;
constexpr float kHeadDepth = 0.85f;  // of the radius, along y

// A UV sphere squashed a little along y: the scalp of the demo.
void MakeHeadSurface(float radius, int32_t segments, int32_t rings, Tavrin::Geometry::PolygonMesh& mesh);
// The same head closed below the scalp, its crown and rings welded: the collider of the takes (an
// open mesh stops a point only within the collision margin of its surface, so a point pushed deeper
// stays inside).
void MakeClosedHead(float radius, int32_t segments, int32_t rings, Tavrin::Geometry::PolygonMesh& mesh);

// Strands that pass through the head bent back out of it joint by joint, a joint turning as far as it
// takes, every call from the points it is given. The surface is the scalp; closed below, a disc under
// its lower edge also keeps out strands that would come in from underneath.
class HeadCollisions {
public:
    HeadCollisions(const Tavrin::Geometry::PolygonMesh& surface, bool closedBelow);
    ~HeadCollisions();
    HeadCollisions(const HeadCollisions&) = delete;
    HeadCollisions& operator=(const HeadCollisions&) = delete;
    // The hair in the head's space; false when the strands could not be tested.
    bool Apply(Tavrin::Kavrilon::IHair& hair);

private:
    struct Resolver;
    std::unique_ptr<Resolver> resolver_;
};

// A point of the head's space well inside the head's ellipsoid, above the open bottom of the scalp;
// the margin covers the flat faces of the mesh.
bool IsInsideHead(const Tavrin::Geometry::Vector3& point);

// Runs the whole road; every step is reported, the road stops at the first failed step (result.ok
// stays false).
void GrowGroom(const GroomSettings& settings, GroomResult& result);

// Object-space points of every strand, for comparing two runs exactly.
std::vector<float> GetAllPoints(const Tavrin::Kavrilon::IHair& hair);

// The strands as 6-sided tubes, written as a Wavefront OBJ file.
bool WriteStrandTubes(Tavrin::Kavrilon::IHair& hair, const std::string& path, uint32_t& vertexCount);

// The closed head as a Wavefront OBJ file, the mesh the render scene puts under the groom.
bool WriteHeadMesh(const std::string& path, uint32_t& vertexCount);

// Exports the strands with widths, uvs, ids, groups and a strand channel to an Alembic archive and reads
// it back; summary holds the counts read back, or what failed.
bool WriteAlembicCurves(const Tavrin::Kavrilon::IHair& hair, const std::wstring& path, std::string& summary);

}  // namespace KavrilonDemo
