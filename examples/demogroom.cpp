#include "examples/demogroom.h"

#include <cmath>

#include "brushes/brushesbase.h"
#include "brushes/guidesdelta.h"
#include "brushes/testing/strokedriver.h"
#include "brushes/testing/testguideseditor.h"
#include "brushes/testing/testview3d.h"
#include "core/definitions/operatordefinitions.h"
#include "core/parametercontainer.h"
#include "hair/curler.h"
#include "hair/curvediagramdata.h"
#include "hair/hostservices.h"
#include "nativetools/chunkstreams.h"
#include "nativetools/log.h"
#include "nativetools/systemtools.h"
#include "operators/generators/guidesfrommesh.h"
#include "operators/generators/hairfromguides.h"
#include "operators/generators/meshfromstrands.h"
#include "operators/shaping/clumprun.h"
#include "operators/shaping/frizz.h"
#include "operators/shaping/gravity.h"
#include "operators/shaping/resolvecollisions.h"
#include "operators/tests/generators/objwriter.h"

namespace KavrilonDemo {

using Tavrin::Geometry::Vector3;
using Tavrin::Kavrilon::IHair;
namespace K = Tavrin::Plugins::Kavrilon;

namespace {

constexpr double kPi = 3.14159265358979323846;
// Only the upper three quarters of the sphere carry hair, as a scalp would.
constexpr double kScalpPolarEnd = 0.75 * kPi;

Vector3 HeadPoint(float radius, double polar, double azimuth)
{
    return Vector3(static_cast<float>(radius * std::sin(polar) * std::cos(azimuth)),
                   static_cast<float>(kHeadDepth * radius * std::sin(polar) * std::sin(azimuth)),
                   static_cast<float>(radius * std::cos(polar)));
}

}  // namespace

void MakeHeadSurface(float radius, int32_t segments, int32_t rings, Tavrin::Geometry::PolygonMesh& mesh)
{
    std::vector<Vector3> vertices;
    std::vector<Vector3> uvs;
    for (int32_t r = 0; r <= rings; ++r) {
        const double polar = kScalpPolarEnd * r / rings;
        for (int32_t s = 0; s <= segments; ++s) {
            vertices.push_back(HeadPoint(radius, polar, 2.0 * kPi * s / segments));
            uvs.emplace_back(static_cast<float>(s) / segments, 1.0f - static_cast<float>(r) / rings, 0.0f);
        }
    }
    std::vector<int32_t> counts;
    std::vector<int32_t> indices;
    const int32_t row = segments + 1;
    for (int32_t r = 0; r < rings; ++r) {
        for (int32_t s = 0; s < segments; ++s) {
            const int32_t a = r * row + s, b = a + 1, c = a + row + 1, d = a + row;
            counts.push_back(4);
            // Counter-clockwise seen from outside, so face normals point away from the centre.
            indices.insert(indices.end(), {a, d, c, b});
        }
    }
    mesh.Set(vertices.data(), static_cast<uint32_t>(vertices.size()), counts.data(),
             static_cast<uint32_t>(counts.size()), indices.data(), uvs.data(), static_cast<uint32_t>(uvs.size()),
             indices.data());
}

void MakeClosedHead(float radius, int32_t segments, int32_t rings, Tavrin::Geometry::PolygonMesh& mesh)
{
    // One vertex at the crown and one at the centre of the cap, rings without a seam: every edge
    // has a face on each side.
    std::vector<Vector3> vertices = {HeadPoint(radius, 0.0, 0.0)};
    for (int32_t r = 1; r <= rings; ++r)
        for (int32_t s = 0; s < segments; ++s)
            vertices.push_back(HeadPoint(radius, kScalpPolarEnd * r / rings, 2.0 * kPi * s / segments));
    const int32_t capCentre = static_cast<int32_t>(vertices.size());
    vertices.emplace_back(0.0f, 0.0f, static_cast<float>(radius * std::cos(kScalpPolarEnd)));
    const auto ring = [segments](int32_t r, int32_t s) { return 1 + (r - 1) * segments + s % segments; };
    std::vector<int32_t> counts;
    std::vector<int32_t> indices;
    for (int32_t s = 0; s < segments; ++s) {
        counts.push_back(3);
        indices.insert(indices.end(), {0, ring(1, s), ring(1, s + 1)});
    }
    for (int32_t r = 1; r < rings; ++r)
        for (int32_t s = 0; s < segments; ++s) {
            counts.push_back(4);
            indices.insert(indices.end(), {ring(r, s), ring(r + 1, s), ring(r + 1, s + 1), ring(r, s + 1)});
        }
    for (int32_t s = 0; s < segments; ++s) {
        counts.push_back(3);
        indices.insert(indices.end(), {ring(rings, s), capCentre, ring(rings, s + 1)});
    }
    mesh.Set(vertices.data(), static_cast<uint32_t>(vertices.size()), counts.data(),
             static_cast<uint32_t>(counts.size()), indices.data(), nullptr, 0, nullptr);
}

namespace {

// The scalp covers the sphere down to three quarters of its polar range: cos(0.75 pi) of the radius.
constexpr float kScalpBottom = -0.7071f;
constexpr float kHalfTurn = 3.14159265f;

std::vector<Vector3> GetPoints(const IHair& hair)
{
    std::vector<Vector3> points(static_cast<size_t>(hair.GetVertexCount()));
    if (!points.empty())
        hair.GetVertices(0, hair.GetVertexCount(), points.data(), IHair::CoordinateSpace::Object);
    return points;
}

}  // namespace

bool IsInsideHead(const Vector3& point)
{
    const Vector3 p = point / kHeadRadius;
    const float y = p.y() / kHeadDepth;
    return p.x() * p.x() + y * y + p.z() * p.z() < 0.95f && p.z() > kScalpBottom;
}

namespace {

// Strands with a point (past the root) well inside the head.
int32_t CountStrandsInsideHead(const IHair& hair)
{
    const int32_t strandCount = hair.GetStrandCount();
    std::vector<int32_t> counts(static_cast<size_t>(strandCount), 0);
    if (strandCount > 0)
        hair.GetStrandPointCounts(0, strandCount, counts.data());
    const std::vector<Vector3> points = GetPoints(hair);
    int32_t inside = 0;
    size_t first = 0;
    for (int32_t s = 0; s < strandCount; ++s) {
        const size_t n = static_cast<size_t>(std::max(counts[static_cast<size_t>(s)], 0));
        for (size_t i = first + 1; i < first + n && i < points.size(); ++i) {
            if (IsInsideHead(points[i])) {
                ++inside;
                break;
            }
        }
        first += n;
    }
    return inside;
}

// One step of the road: reports its counts, its effect on the points and its time.
class Step {
public:
    Step(GroomResult& result, const char* name, const IHair& hair)
        : result_(result), name_(name), hair_(hair), before_(GetPoints(hair)), start_(Tavrin::GetElapsedMilliseconds())
    {
    }

