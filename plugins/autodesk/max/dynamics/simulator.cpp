#include "plugins/autodesk/max/dynamics/simulator.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "geometry/native/pointcloudtree.h"
#include "hair/curvediagramdata.h"
#include "hair/strandhelpers.h"
#include "platform/max/core/inode.h"
#include "platform/max/maxscript/listener.h"
#include "platform/max/pipeline/object.h"
#include "platform/physics/maxposes.h"
#include "platform/physics/physx.h"
#include "plugins/autodesk/max/commonimplementation.h"
#include "plugins/autodesk/max/dynamics/collisionapproximation.h"
#include "plugins/autodesk/max/kavrcore/kavrcore.h"
#include "plugins/autodesk/max/kavrilon/private/hair.h"
#include "plugins/autodesk/max/services/hostui.h"
#include "plugins/autodeskmaxtypes.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace simulator_detail {

using Tavrin::Kavrilon::IHair;
using CoordinateSpace = IHair::CoordinateSpace;

constexpr float kQuarterTurn = 1.5707964f;
constexpr float kShortestSegment = 1e-5f;
constexpr float kSmallestWispRadius = 0.05f;

IHair* AsIHair(IHair3Max__deprecated& hair) { return dynamic_cast<IHair*>(&hair); }

int PointCount(const IHair& hair, int strand)
{
    int32_t count = 0;
    return hair.GetStrandPointCounts(strand, 1, &count) ? std::max(count, 0) : 0;
}

// The strand's points in object space.
std::vector<Point3> ObjectPoints(const IHair& hair, int strand)
{
    const int count = PointCount(hair, strand);
    std::vector<Geometry::Vector3> points(static_cast<size_t>(count));
    std::vector<Point3> result;
    if (count == 0 || !hair.GetStrandPoints(strand, 0, count, points.data(), CoordinateSpace::Object))
        return result;
    for (const Geometry::Vector3& p : points)
        result.emplace_back(p.x(), p.y(), p.z());
    return result;
}

Matrix3 StrandToObject(IHair3Max__deprecated& hair, int strand)
{
    return hair.HasStrandTransforms() ? hair.StrandTransform(strand) : Matrix3();
}

Matrix3 WithoutScale(Matrix3 m)
{
    for (int axis = 0; axis < 3; ++axis) {
        const float length = Length(m.GetRow(axis));
        if (length > 0)
            m.SetRow(axis, m.GetRow(axis) / length);
    }
    return m;
}

Point3 Normalized(const Point3& v)
{
    const float length = Length(v);
    return length > 0 ? v / length : v;
}

// The direction of the segment starting at point q, or of the nearest segment that has one; zero
// when every point of the strand coincides.
Point3 SegmentDirection(const std::vector<Point3>& pts, size_t q)
{
    for (size_t d = 0; d < pts.size(); ++d)
        for (size_t k : {q + d, q - d}) {
            if (k + 1 >= pts.size() || k > q + d)
                continue;
            const Point3 v = pts[k + 1] - pts[k];
            if (Length(v) >= kShortestSegment)
                return Normalized(v);
        }
    return Point3(0.0f, 0.0f, 0.0f);
}

NxActor* CreateBody(NxScene& scene, const NxShapeDesc& shape, bool kinematic, float density, const Matrix3& pose)
{
    NxBodyDesc body;
    if (kinematic)
        body.flags |= NX_BF_KINEMATIC;
    NxActorDesc desc;
    desc.shapes.push_back(const_cast<NxShapeDesc*>(&shape));
    desc.body = &body;
    desc.density = density;
    desc.globalPose = PoseFromMatrix3(pose);
    return scene.createActor(desc);
}

NxVec3 InFrame(const NxActor* actor, const NxVec3& v)
{
    return actor != nullptr ? actor->getGlobalPose().M.transposed() * v : v;
}

}  // namespace simulator_detail

using namespace simulator_detail;

Simulator::Simulator(NxPhysicsSDK* sdk, NxScene* scene) : physicsSdk_(sdk), scene_(scene) {}

