// The dynamics base's inputs: the force rules and operations of a space warp's field, the
// distribution surface, picked meshes and force fields handed to the simulator, what raises
// inputs-changed, the per-frame refresh, and the release of every host force field.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "geometry/native/polygonmesh.h"
#include "platform/max/classes/classdesc.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/meshes/primitives.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "platform/max/pipeline/derivedobject.h"
#include "platform/max/pipeline/object.h"
#include "platform/max/pipeline/triobject.h"
#include "plugins/autodesk/max/dynamics/dynamicsmodifierbase.h"
#include "plugins/autodesk/max/dynamics/inputs/animatedpolygonmesh.h"
#include "plugins/autodesk/max/dynamics/inputs/maxforcefield.h"
#include "plugins/autodesk/max/kavrilon/private/curvediagrams/qtdiagramusermodifier.h"
#include "plugins/autodeskmaxtypes.h"
#include "python/simulation/hairsimulatorbase.h"

namespace dynamicsinputs_test {

namespace Kv = Tavrin::Plugins::Autodesk::Max::Kavrilon;
using Tavrin::Geometry::Matrix34;
using Tavrin::Geometry::Vector3;
using Tavrin::Plugins::Kavrilon::AnimatedPolygonMesh;
using Tavrin::Plugins::Kavrilon::HairSimulatorBase;
using Tavrin::Plugins::Kavrilon::IAnimatedPolygonMesh;

// What a field was asked, and how many of its fields are still alive.
struct FieldLog {
    struct Call {
        TimeValue t;
        Point3 position;
        Point3 velocity;
        int index;
    };
    // Filled in call order. The log lives outside the fields because the counts are read after the
    // fields have been deleted, so it has to outlive each field that refers to it.
    std::vector<Call> calls;
    int made = 0;
    int released = 0;
};

// The force depends on one input at a time, so each case shows which one reached the field.
enum class Law { Uniform, Position, Velocity, Tick, Index };

// Notes the arguments of each call, then answers with a force that depends on its law. Instances
// have to come from new, since DeleteThis deletes them.
class RecordingField : public ForceField {
public:
    RecordingField(Law law, FieldLog& log) : law_(law), log_(log) { ++log_.made; }
    Point3 Force(TimeValue t, const Point3& p, const Point3& v, int index) override
    {
        log_.calls.push_back({t, p, v, index});
        switch (law_) {
        case Law::Uniform:
            // The constant pull makes expected values easy to derive: a wrapper with force scale 2
            // must return -4 along z.
            return Point3(0.0f, 0.0f, -2.0f);
        case Law::Position:
            return p;
        case Law::Velocity:
            return v;
        case Law::Tick:
            return Point3(static_cast<float>(t), 0.0f, 0.0f);
        case Law::Index:
            return Point3(static_cast<float>(index), 0.0f, 0.0f);
        }
        // Not reached for the five laws above; it gives the function a return value on the path
        // after the switch.
        return Point3(0.0f, 0.0f, 0.0f);
    }
    void DeleteThis() override
    {
        // Counted before the delete, because log_ is a member and can't be read once the object is
        // gone.
        ++log_.released;
        delete this;
    }

private:
    Law law_;
    FieldLog& log_;
};

class RecordingWarp : public WSMObject {
public:
    RecordingWarp(Class_ID id, Law law, FieldLog& log) : id_(id), law_(law), log_(log) {}
    Class_ID ClassID() override { return id_; }
    void GetClassName(MSTR& name, bool = true) const override { name = "Recording Warp"; }
    // Each call allocates a new field, which the caller then owns and has to release through
    // DeleteThis. The made and released counts rest on this.
    ForceField* GetForceField(INode*) override { return new RecordingField(law_, log_); }

private:
    Class_ID id_;
    Law law_;
    FieldLog& log_;
};

// A space warp that hands out no field.
class SilentWarp : public WSMObject {
public:
    // GetForceField is not overridden here, so the base class's answer applies, and the rebuild
    // test expects this node to be left out.
    Class_ID ClassID() override { return Class_ID(0x7E57D100, 2); }
    void GetClassName(MSTR& name, bool = true) const override { name = "Silent Warp"; }
};

// Both halves of a class id count: the rules test below pairs each first half with another second
// half and expects no match.
constexpr Class_ID kWeightedIds[] = {Class_ID(0x45F47BC1, 0x283B4E1A), Class_ID(0x000E523C, 0x00000000)};
constexpr Class_ID kPlainId(0x7E57D100, 1);

TEST(DynamicsForceRules, ScalesTicksAndWeightedClasses)
{
    struct Scale {
        float force, velocity, fieldForce, fieldVelocity;
    };
    // The field's force scale is the modifier's times 16000: 15000 gives 2.4e8 and 25 gives
    // 400000. The velocity scale is divided by the unmultiplied force scale, so 1 over 25 gives
    // 0.04.
    for (const Scale& s : {Scale{15000.0f, 3.125f, 2.4e8f, 3.125f / 15000.0f}, Scale{25.0f, 1.0f, 400000.0f, 0.04f},
                           Scale{1.0f, 1.0f, 16000.0f, 1.0f}}) {
        EXPECT_FLOAT_EQ(Kv::FieldForceScale(s.force), s.fieldForce) << s.force;
        EXPECT_FLOAT_EQ(Kv::FieldVelocityScale(s.velocity, s.force), s.fieldVelocity) << s.force;
    }
    // Seconds become ticks at 4800 a second, cut towards zero: half a tick gives 0 from either
    // side, where rounding down would give -1 for the negative one. The last case checks that
    // seven ticks reached through a division don't slip to 6.
    struct Tick {
        double seconds;
        TimeValue ticks;
    };
    for (const Tick& c : {Tick{0.5, 2400}, Tick{1.0 / 9600.0, 0}, Tick{-1.0 / 9600.0, 0}, Tick{-0.5, -2400},
                          Tick{2.0, 9600}, Tick{1.0 / 4800.0 * 7.0, 7}})
        EXPECT_EQ(Kv::ForceFieldTicks(c.seconds), c.ticks) << c.seconds;
    for (const Class_ID& id : kWeightedIds)
        EXPECT_TRUE(Kv::IsWeightedForceFieldClass(id));
    for (const Class_ID& id : {kPlainId, Class_ID(0x45F47BC1, 0), Class_ID(0x000E523C, 1)})
        EXPECT_FALSE(Kv::IsWeightedForceFieldClass(id));
}

// Runs both ways of adding forces over the same three points. Each row changes one thing, such as
// a list of the wrong length or a class without weights, and the field's law shows what reached
// it.
TEST(DynamicsForceRules, ForceOperationsTable)
{
    const std::vector<Vector3> positions = {Vector3(1.0f, 2.0f, 3.0f), Vector3(4.0f, 5.0f, 6.0f), Vector3(7.0f, 8.0f, 9.0f)};
    const std::vector<Vector3> velocities = {Vector3(10.0f, 0.0f, 0.0f), Vector3(20.0f, 0.0f, 0.0f), Vector3(30.0f, 0.0f, 0.0f)};
    // One weight below 1, one above and one of zero, so that halving, doubling and cancelling each
    // show up on a different point.
    const std::vector<float> weights = {0.5f, 2.0f, 0.0f};
    enum class Op { Add, Weighted };
    struct Case {
        const char* name;
        Law law;
        bool weightedClass;
        Op op;
        std::vector<Vector3> forcesBefore;
        std::vector<Vector3> velocities;
        std::vector<float> weights;
        std::vector<Vector3> expected;
    };
    const float s = 2.0f;  // the field's force scale
    // The wrapper is built with force scale 2 and velocity scale 0.5. A velocity of 10 thus
    // reaches the field as 5 and returns as a force of 10, and the uniform -2 becomes -4, or -2
    // with a weight of 0.5. Lists of velocities or weights that don't match the number of points
    // are disregarded as a whole, not used for the points they cover.
    const std::vector<Case> cases = {
        {"positions reach the field", Law::Position, false, Op::Add, {}, velocities, {},
         {s * positions[0], s * positions[1], s * positions[2]}},
        {"velocities scaled by the velocity scale", Law::Velocity, false, Op::Add, {}, velocities, {},
         {Vector3(s * 5.0f, 0, 0), Vector3(s * 10.0f, 0, 0), Vector3(s * 15.0f, 0, 0)}},
        {"velocities of another length are zero", Law::Velocity, false, Op::Add, {}, {velocities[0]}, {},
         {Vector3(0.0f), Vector3(0.0f), Vector3(0.0f)}},
        {"each point its own index", Law::Index, false, Op::Add, {}, velocities, {},
         {Vector3(0.0f), Vector3(s, 0, 0), Vector3(2 * s, 0, 0)}},
        {"forces of the right length are added to", Law::Uniform, false, Op::Add,
         {Vector3(1.0f), Vector3(2.0f), Vector3(3.0f)}, velocities, {},
         {Vector3(1, 1, 1 - 2 * s), Vector3(2, 2, 2 - 2 * s), Vector3(3, 3, 3 - 2 * s)}},
        {"forces of another length are zeroed first", Law::Uniform, false, Op::Add, {Vector3(9.0f)}, velocities, {},
         {Vector3(0, 0, -2 * s), Vector3(0, 0, -2 * s), Vector3(0, 0, -2 * s)}},
        {"a weighted class takes the weights", Law::Uniform, true, Op::Weighted, {}, velocities, weights,
         {Vector3(0, 0, -2 * s * 0.5f), Vector3(0, 0, -2 * s * 2.0f), Vector3(0.0f)}},
        {"another class ignores them", Law::Uniform, false, Op::Weighted, {}, velocities, weights,
         {Vector3(0, 0, -2 * s), Vector3(0, 0, -2 * s), Vector3(0, 0, -2 * s)}},
        {"weights of another length are ignored", Law::Uniform, true, Op::Weighted, {}, velocities, {3.0f},
         {Vector3(0, 0, -2 * s), Vector3(0, 0, -2 * s), Vector3(0, 0, -2 * s)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FieldLog log;
        // The wrapper takes ownership of the raw field. The log is declared before it and so is
        // destroyed after it, which lets the release still be counted.
        Kv::MaxForceField field(new RecordingField(c.law, log), s, 0.5f, c.weightedClass);
        // Copied because the call changes the list in place, and resizes it when its length
        // differs from the number of points.
        std::vector<Vector3> forces = c.forcesBefore;
        if (c.op == Op::Add)
            field.AddForces(forces, positions, c.velocities, 0.01f, 0.5f);
        else
            field.AddForcesWeighted(forces, positions, c.velocities, c.weights, 0.01f, 0.5f);
        ASSERT_EQ(forces.size(), c.expected.size());
        for (size_t i = 0; i < forces.size(); ++i)
            EXPECT_LT((forces[i] - c.expected[i]).Length(), 1e-4f) << "point " << i;
        // The field is asked once per point in each row, even where the weight is zero or the
        // velocities were dropped.
        ASSERT_EQ(log.calls.size(), positions.size());
        // The last argument, 0.5 seconds, is the time: 0.5 * 4800 = 2400. The 0.01 before it would
        // have given 48.
        for (const FieldLog::Call& call : log.calls)
            EXPECT_EQ(call.t, 2400);
    }
    // No points: nothing is asked and the forces stay.
    FieldLog log;
    Kv::MaxForceField field(new RecordingField(Law::Uniform, log), s, 1.0f, true);
    // One force against no points is a length mismatch too, yet here the list must not be cleared
    // or resized.
    std::vector<Vector3> kept = {Vector3(5.0f)};
    field.AddForces(kept, {}, {}, 0.01f, 0.0f);
    field.AddForcesWeighted(kept, {}, {}, {}, 0.01f, 0.0f);
    EXPECT_EQ(kept.size(), 1u);
    EXPECT_TRUE(log.calls.empty());
    // One force: index 0, the scaled velocity, the truncated tick.
    const Vector3 one = field.GetForce(1.0 / 9600.0, Vector3(1, 2, 3), Vector3(4, 0, 0));
    EXPECT_LT((one - Vector3(0, 0, -2 * s)).Length(), 1e-6f);
    ASSERT_EQ(log.calls.size(), 1u);
    EXPECT_EQ(log.calls[0].t, 0);
    EXPECT_EQ(log.calls[0].index, 0);
    EXPECT_FLOAT_EQ(log.calls[0].velocity.x, 4.0f);
}

TEST(DynamicsForceRules, TheHostFieldIsReleasedWithTheWrapper)
{
    FieldLog log;
    {
        auto field = std::make_shared<Kv::MaxForceField>(new RecordingField(Law::Uniform, log), 1.0f, 1.0f, false);
        auto shared = field;
        // Dropping one of two owners must not release the host field; that happens when the second
        // goes at the end of the block.
        field.reset();
        EXPECT_EQ(log.released, 0) << "still held";
    }
    EXPECT_EQ(log.made, 1);
    EXPECT_EQ(log.released, 1);
}

// A modifier with the physics modifier's two lists (5 meshes, 6 warps) and a simulator that only
// keeps what it is handed.
enum : ParamID { kMeshes = 5, kWarps = 6 };

class InputsModifier : public Kv::QtDiagramUserModifier<DynamicsModifierBase> {
public:
    InputsModifier(ClassDesc2* desc, bool withMeshes)
    {
        // An id of -1 stands for having no mesh list. The parameter block still holds one, and the
        // scene still fills it, so a test without meshes shows that the list is ignored and not
        // merely empty.
        SetNodeListParamIds(withMeshes ? ParamID(kMeshes) : ParamID(-1), kWarps);
        desc->MakeAutoParamBlocks(this);
    }
    Class_ID ClassID() override { return Class_ID(0x7E57D1A0, 0x7E57D1A1); }
    void GetClassName(MSTR& name, bool = true) const override { name = "InputsTest"; }
    // With no channels and an empty ModifyObject the object passes through unchanged; the tests
    // call the update methods directly.
    ChannelMask ChannelsUsed() override { return 0; }
    ChannelMask ChannelsChanged() override { return 0; }
    void ModifyObject(TimeValue, ModContext&, ObjectState*, INode*) override {}
    HairSimulatorBase* GetSimulator() override { return &simulator; }
    // Together with the velocity scale below, this gives the fields a force scale of 15000 * 16000
    // = 2.4e8 and a velocity scale of 3.125 / 15000.
    float GetForceScale() override { return 15000.0f; }
    float GetVelocityScale() override { return 3.125f; }
    const Tavrin::Plugins::MaxTriangleMeshAccess* GetDistributionMesh() override
    {
        // Null makes the base fall back on the empty placeholder. Otherwise the pointer refers to
        // the member, so it is good for as long as the modifier lives.
        return surface.IsValid() ? &surface : nullptr;
    }

    // Public so that the tests can look at what the rebuild handed over.
    HairSimulatorBase simulator;
    Tavrin::Plugins::MaxTriangleMeshAccess surface;
};

class InputsClassDesc : public ClassDesc2 {
public:
    int IsPublic() override { return 0; }
    // Creates nothing, as the tests build the modifier themselves with new; the descriptor is
    // there to carry the parameter block.
    void* Create(BOOL) override { return nullptr; }
    const MCHAR* ClassName() override { return "InputsTest"; }
    SClass_ID SuperClassID() override { return OSM_CLASS_ID; }
    Class_ID ClassID() override { return Class_ID(0x7E57D1A0, 0x7E57D1A1); }
    const MCHAR* Category() override { return "Testing"; }
    const MCHAR* InternalName() override { return "InputsTest"; }
};

ClassDesc2* InputsDesc()
{
    // Both statics are set up once, on the first call. The descriptor has to come first, because
    // the block description is given its address.
    static InputsClassDesc desc;
    static ParamBlockDesc2* block = [] {
        // P_AUTO_CONSTRUCT is what lets MakeAutoParamBlocks create the block in the modifier's
        // constructor. Both tables start at size 0, so a list holds just what a test appends.
        auto* d = new ParamBlockDesc2(0, "params", 0, &desc, P_AUTO_CONSTRUCT, 0);
        d->AddParam(kMeshes, "collisionMeshes", TYPE_INODE_TAB, P_VARIABLE_SIZE | P_NO_INIT, 0).TabSize(0);
        d->AddParam(kWarps, "forceFields", TYPE_INODE_TAB, P_VARIABLE_SIZE | P_NO_INIT, 0).TabSize(0);
        return d;
    }();
    (void)block;
    return &desc;
}

Matrix3 Moved(float x, float y, float z)
{
    Matrix3 tm;
    tm.SetTrans(Point3(x, y, z));
    return tm;
}

// A scene with one owner node carrying the modifier, three spheres as collision meshes and five
// warp entries, two of which yield a field.
struct InputsScene {
    explicit InputsScene(bool withMeshes = true)
    {
        core = GetCOREInterface();
        // The core interface is shared by the tests, so nodes of an earlier one are cleared here
        // and this scene's own in the destructor.
        core->ResetScene();
        auto* strands = new SphereObject();
        owner = core->CreateObjectNode(strands, "Owner");
        // The offset along z tells the owner's transform apart from identity and from the balls,
        // which are moved along x.
        owner->SetNodeTM(0, Moved(0.0f, 0.0f, 7.0f));
        modifier = new InputsModifier(InputsDesc(), withMeshes);
        // The owning node is where the modifier gets its object-to-world transform from; the last
        // test shows that asking without one throws.
        GetOrCreateDerivedObject(owner)->AddModifier(modifier);
        for (int i = 0; i < 3; ++i) {
            auto* ball = new SphereObject();
            // Radii 2, 3 and 4 at x = 10, 20 and 30, so a mix-up in the order of the meshes shows
            // in their transforms.
            ball->pblock->SetValue(sphere_radius, 0, 2.0f + static_cast<float>(i));
            balls[i] = core->CreateObjectNode(ball, ("Ball" + std::to_string(i)).c_str());
            balls[i]->SetNodeTM(0, Moved(10.0f * static_cast<float>(i + 1), 0.0f, 0.0f));
            Block()->Append(kMeshes, 1, &balls[i]);
        }
        INode* none = nullptr;
        // The order matters to the tests: entry 2 is the weighted warp and entry 4 the plain one,
        // while 0, 1 and 3 yield no field.
        INode* warps[] = {core->CreateObjectNode(new SphereObject(), "NotAWarp"), none,
                          core->CreateObjectNode(new RecordingWarp(kWeightedIds[0], Law::Uniform, log), "Warp"),
                          core->CreateObjectNode(new SilentWarp(), "Silent"),
                          core->CreateObjectNode(new RecordingWarp(kPlainId, Law::Uniform, log), "Plain")};
        Block()->Append(kWarps, 5, warps);
    }
    ~InputsScene() { core->ResetScene(); }
    IParamBlock2* Block() { return modifier->GetParamBlock(); }
    void Rebuild(TimeValue t = 0)
    {
        // A validity interval starts at FOREVER and is narrowed by what is evaluated, so each
        // update gets a new one.
        Interval valid = FOREVER;
        modifier->UpdateCollisionMeshes(t, valid);
    }

    Interface* core = nullptr;
    INode* owner = nullptr;
    InputsModifier* modifier = nullptr;
    INode* balls[3] = {};
    // Still alive while the destructor's body resets the scene, so a field released at that point
    // can count itself.
    FieldLog log;
};

// Transforming the origin leaves just the translation and doesn't depend on how the matrix stores
// it.
Vector3 Translation(const Matrix34& m) { return Tavrin::Geometry::TransformPoint(m, Vector3(0.0f)); }

size_t FaceCount(IAnimatedPolygonMesh& mesh)
{
    Tavrin::Geometry::PolygonMesh polygons;
    mesh.GetPolygonMesh(polygons);
    return static_cast<size_t>(polygons.GetFaceCount());
}

TEST(DynamicsInputs, ARebuildHandsTheSimulatorTheSurfaceMeshesAndWarpFields)
{
    InputsScene scene;
    HairSimulatorBase& simulator = scene.modifier->simulator;
    scene.Rebuild();
    // No distribution surface: the empty static placeholder.
    ASSERT_NE(simulator.surfaceMesh, nullptr);
    EXPECT_EQ(simulator.surfaceMesh->GetKind(), IAnimatedPolygonMesh::Static);
    EXPECT_EQ(FaceCount(*simulator.surfaceMesh), 0u);
    EXPECT_LT(Translation(simulator.surfaceMesh->GetTransform()).Length(), 1e-6f);
    ASSERT_EQ(simulator.collisionMeshes.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(simulator.collisionMeshes[i]->GetKind(), IAnimatedPolygonMesh::Deforming);
        EXPECT_LT((Translation(simulator.collisionMeshes[i]->GetTransform()) - Vector3(10.0f * (i + 1), 0, 0)).Length(), 1e-5f);
        EXPECT_GT(FaceCount(*simulator.collisionMeshes[i]), 0u);
    }
    // Only the two space warps that hand out a field: not the sphere, the empty entry or the silent warp.
    ASSERT_EQ(simulator.forceFields.size(), 2u);
    // Fields keep the order of the list, with the skipped entries closed up: entry 2 becomes field
    // 0 and entry 4 field 1.
    auto* weighted = dynamic_cast<Kv::MaxForceField*>(simulator.forceFields[0].get());
    auto* plain = dynamic_cast<Kv::MaxForceField*>(simulator.forceFields[1].get());
    ASSERT_TRUE(weighted && plain);
    EXPECT_TRUE(weighted->IsWeighted());
    EXPECT_FALSE(plain->IsWeighted());
    EXPECT_FLOAT_EQ(plain->GetForceScale(), 2.4e8f);
    EXPECT_FLOAT_EQ(plain->GetVelocityScale(), 3.125f / 15000.0f);
    // The first rebuild goes from nothing to three meshes and two fields, so the changed flag is
    // up, while the out-of-date marks are cleared by the same call.
    EXPECT_TRUE(scene.modifier->InputsChanged());
    EXPECT_FALSE(scene.modifier->CollisionMeshesOutOfDate() || scene.modifier->ForceFieldsOutOfDate());

    // A live distribution surface: a deforming copy at the owner's transform.
    auto* ball = new SphereObject();
    // The conversion may return the sphere itself or a separate object, which is why the cleanup
    // below compares the two before deleting.
    auto* tri = static_cast<TriObject*>(ball->ConvertToType(0, triObjectClassID));
    ASSERT_NE(tri, nullptr);
    scene.modifier->surface = Tavrin::Plugins::MaxTriangleMeshAccess(&tri->mesh, 0u);
    scene.Rebuild();
    EXPECT_EQ(simulator.surfaceMesh->GetKind(), IAnimatedPolygonMesh::Deforming);
    EXPECT_EQ(FaceCount(*simulator.surfaceMesh), static_cast<size_t>(tri->mesh.getNumFaces()));
    EXPECT_LT((Translation(simulator.surfaceMesh->GetTransform()) - Vector3(0, 0, 7)).Length(), 1e-5f);
    // The access points into tri's mesh, so it is emptied before that mesh is deleted.
    scene.modifier->surface = Tavrin::Plugins::MaxTriangleMeshAccess();
    if (tri != static_cast<Object*>(ball))
        tri->DeleteThis();
    ball->DeleteThis();
}

TEST(DynamicsInputs, OnlyAChangedCountRaisesInputsChanged)
{
    InputsScene scene;
    scene.Rebuild();
    // Lowered by hand, because a rebuild with equal counts doesn't raise the flag and a flag left
    // over from the first rebuild would hide that.
    scene.modifier->SetInputsChanged(false);
    scene.Rebuild();
    EXPECT_FALSE(scene.modifier->InputsChanged()) << "same counts";
    // Removing one of three collision nodes.
    scene.Block()->Delete(kMeshes, 1, 1);
    scene.Rebuild();
    EXPECT_EQ(scene.modifier->simulator.collisionMeshes.size(), 2u);
    EXPECT_TRUE(scene.modifier->InputsChanged());
    scene.modifier->SetInputsChanged(false);
    // One warp fewer.
    scene.Block()->Delete(kWarps, 2, 1);
    scene.Rebuild();
    EXPECT_EQ(scene.modifier->simulator.forceFields.size(), 1u);
    EXPECT_TRUE(scene.modifier->InputsChanged());
}

TEST(DynamicsInputs, TheFrameRefreshFollowsMovingAndDeformingNodes)
{
    InputsScene scene;
    HairSimulatorBase& simulator = scene.modifier->simulator;
    scene.Rebuild();
    scene.modifier->SetInputsChanged(false);
    // Kept to compare addresses: the refresh has to update this object and not put a new one in
    // its place, so whoever holds it sees the new state.
    IAnimatedPolygonMesh* first = simulator.collisionMeshes[0].get();
    Tavrin::Geometry::PolygonMesh before;
    first->GetPolygonMesh(before);
    scene.balls[0]->SetNodeTM(0, Moved(-5.0f, 1.0f, 2.0f));
    // The radius goes from 2 to 9, so a vertex has to end up 4.5 times as far from the centre.
    static_cast<SphereObject*>(scene.balls[0]->GetObjectRef())->pblock->SetValue(sphere_radius, 0, 9.0f);
    Interval valid = FOREVER;
    scene.modifier->UpdateTransforms(0, valid);
    ASSERT_EQ(simulator.collisionMeshes.size(), 3u);
    EXPECT_EQ(simulator.collisionMeshes[0].get(), first) << "refreshed in place";
    EXPECT_LT((Translation(first->GetTransform()) - Vector3(-5, 1, 2)).Length(), 1e-5f);
    Tavrin::Geometry::PolygonMesh after;
    first->GetPolygonMesh(after);
    // Vertex 0 can be compared only if both meshes have the same vertices. Their lengths are free
    // of the node's move because points stay in object space and the transform is kept apart.
    ASSERT_EQ(after.GetVertexCount(), before.GetVertexCount());
    ASSERT_GT(after.GetVertexCount(), 0);
    EXPECT_NEAR(after.GetVertex(0).Length() / before.GetVertex(0).Length(), 9.0f / 2.0f, 1e-3f) << "the new radius";
    // The static placeholder keeps its identity transform.
    EXPECT_LT(Translation(simulator.surfaceMesh->GetTransform()).Length(), 1e-6f);

    // A picked node deleted from the scene: the refresh rebuilds instead of failing.
    scene.core->DeleteNode(scene.balls[2]);
    valid = FOREVER;
    EXPECT_NO_THROW(scene.modifier->UpdateTransforms(0, valid));
    // The deleted node leaves two meshes, and that change of count raises the flag lowered
    // earlier. The pointer first is not used from here on, since a rebuild may replace the meshes.
    EXPECT_EQ(simulator.collisionMeshes.size(), 2u);
    EXPECT_TRUE(scene.modifier->InputsChanged());
}

TEST(DynamicsInputs, WithoutACollisionListOnlyFieldsAreSupplied)
{
    InputsScene scene(false);
    scene.Rebuild();
    // Without a mesh list there is no surface at all, not even the empty placeholder of the other
    // tests.
    EXPECT_EQ(scene.modifier->simulator.surfaceMesh, nullptr);
    EXPECT_TRUE(scene.modifier->simulator.collisionMeshes.empty());
    EXPECT_EQ(scene.modifier->simulator.forceFields.size(), 2u);
    Interval valid = FOREVER;
    // The refresh has to cope with a missing list as well and must not start filling the meshes.
    scene.modifier->UpdateTransforms(0, valid);
    EXPECT_TRUE(scene.modifier->simulator.collisionMeshes.empty());
}

TEST(DynamicsInputs, EveryHostFieldIsReleased)
{
    FieldLog* log = nullptr;
    int made = 0;
    {
        InputsScene scene;
        log = &scene.log;
        // Four rebuilds at frames 160 ticks apart with two fields each make 8. Each one after the
        // first drops the previous pair, so 6 are released and the simulator still holds the last
        // 2.
        for (int i = 0; i < 4; ++i)
            scene.Rebuild(i * 160);
        EXPECT_EQ(scene.log.made, 8);
        EXPECT_EQ(scene.log.released, 6) << "each rebuild lets the previous fields go";
        // Clearing the simulator's list drops the last owners, which shows that the modifier keeps
        // no further reference to the fields.
        scene.modifier->simulator.forceFields.clear();
        EXPECT_EQ(scene.log.released, 8);
        // Copied out because the log goes with the scene at the end of this block.
        made = scene.log.made;
    }
    (void)log;
    EXPECT_EQ(made, 8);
}

TEST(DynamicsInputs, NoOwningNodeIsALogicError)
{
    // Not added to a node, so there is no transform to read. No scene owns the modifier either,
    // which is why it is deleted by hand.
    auto* modifier = new InputsModifier(InputsDesc(), true);
    EXPECT_THROW(modifier->GetObjectToWorldTransform(0), std::logic_error);
    modifier->DeleteThis();
}

}  // namespace dynamicsinputs_test