    // A step that made the strands anew: nothing to compare with.
    static Step Growing(GroomResult& result, const char* name, const IHair& hair)
    {
        Step step(result, name, hair, 0);
        return step;
    }

    bool Done(bool ok)
    {
        StepReport step;
        step.name = name_;
        step.ok = ok;
        step.strands = hair_.GetStrandCount();
        step.vertices = hair_.GetVertexCount();
        step.bounds = const_cast<IHair&>(hair_).GetBoundingBox();
        if (comparable_) {
            const std::vector<Vector3> after = GetPoints(hair_);
            if (after.size() == before_.size()) {
                step.largestMove = 0.0f;
                for (size_t i = 0; i < after.size(); ++i)
                    step.largestMove = std::max(step.largestMove, Tavrin::Geometry::Distance(after[i], before_[i]));
            }
        }
        step.strandsInsideHead = CountStrandsInsideHead(hair_);
        step.milliseconds = Tavrin::GetElapsedMilliseconds() - start_;
        result_.steps.push_back(step);
        if (ok)
            TAVRIN_LOG_INFO("{}: {} strands, {} points, largest move {}, {} strands inside the head, {} ms", name_,
                            step.strands, step.vertices, step.largestMove, step.strandsInsideHead, step.milliseconds);
        else
            TAVRIN_LOG_ERROR("{} failed", name_);
        return ok;
    }

private:
    Step(GroomResult& result, const char* name, const IHair& hair, int)
        : result_(result), name_(name), hair_(hair), comparable_(false), start_(Tavrin::GetElapsedMilliseconds())
    {
    }