Simulator::~Simulator()
{
    if (physicsSdk_ == nullptr || scene_ == nullptr)
        return;
    ClearCollisionApproximations();
    for (NxActor* actor : segmentActors_)
        if (actor != nullptr)
            scene_->releaseActor(*actor);
    for (NxActor* actor : nxRoots_)
        if (actor != nullptr)
            scene_->releaseActor(*actor);
    for (NxJoint* joint : joints_)
        if (joint != nullptr)
            scene_->releaseJoint(*joint);
    for (ForceField* field : forceFields_)
        if (field != nullptr)
            field->DeleteThis();
}

bool Simulator::IsSimulated(int strand) const
{
    // Strands of no length give bodies without a direction: none when the longest has none.
    const float length = strandLengths_[static_cast<size_t>(strand)];
    return maxStrandLength_ > 0 && length > 0 && length >= 0.01f * maxStrandLength_;
}

float Simulator::Factor(const SimulatorFactor& factor, IHair3Max__deprecated& hair, int strand, int point, float f,
                        bool alongStrand) const
{
    float value = factor.value;
    if (factor.curve != nullptr)
        value *= factor.curve->Evaluate(f);
    IHair* h = AsIHair(hair);
    if (factor.map != nullptr) {
        ::Point3 uvw = hair.StrandPointTextureCoordinate(strand, point);
        if (alongStrand)
            uvw.z = f;
        const ::Point3 position = uvw * 100.0f;
        value *= EvaluateTexmapMono(factor.map, uvw, &position);
    }
    if (factor.channelType != -1 && h != nullptr) {
        float channel = 1.0f;
        const Tavrin::Kavrilon::StrandChannel which{factor.channelType, static_cast<uint32_t>(factor.channelIndex)};
        if (auto* base = dynamic_cast<const HairBase*>(h); base != nullptr && GetStrandChannelValue(which, *base, strand, point, channel))
            value *= channel;
    }
    return value;
}

Matrix3 Simulator::ComputeRootPose(IHair3Max__deprecated& hair, int strand, const Matrix3& nodeTransform)
{
    const Matrix3 T = StrandToObject(hair, strand) * nodeTransform;
    const Point3 origin = T.GetTrans();
    Point3 a(0.0f, 0.0f, 1.0f);
    if (IHair* h = AsIHair(hair)) {
        const Point3 d = SegmentDirection(ObjectPoints(*h, strand), 0);
        if (Length(d) > 0)
            a = Normalized(nodeTransform.VectorTransform(d));
    }
    Geometry::Matrix34 pose =
        Geometry::Matrix34::LookAt(Geometry::Vector3(0.0f), Geometry::Vector3(a.x, a.y, a.z), Geometry::Vector3(0.0f, 1.0f, 0.0f)) *
        Geometry::Matrix34::RotationY(kQuarterTurn);
    Matrix3 result = ToMatrix3(pose);
    result.SetTrans(origin);
    return result;
}

void Simulator::ComputeRelWispSizes(IHair3Max__deprecated& hair, std::vector<float>& out)
{
    IHair* h = AsIHair(hair);
    const int count = h != nullptr ? h->GetStrandCount() : 0;
    out.assign(static_cast<size_t>(std::max(count, 0)), parameters.wispRad);
    if (count < 2)
        return;
    std::vector<Geometry::Vector3> roots;
    for (int i = 0; i < count; ++i) {
        const std::vector<Point3> pts = ObjectPoints(*h, i);
        const size_t s = i < static_cast<int>(startSegments_.size()) ? static_cast<size_t>(std::max(startSegments_[i], 0)) : 0;
        const Point3 p = s < pts.size() ? pts[s] : (pts.empty() ? Point3(0.0f, 0.0f, 0.0f) : pts.back());
        roots.emplace_back(p.x, p.y, p.z);
    }
    Geometry::PointCloudAdaptor cloud{&roots};
    Geometry::PointCloudTree tree(3, cloud, nanoflann::KDTreeSingleIndexAdaptorParams(10));
    tree.buildIndex();
    std::fill(out.begin(), out.end(), -1.0f);
    for (int i = 0; i < count; ++i) {
        uint32_t indices[2] = {0, 0};
        float distances[2] = {0, 0};
        const size_t found = tree.knnSearch(roots[static_cast<size_t>(i)].data(), 2, indices, distances);
        // The first answer is the strand itself (or one at the same place).
        const uint32_t n = found > 1 ? (indices[0] == static_cast<uint32_t>(i) ? indices[1] : indices[0]) : static_cast<uint32_t>(i);
        const float d = found > 1 ? std::sqrt(distances[1]) : 0.0f;
        float size = out[n] < 0 ? 0.5f * d - 0.01f : d - out[n] - 0.01f;
        out[static_cast<size_t>(i)] = std::max(size, 0.001f);
    }
}

bool Simulator::Initialize(IHair3Max__deprecated& hair)
{
    IHair* h = AsIHair(hair);
    const int count = h != nullptr ? h->GetStrandCount() : 0;
    if (scene_ == nullptr || count <= 0)
        return false;
    if (h->HasStrandGroups()) {
        std::vector<int32_t> groups(static_cast<size_t>(count), 0);
        if (h->GetStrandGroups(0, count, groups.data()) &&
            std::any_of(groups.begin(), groups.end(), [](int32_t g) { return g != 0; })) {
            KavrMsgBoxF(L"You are using a strand stucture with more than one group.\nMultiple groups aren't supported yet in dynamics, sorry.");
            return false;
        }
    }
    maxWispRadius_ = maxSegmentLength_ = 0;
    maxStrandLength_ = 0;

    std::vector<std::vector<Point3>> points(static_cast<size_t>(count));
    startSegments_.assign(static_cast<size_t>(count), 0);
    bool clampShown = false;
    for (int i = 0; i < count; ++i) {
        points[i] = ObjectPoints(*h, i);
        const int P = static_cast<int>(points[i].size());
        int s = parameters.startSeg;
        if (parameters.startSegMap != nullptr) {
            const ::Point3 uvw = hair.StrandPointTextureCoordinate(i, 0);
            const ::Point3 position = uvw * 100.0f;
            s = static_cast<int>(std::roundf(EvaluateTexmapMono(parameters.startSegMap, uvw, &position) * static_cast<float>(P - 1)));
        }
        if (parameters.startSegChanType != -1) {
            float v = 0.0f;
            const Tavrin::Kavrilon::StrandChannel which{parameters.startSegChanType, static_cast<uint32_t>(parameters.startSegChanIndex)};
            if (auto* base = dynamic_cast<const HairBase*>(h); base != nullptr)
                GetStrandChannelValue(which, *base, i, 0, v);
            s = static_cast<int>(std::roundf(static_cast<float>(P - 1) * std::clamp(v, 0.0f, 1.0f)));
        }
        if (s >= P && P > 0) {
            s = P - 1;
            if (!clampShown) {
                KavrMsgBoxF(L"You first segment in simulation exceeds number of actual segments.\nChanging start segment parameter...");
                clampShown = true;
            }
        }
        startSegments_[i] = std::max(s, 0);
    }

    strandLengths_.assign(static_cast<size_t>(count), 0.0f);
    for (int i = 0; i < count; ++i) {
        for (size_t q = 1; q < points[i].size(); ++q)
            strandLengths_[i] += Length(points[i][q] - points[i][q - 1]);
        maxStrandLength_ = std::max(maxStrandLength_, strandLengths_[i]);
    }

    const Matrix3& node = nodeTransforms[2];
    distributionActor_ = nullptr;
    if (parameters.previewCol) {
        NxActor** actors = scene_->getActors();
        for (NxU32 a = 0; a < scene_->getNbActors() && distributionActor_ == nullptr; ++a)
            if (actors[a]->isDynamic() && Matrix3FromPose(actors[a]->getGlobalPose()).Equals(node, 0.001f))
                distributionActor_ = actors[a];
    }

    size_t segments = 0;
    for (int i = 0; i < count; ++i)
        segments += static_cast<size_t>(std::max(static_cast<int>(points[i].size()) - startSegments_[i] - 1, 0));
    nxRoots_.assign(distributionActor_ == nullptr ? static_cast<size_t>(count) : 0, nullptr);
    segmentActors_.assign(segments, nullptr);
    joints_.assign(segments, nullptr);
    segmentLengths_.assign(segments, 0.0f);

    std::vector<float> relative;
    const bool autoWisp = parameters.autoWisp != 0 && count > 1;
    if (autoWisp)
        ComputeRelWispSizes(hair, relative);

    bool askedSmallRadius = false, fixSmallRadius = false;
    size_t global = 0;
    for (int i = 0; i < count; ++i) {
        const std::vector<Point3>& pts = points[i];
        const int P = static_cast<int>(pts.size());
        const int s = startSegments_[i];
        const int n = std::max(P - s - 1, 0);
        const Matrix3 F = WithoutScale(StrandToObject(hair, i) * node);
        const bool simulated = IsSimulated(i);
        if (distributionActor_ == nullptr && simulated) {
            NxSphereShapeDesc sphere;
            sphere.radius = parameters.wispScale.value;
            if (!(sphere.radius > 0))
                sphere.radius = kSmallestWispRadius;
            nxRoots_[i] = CreateBody(*scene_, sphere, true, 10000, ComputeRootPose(hair, i, node));
            if (nxRoots_[i] == nullptr)
                return false;
        }
        const size_t first = global;
        for (int k = 0; k < n; ++k, ++global) {
            const int q = s + k;
            const float f = static_cast<float>(q) / static_cast<float>(P - 1);
            float L = Length(pts[q + 1] - pts[q]);
            Point3 direction = node.VectorTransform(pts[q + 1] - pts[q]);
            if (L < kShortestSegment) {
                // Along the nearest segment that has a direction, for the length it is given.
                L = kShortestSegment;
                direction = node.VectorTransform(SegmentDirection(pts, static_cast<size_t>(q))) * L;
            }
            segmentLengths_[global] = L;
            const Point3 centre = pts[q] * node + direction * 0.5f;

            float r = (autoWisp ? relative[i] : parameters.wispRad) * Factor(parameters.wispScale, hair, i, q, f, false);
            if (r < kSmallestWispRadius) {
                if (!askedSmallRadius) {
                    askedSmallRadius = true;
                    fixSmallRadius = AskYesNo(
                        "One of the wisp radii is too small. This can cause instability in your simulation.\nYou can fix this "
                        "by using global radii, or you can choose \"Yes\" and I can fix it for you.\nIf you press \"No\" nothing "
                        "will be done, but you've been warned.");
                    mprintf("Kavrilon: a wisp radius below %g was %s.\n", kSmallestWispRadius, fixSmallRadius ? "raised to it" : "kept");
                }
                if (fixSmallRadius)
                    r = kSmallestWispRadius;
            }
            if (!simulated)
                continue;
            // A segment along the strand frame's Y axis has no frame about that up: Z is up then.
            Point3 up = F.GetRow(1);
            if (Length(CrossProd(Normalized(direction), Normalized(up))) < 1e-6f)
                up = F.GetRow(2);
            Matrix3 frame;
            frame.SetFromToUp(centre, centre + Normalized(direction), up);
            NxCapsuleShapeDesc capsule;
            capsule.radius = r;
            capsule.height = L;
            capsule.localPose.M.rotX(kQuarterTurn);
            segmentActors_[global] = CreateBody(*scene_, capsule, false, 1, frame);
            if (segmentActors_[global] == nullptr)
                return false;
            maxWispRadius_ = std::max(maxWispRadius_, r);
            maxSegmentLength_ = std::max(maxSegmentLength_, L);
        }
        if (!simulated || n == 0)
            continue;
        if (!parameters.selfCol)
            for (size_t a = first; a < global; ++a)
                for (size_t b = a + 1; b < global; ++b)
                    scene_->setActorPairFlags(*segmentActors_[a], *segmentActors_[b], NX_IGNORE_PAIR);
        for (int k = 0; k < n; ++k) {
            const size_t g = first + static_cast<size_t>(k);
            NxActor* previous = k > 0 ? segmentActors_[g - 1] : distributionActor_ != nullptr ? distributionActor_ : nxRoots_[i];
            if (previous == nullptr)
                return false;
            const NxVec3 anchor = ToNx(pts[s + k] * node);
            NxD6JointDesc desc;
            desc.setToDefault();
            desc.actor[0] = segmentActors_[g];
            desc.actor[1] = previous;
            desc.setGlobalAnchor(anchor);
            NxVec3 axis = segmentActors_[g]->getGlobalPosition() - anchor;
            axis = axis * (1.0f / std::max(axis.magnitude(), 1e-12f));
            desc.setGlobalAxis(axis);
            NxVec3 normal = axis.cross(NxVec3(0, 1, 0));
            if (normal.magnitude() <= 1e-6f)
                normal = axis.cross(NxVec3(0, 0, 1));
            normal = normal * (1.0f / normal.magnitude());
            for (int b = 0; b < 2; ++b)
                desc.localNormal[b] = InFrame(desc.actor[b], normal);
            desc.xMotion = desc.yMotion = desc.zMotion = desc.twistMotion = NX_D6JOINT_MOTION_LOCKED;
            desc.swing1Motion = desc.swing2Motion = NX_D6JOINT_MOTION_LIMITED;
            desc.swing1Limit.value = desc.swing2Limit.value = parameters.swingLimit;
            desc.swing1Limit.spring = desc.swing2Limit.spring = 1.0f;
            desc.swing1Limit.damping = desc.swing2Limit.damping = 1.0f;
            joints_[g] = scene_->createJoint(desc);
            if (joints_[g] == nullptr) {
                mprintf("Kavrilon: Dynamics error. Unable to create joint for simulation.\n");
                return false;
            }
        }
    }
    return true;
}