    GroomResult& result_;
    const char* name_;
    const IHair& hair_;
    std::vector<Vector3> before_;
    bool comparable_ = true;
    int64_t start_ = 0;
};

// The artist's edit of the guides, kept as a guide delta: every third guide combed sideways, the
// first five removed, one selected. The record goes through its chunk form and is replayed on guides
// grown afresh, as the editing modifier does at every evaluation.
bool EditGuides(GroomResult& result, const Tavrin::Core::ParameterContainer& guideParameters)
{
    using Space = IHair::CoordinateSpace;
    K::Hair edited;
    edited.CopyFrom(result.guides, true, true, true, true, true);
    edited.SetCoordinateSpace(Space::Object);
    std::vector<Vector3> points;
    for (int32_t s = 0; s < edited.GetStrandCount(); s += 3) {
        int32_t n = 0;
        edited.GetStrandPointCounts(s, 1, &n);
        points.resize(static_cast<size_t>(n));
        if (n < 2 || !edited.GetStrandPoints(s, 0, n, points.data(), Space::Object))
            continue;
        for (int32_t k = 1; k < n; ++k)
            points[static_cast<size_t>(k)] += Vector3(0.08f * static_cast<float>(k), 0.0f, 0.0f);
        edited.SetStrandPoints(s, 0, n, points.data(), Space::Object);
    }
    const int32_t removed[] = {0, 1, 2, 3, 4};
    edited.DeleteStrands(removed, 5);
    const int32_t selected = Tavrin::Kavrilon::GetStrandIdOrIndex(edited, 10);
    edited.SetSelectedStrandIds(&selected, 1);

    K::Hair input;
    input.CopyFrom(result.guides, true, true, true, true, true);
    const K::GuidesDelta delta(input, edited, K::EditContext::All());
    std::vector<uint8_t> bytes;
    {
        auto stream = Tavrin::MakeMemoryChunkOutputStream(bytes);
        if (!delta.Save(*stream))
            return false;
    }
    K::GuidesDelta loaded;
    auto stream = Tavrin::MakeMemoryChunkInputStream(bytes.data(), bytes.size());
    if (!loaded.Load(*stream))
        return false;
    K::Hair regrown;
    if (!K::GrowGuidesOnPolygonMesh(result.surface, guideParameters, regrown))
        return false;
    loaded.Apply(regrown);

    GuideEditReport& report = result.guideEdit;
    report.parts = loaded.GetPresentParts();
    report.guidesIn = input.GetStrandCount();
    report.guidesOut = regrown.GetStrandCount();
    report.chunkBytes = bytes.size();
    const std::vector<float> want = GetAllPoints(edited), got = GetAllPoints(regrown);
    report.reproduced = want.size() == got.size();
    for (size_t i = 0; report.reproduced && i < want.size(); ++i)
        report.reproduced = std::fabs(want[i] - got[i]) < 1e-4f;
    result.guides.CopyFrom(regrown, true, true, true, true, true);
    return report.reproduced;
}

int32_t CountChangedStrands(const IHair& before, const IHair& after)
{
    using Space = IHair::CoordinateSpace;
    int32_t changed = 0;
    std::vector<Vector3> a;
    std::vector<Vector3> b;
    for (int32_t s = 0; s < before.GetStrandCount() && s < after.GetStrandCount(); ++s) {
        int32_t n = 0;
        int32_t m = 0;
        before.GetStrandPointCounts(s, 1, &n);
        after.GetStrandPointCounts(s, 1, &m);
        a.resize(static_cast<size_t>(n));
        b.resize(static_cast<size_t>(m));
        if (n != m || !before.GetStrandPoints(s, 0, n, a.data(), Space::Object) ||
            !after.GetStrandPoints(s, 0, m, b.data(), Space::Object) || a != b)
            ++changed;
    }
    return changed;
}

// Grooming by brush, as an artist does in the viewport: one Move stroke combs across the front of
// the head and a Cut stroke shortens the guides over the crown; each stroke commits one guide edit.
bool BrushGuides(GroomResult& result)
{
    namespace B = K::Brushes;
    namespace T = K::Testing;
    T::TestGuidesEditor editor(result.guides);
    T::TestView3d view = T::TestView3d::Orthographic(Vector3(0.0f, -40.0f, 0.0f), Vector3(0.0f, 0.0f, 0.0f), 24.0f);
    B::Parameters parameters;
    parameters.editor = &editor;
    parameters.view3d = &view;
    T::StrokeDriver driver(parameters);
    B::ResetSharedBrushState();

    K::Hair before;
    before.CopyFrom(*editor.GetCurrentGuides(), true, true, true, true, true);
    parameters.SetBrushType(K::KavrilonEditGuidesBrushTypeMove);
    parameters.SetBrushSize(60.0f, 60.0f);
    driver.Stroke(T::StrokeLine(view.ToScreen(Vector3(-6.0f, 0.0f, 2.0f)), view.ToScreen(Vector3(6.0f, 0.0f, 2.0f)), 30));
    result.guideEdit.combedStrands = CountChangedStrands(before, *editor.GetCurrentGuides());

    before.CopyFrom(*editor.GetCurrentGuides(), true, true, true, true, true);
    parameters.SetBrushType(K::KavrilonEditGuidesBrushTypeCut);
    parameters.SetBrushSize(20.0f, 20.0f);
    driver.Stroke(T::StrokeLine(view.ToScreen(Vector3(-5.0f, 0.0f, 7.5f)), view.ToScreen(Vector3(5.0f, 0.0f, 7.5f)), 30));
    result.guideEdit.cutStrands = CountChangedStrands(before, *editor.GetCurrentGuides());
    B::ResetSharedBrushState();

    result.guides.CopyFrom(*editor.GetCurrentGuides(), true, true, true, true, true);
    return driver.undoLabels.size() == 2 && result.guideEdit.combedStrands > 0 && result.guideEdit.cutStrands > 0;
}

}  // namespace

void GrowGroom(const GroomSettings& settings, GroomResult& result)
{
    result.steps.clear();
    result.ok = false;
    MakeHeadSurface(kHeadRadius, 48, 24, result.surface);

    Step guidesStep = Step::Growing(result, "guides", result.guides);
    Tavrin::Core::ParameterContainer guideParameters(K::GetGuidesFromMeshOperatorDefinition());
    guideParameters.SetValue(guideParameters.GetParameterIndex("count"), settings.guideCount);
    guideParameters.SetValue(guideParameters.GetParameterIndex("length"), settings.guideLength);
    guideParameters.SetValue(guideParameters.GetParameterIndex("pointCount"), settings.guidePoints);
    guideParameters.SetValue(guideParameters.GetParameterIndex("randomSeed"), static_cast<int32_t>(settings.seed));
    if (!guidesStep.Done(K::GrowGuidesOnPolygonMesh(result.surface, guideParameters, result.guides)))
        return;

    Step editStep(result, "edit guides", result.guides);
    if (!editStep.Done(EditGuides(result, guideParameters)))
        return;

    Step brushStep(result, "brush guides", result.guides);
    if (!brushStep.Done(BrushGuides(result)))
        return;

    Step hairStep = Step::Growing(result, "hair", result.hair);
    if (!hairStep.Done(K::InterpolateHairFromGuides(result.guides, result.surface, settings.hairCount, result.hair)))
        return;

    Step clumpStep(result, "clump", result.hair);
    const bool clumped = K::ClumpHair(result.hair, settings.clumpCount, [&](Tavrin::Core::IParameterContainer& clump) {
        clump.SetValue(clump.GetParameterIndex("randomSeed"), static_cast<int32_t>(settings.seed));
    });
    if (!clumpStep.Done(clumped))
        return;

    Step frizzStep(result, "frizz", result.hair);
    K::Frizzer frizz(&result.hair, nullptr);
    frizz.SetValue(frizz.GetParameterIndex("amount"), settings.frizzAmount);
    frizz.SetValue(frizz.GetParameterIndex("randomSeed"), static_cast<int32_t>(settings.seed));
    if (!frizzStep.Done(frizz.Apply()))
        return;

    Step curlStep(result, "curl", result.hair);
    Tavrin::Kavrilon::Curler curl;
    curl.magnitude = settings.curlMagnitude;
    // A whole number of periods would bring every tip back to where it was.
    curl.phase = settings.curlPhase;
    // The noise adds to the magnitude in absolute units: keep it small against the curl itself.
    curl.noiseAmount = 0.05f;
    curl.Apply(result.hair);
    curlStep.Done(true);

    // The amount falls from 1 at the root to 0 at the tip: roots keep their direction off the scalp,
    // tips hang.
    Step gravityStep(result, "gravity", result.hair);
    K::CurveDiagramData amountCurve;
    amountCurve.Reset(false);
    K::GravityApplier gravity(result.hair, &amountCurve);
    gravity.SetForce(settings.gravityForce);
    gravity.SetDirection(Vector3(0.0f, 0.0f, -1.0f));
    if (!gravityStep.Done(gravity.Apply()))
        return;

    // Strands that gravity pulled into the head are bent back out of it, joint by joint: the stiff and
    // bend modes only turn strands whose tips stay above their root's surface plane, and hanging
    // tips do not. Tips hanging from curls over the crown come straight down onto it: a joint may
    // turn as far as it takes, where the default's limit lays them flat and leaves their ends inside.
    Step collisionStep(result, "collisions", result.hair);
    HeadCollisions collisions(result.surface, false);
    const bool resolved = collisions.Apply(result.hair);
    const int32_t left = resolved ? CountStrandsInsideHead(result.hair) : 0;
    if (left > 0)
        TAVRIN_LOG_ERROR("collisions left {} strands with points inside the head", left);
    result.ok = collisionStep.Done(resolved && left == 0);
}

namespace {

// The disc under the scalp's lower edge, facing down.
void MakeScalpCap(float radius, int32_t segments, Tavrin::Geometry::PolygonMesh& mesh)
{
    std::vector<Vector3> vertices;
    for (int32_t s = 0; s < segments; ++s)
        vertices.push_back(HeadPoint(radius, kScalpPolarEnd, 2.0 * kPi * s / segments));
    vertices.emplace_back(0.0f, 0.0f, static_cast<float>(radius * std::cos(kScalpPolarEnd)));
    std::vector<int32_t> counts(static_cast<size_t>(segments), 3);
    std::vector<int32_t> indices;
    for (int32_t s = 0; s < segments; ++s)
        indices.insert(indices.end(), {s, segments, (s + 1) % segments});
    mesh.Set(vertices.data(), static_cast<uint32_t>(vertices.size()), counts.data(),
             static_cast<uint32_t>(counts.size()), indices.data(), nullptr, 0, nullptr);
}

}  // namespace

struct HeadCollisions::Resolver {
    std::vector<K::HostMeshWithTransform> meshes;
    K::ResolveCollisions resolve;
};

HeadCollisions::HeadCollisions(const Tavrin::Geometry::PolygonMesh& surface, bool closedBelow)
    : resolver_(std::make_unique<Resolver>())
{
    resolver_->meshes.push_back({K::TriangleMeshAccessHandle(K::DistributionTriangleMesh::FromPolygonMesh(surface)),
                                 Tavrin::Geometry::Matrix34::Identity()});
    if (closedBelow) {
        Tavrin::Geometry::PolygonMesh cap;
        MakeScalpCap(kHeadRadius, 48, cap);
        resolver_->meshes.push_back({K::TriangleMeshAccessHandle(K::DistributionTriangleMesh::FromPolygonMesh(cap)),
                                     Tavrin::Geometry::Matrix34::Identity()});
    }
    resolver_->resolve.SetValue(K::ResolveCollisions::ResolveMode, 2);
    resolver_->resolve.SetValue(K::ResolveCollisions::AngleSegmentMax, kHalfTurn);
    // Kept turns would hold a strand pushed once in its pushed shape, recovering a fiftieth a call,
    // instead of following its guides or its swing: a take's frames are each resolved afresh.
    resolver_->resolve.SetValue(K::ResolveCollisions::PreserveRotations, false);
}

HeadCollisions::~HeadCollisions() = default;

bool HeadCollisions::Apply(IHair& hair)
{
    const Tavrin::Span<const K::HostMeshWithTransform> meshes(resolver_->meshes.data(),
                                                              static_cast<int32_t>(resolver_->meshes.size()));
    return resolver_->resolve.Apply(hair, meshes);
}

bool WriteStrandTubes(IHair& hair, const std::string& path, uint32_t& vertexCount)
{
    Tavrin::Geometry::PolygonMesh mesh;
    if (!K::MeshFromStrands(hair, K::MeshType_Cylindrical, 6, mesh))
        return false;
    vertexCount = mesh.GetVertexCount();
    return K::Testing::WriteObj(mesh, path);
}

bool WriteHeadMesh(const std::string& path, uint32_t& vertexCount)
{
    Tavrin::Geometry::PolygonMesh mesh;
    MakeClosedHead(kHeadRadius, 48, 24, mesh);
    vertexCount = mesh.GetVertexCount();
    return K::Testing::WriteObj(mesh, path);
}

std::vector<float> GetAllPoints(const IHair& hair)
{
    std::vector<Vector3> points(static_cast<size_t>(hair.GetVertexCount()));
    if (!points.empty())
        hair.GetVertices(0, hair.GetVertexCount(), points.data(), IHair::CoordinateSpace::Object);
    std::vector<float> flat;
    flat.reserve(points.size() * 3);
    for (const Vector3& p : points) {
        flat.push_back(p.x());
        flat.push_back(p.y());
        flat.push_back(p.z());
    }
    return flat;
}

}  // namespace KavrilonDemo