void Simulator::UpdateForces(TimeValue t)
{
    if (forcesUpdated_)
        return;
    for (ForceField* field : forceFields_)
        if (field != nullptr)
            field->DeleteThis();
    forceFields_.assign(parameters.forces.size(), nullptr);
    for (size_t i = 0; i < parameters.forces.size(); ++i) {
        INode* node = parameters.forces[i];
        Object* object = node != nullptr ? node->EvalWorldState(t).obj : nullptr;
        if (object != nullptr && object->SuperClassID() == WSM_OBJECT_CLASS_ID)
            forceFields_[i] = static_cast<WSMObject*>(object)->GetForceField(node);
    }
    forcesUpdated_ = true;
}

bool Simulator::UpdateSimulator(IHair3Max__deprecated* hair, TimeValue t)
{
    if (scene_ == nullptr || hair == nullptr)
        return false;
    UpdateForces(t);
    IHair* h = AsIHair(*hair);
    const int count = h != nullptr ? std::min<int>(h->GetStrandCount(), static_cast<int>(startSegments_.size())) : 0;
    size_t global = 0;
    for (int i = 0; i < count; ++i) {
        const int P = PointCount(*h, i);
        const int s = startSegments_[i];
        const int n = std::max(P - s - 1, 0);
        if (n == 0)
            continue;
        if (distributionActor_ == nullptr && static_cast<size_t>(i) < nxRoots_.size() && nxRoots_[i] != nullptr)
            nxRoots_[i]->moveGlobalPose(PoseFromMatrix3(ComputeRootPose(*hair, i, nodeTransforms[2])));
        const float c = parameters.swingLimit / static_cast<float>(n);
        const float frameSeconds = 1.0f / static_cast<float>(std::max(GetFrameRate(), 1));
        for (int j = 0; j < n && global + static_cast<size_t>(j) < segmentActors_.size(); ++j) {
            NxActor* capsule = segmentActors_[global + static_cast<size_t>(j)];
            NxJoint* joint = joints_[global + static_cast<size_t>(j)];
            if (capsule == nullptr || joint == nullptr || joint->isD6Joint() == nullptr)
                continue;
            const int q = s + j;
            const float f = static_cast<float>(q) / static_cast<float>(P - 1);
            const float spring = Factor(parameters.flex, *hair, i, q, f, true);
            const float damping = Factor(parameters.damping, *hair, i, q, f, true);
            const float mass = Factor(parameters.mass, *hair, i, q, f, true);
            const NxVec3 position = capsule->getGlobalPosition();
            const NxVec3 velocity = capsule->getLinearVelocity();
            Point3 force(0.0f, 0.0f, 0.0f);
            for (ForceField* field : forceFields_)
                if (field != nullptr)
                    force += field->Force(parameters.time, FromNx(position), FromNx(velocity), i);
            capsule->addForce(ToNx(force * (16000.0f * parameters.forceMult)), NX_FORCE, true);
            float drag = damping;
            if (NxCapsuleShape* shape = capsule->getNbShapes() > 0 ? capsule->getShapes()[0]->isCapsule() : nullptr) {
                const float R = shape->getRadius(), H = shape->getHeight();
                const float bodyMass = 3.14159265358979f * R * R * H * mass;
                capsule->setMass(bodyMass);
                // The drag acts with the velocity before the step for the whole step: stronger than
                // the body's mass over the step, it would not stop the body but throw it back
                // faster, and the strand whips about. At most it stops the body.
                if (bodyMass > 0)
                    drag = std::min(drag, bodyMass / frameSeconds);
            }
            capsule->addForce(-velocity * drag, NX_FORCE, true);
            NxD6JointDesc desc;
            joint->isD6Joint()->saveToDesc(desc);
            desc.swing1Limit = desc.swing2Limit = NxJointLimitSoftDesc{c, 0.0f, spring * 100000.0f, damping};
            joint->isD6Joint()->loadFromDesc(desc);
        }
        global += static_cast<size_t>(n);
    }
    UpdateCollisionApproximations(t);
    return true;
}

void Simulator::UpdateHair(IHair3Max__deprecated& hair)
{
    IHair* h = AsIHair(hair);
    if (h == nullptr)
        return;
    const Matrix3 W = Inverse(nodeTransforms[2]);
    const int count = std::min<int>(h->GetStrandCount(), static_cast<int>(startSegments_.size()));
    size_t global = 0;
    for (int i = 0; i < count; ++i) {
        std::vector<Point3> pts = ObjectPoints(*h, i);
        const int P = static_cast<int>(pts.size());
        const int s = startSegments_[i];
        const int n = std::max(P - s - 1, 0);
        if (n == 0)
            continue;
        bool simulated = false;
        for (int k = 0; k < n && global + static_cast<size_t>(k) < segmentActors_.size(); ++k) {
            NxActor* capsule = segmentActors_[global + static_cast<size_t>(k)];
            if (capsule == nullptr)
                continue;
            simulated = true;
            const float L = segmentLengths_[global + static_cast<size_t>(k)];
            const NxMat34 pose = capsule->getGlobalPose();
            const Point3 end = FromNx(pose.t - pose.M.getColumn(2) * (0.5f * L)) * W;
            const Point3 along = end - pts[s + k];
            if (Length(along) > 0)
                pts[s + k + 1] = pts[s + k] + Normalized(along) * L;
        }
        global += static_cast<size_t>(n);
        if (!simulated)
            continue;
        std::vector<Geometry::Vector3> out;
        for (const Point3& p : pts)
            out.emplace_back(p.x, p.y, p.z);
        h->SetStrandPoints(i, 0, P, out.data(), CoordinateSpace::Object);
    }
    h->InvalidateStrandTransformsAndBoundingBox();
}

void Simulator::ClearCollisionApproximations() { approximations_.clear(); }

void Simulator::AddCollisionObject(INode* node)
{
    if (node == nullptr || scene_ == nullptr)
        return;
    for (const auto& a : approximations_)
        if (a->GetNode() == node)
            return;
    approximations_.push_back(std::make_unique<CollisionAproximation>(node, scene_, segmentActors_));
}

void Simulator::InitCollisionApproximations(TimeValue t)
{
    for (const auto& a : approximations_)
        a->Init(t, parameters.surfFrict / 100.0f, parameters.surfBounce / 100.0f, maxWispRadius_, maxSegmentLength_);
}

void Simulator::UpdateCollisionApproximations(TimeValue t)
{
    for (const auto& a : approximations_)
        a->Update(t);
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
