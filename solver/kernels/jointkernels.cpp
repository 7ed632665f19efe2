/*
 * Solves joints between two rigid bodies, and an anchor tying a particle to a body, by direct
 * inversion of a small matrix. Each two-body solver reads world-space anchors and axes from the
 * joint record, builds an error vector and solves all its rows together in SolveJointRows. The
 * resulting linear and angular impulses are then written as position or velocity changes. Anchors
 * in the record must match the body positions passed in, since lever arms are their difference. An
 * inverse mass of 0 marks an immovable body: its outputs are not written, so callers must
 * initialize them.
 */
#include <cmath>

#include <Eigen/LU>

#include "solver/kernels/eigenmaps.h"
#include "solver/kernels/kernels.h"

namespace Tavrin::Zelk::PBD::Kernels {

namespace jointkernels_detail {

using Detail::Dot;
using Detail::Mat;
using Detail::Vec;
using Detail::View;

// Reads three consecutive entries, so index names the first component of a vector.
Vec At(const TwoBodyJointRecord& joint, int index) { return Vec(joint[index], joint[index + 1], joint[index + 2]); }

// Skew(v) x equals v cross x, which lets a cross product enter a matrix block.
Mat Skew(const Vec& v)
{
    Mat m;
    m << 0.0f, -v.z(), v.y(), v.z(), 0.0f, -v.x(), -v.y(), v.x(), 0.0f;
    return m;
}

// 0.5 (dtheta, 0) (x) q, the orientation change a small rotation dtheta makes.
Quaternion OrientationIncrement(const Vec& dtheta, const Quaternion& q)
{
    // Quaternions are stored as x, y, z, w. The result is a difference to add to q, not a rotation
    // itself: dtheta = (0, 0, 0.1) on the identity gives (0, 0, 0.05, 0). The sum has unit length
    // only to first order.
    const Vec qv(q[0], q[1], q[2]);
    const Vec v = q[3] * dtheta + dtheta.cross(qv);
    return {0.5f * v.x(), 0.5f * v.y(), 0.5f * v.z(), -0.5f * Dot(dtheta, qv)};
}

// One body's share of a joint during a single solve. invInertia points at the caller's matrix and
// must not outlive it; that matrix has to be in world axes, as it multiplies world-space arms.
struct JointBody {
    float invMass;
    Vec position;
    const Matrix3* invInertia;
    Vec anchor;
    Vec r() const { return anchor - position; }
};

// Three translational rows along the columns of T and NR rotational rows along those of A, error C
// (translational first). l and a come back in world space: body 1 takes (+l, +a) at its anchor,
// body 2 (-l, -a); a movable body's rows enter K, an immovable one's do not.
template <int NR>
void SolveJointRows(const JointBody& b1, const JointBody& b2, const Mat& T, const Eigen::Matrix<float, 3, NR>& A,
    const Eigen::Matrix<float, 3 + NR, 1>& C, Vec& l, Vec& a)
{
    Mat translational = Mat::Zero(), coupling = Mat::Zero(), rotational = Mat::Zero();
    for (const JointBody* b : {&b1, &b2}) {
        // At least one of the two bodies must be movable, otherwise K stays zero and has no
        // inverse.
        if (b->invMass == 0.0f)
            continue;
        Matrix3 k;
        Vector3 anchor, position;
        View(anchor) = b->anchor;
        View(position) = b->position;
        ComputeBodyContactMatrix(anchor, b->invMass, position, *b->invInertia, k);
        const Mat J = View(*b->invInertia);
        // Contributions of both bodies add up although body 2 takes the opposite impulses, because
        // the error is also measured as body 2 minus body 1.
        translational += View(k);
        coupling += Skew(b->r()) * J;
        rotational += J;
    }
    Eigen::Matrix<float, 3 + NR, 3 + NR> K;
    K.template topLeftCorner<3, 3>() = T.transpose() * translational * T;
    // An angular impulse a moves the anchor by (J a) cross r, which is -Skew(r) J a; hence the
    // minus sign. The opposite block is the transpose because J is symmetric.
    K.template topRightCorner<3, NR>() = -(T.transpose() * coupling * A);
    K.template bottomLeftCorner<NR, 3>() = K.template topRightCorner<3, NR>().transpose();
    K.template bottomRightCorner<NR, NR>() = A.transpose() * rotational * A;
    // K maps impulses to the change they cause in the error, so solving K lambda = C removes the
    // error to first order. The rows have to be independent, since this factorization does not
    // test for a singular K.
    const Eigen::Matrix<float, 3 + NR, 1> lambda = K.partialPivLu().inverse() * C;
    // lambda holds one amount per row; T and A turn these back into world-space vectors.
    l = T * lambda.template head<3>();
    a = A * lambda.template tail<NR>();
}

void WritePositionLevel(const JointBody& b1, const JointBody& b2, const Vec& l, const Vec& a,
    const Quaternion& orientation1, const Quaternion& orientation2, Vector3& deltaPosition1,
    Quaternion& deltaOrientation1, Vector3& deltaPosition2, Quaternion& deltaOrientation2)
{
    if (b1.invMass != 0.0f) {
        View(deltaPosition1) = b1.invMass * l;
        // The linear impulse acts at the anchor and so also turns the body through its arm r, on
        // top of the purely angular part a.
        deltaOrientation1 = OrientationIncrement(View(*b1.invInertia) * (b1.r().cross(l) + a), orientation1);
    }
    if (b2.invMass != 0.0f) {
        View(deltaPosition2) = -b2.invMass * l;
        deltaOrientation2 = OrientationIncrement(View(*b2.invInertia) * (b2.r().cross(Vec(-l)) - a), orientation2);
    }
}

void WriteVelocityLevel(const JointBody& b1, const JointBody& b2, const Vec& l, const Vec& a, Vector3& deltaVelocity1,
    Vector3& deltaAngularVelocity1, Vector3& deltaVelocity2, Vector3& deltaAngularVelocity2)
{
    // Same distribution as WritePositionLevel, except that the turn is stored directly as an
    // angular velocity change with no quaternion involved.
    if (b1.invMass != 0.0f) {
        View(deltaVelocity1) = b1.invMass * l;
        View(deltaAngularVelocity1) = View(*b1.invInertia) * (b1.r().cross(l) + a);
    }
    if (b2.invMass != 0.0f) {
        View(deltaVelocity2) = -b2.invMass * l;
        View(deltaAngularVelocity2) = View(*b2.invInertia) * (b2.r().cross(Vec(-l)) - a);
    }
}

template <int NR>
void SolvePositionRows(const JointBody& b1, const JointBody& b2, const Eigen::Matrix<float, 3, NR>& A,
    const Eigen::Matrix<float, 3 + NR, 1>& C, const Quaternion& orientation1, const Quaternion& orientation2,
    Vector3& deltaPosition1, Quaternion& deltaOrientation1, Vector3& deltaPosition2, Quaternion& deltaOrientation2)
{
    Vec l, a;
    // With the identity for T the three translational rows are the world axes, so the whole anchor
    // gap is closed.
    SolveJointRows<NR>(b1, b2, Mat::Identity(), A, C, l, a);
    WritePositionLevel(b1, b2, l, a, orientation1, orientation2, deltaPosition1, deltaOrientation1, deltaPosition2,
        deltaOrientation2);
}

void SolveVelocityRows(const JointBody& b1, const JointBody& b2, const Mat& T, const Mat& A,
    const Eigen::Matrix<float, 6, 1>& C, Vector3& deltaVelocity1, Vector3& deltaAngularVelocity1,
    Vector3& deltaVelocity2, Vector3& deltaAngularVelocity2)
{
    Vec l, a;
    SolveJointRows<3>(b1, b2, T, A, C, l, a);
    WriteVelocityLevel(b1, b2, l, a, deltaVelocity1, deltaAngularVelocity1, deltaVelocity2, deltaAngularVelocity2);
}

// Velocity of body 2's anchor relative to body 1's.
Vec RelativeAnchorVelocity(const JointBody& b1, const Vector3& v1, const Vector3& w1, const JointBody& b2,
    const Vector3& v2, const Vector3& w2)
{
    // A point on a body moves with v + w cross r, so spin contributes even when both centres are
    // still.
    return (View(v2) + View(w2).cross(b2.r())) - (View(v1) + View(w1).cross(b1.r()));
}

// Signed angle from u to ref about axis, the cosine clamped so parallel directions give 0, not NaN.
float SignedAngle(const Vec& u, const Vec& ref, const Vec& axis)
{
    // u and ref must have unit length for their dot product to be a cosine. From (1, 0, 0) to (0,
    // 1, 0) about (0, 0, 1) the result is +pi/2. Opposite directions have a zero cross product and
    // come out as -pi.
    float c = Dot(u, ref);
    c = c > 1.0f ? 1.0f : c < -1.0f ? -1.0f : c;
    const float phi = std::acos(c);
    return Dot(u.cross(ref), axis) > 0.0f ? phi : -phi;
}

// target - phi brought into [-pi, pi].
float WrappedAngleError(float target, float phi)
{
    constexpr double kPi = double(3.1415927f);
    constexpr double kTwoPi = double(6.2831855f);
    // Takes the short way round: target 3 and phi -3 differ by 6, which becomes about -0.283. A
    // single turn is added or removed, so with phi within pi of zero the target must lie within
    // two pi of zero.
    double error = double(target) - double(phi);
    if (error < -kPi)
        error += kTwoPi;
    else if (error > kPi)
        error -= kTwoPi;
    return float(error);
}

}  // namespace jointkernels_detail

bool SolveBodyBodyHinge(float invMass1, const Vector3& position1, const Matrix3& invInertia1,
    const Quaternion& orientation1, float invMass2, const Vector3& position2, const Matrix3& invInertia2,
    const Quaternion& orientation2, const TwoBodyJointRecord& joint, Vector3& deltaPosition1,
    Quaternion& deltaOrientation1, Vector3& deltaPosition2, Quaternion& deltaOrientation2)
{
    using namespace jointkernels_detail;
    const JointBody b1{invMass1, View(position1), &invInertia1, At(joint, kJointWorldAnchor1)};
    const JointBody b2{invMass2, View(position2), &invInertia2, At(joint, kJointWorldAnchor2)};
    // Zero when the hinge axes are parallel; otherwise it is the direction body 1 must turn to
    // bring its axis onto that of body 2. Axes (0, 0, 1) and (0, 0.1, 1) give (-0.1, 0, 0), and a
    // small turn of -0.1 about x tilts z toward y.
    const Vec cross = At(joint, kJointAxis1).cross(At(joint, kJointAxis2));
    Eigen::Matrix<float, 3, 2> A;
    A << At(joint, kJointFrame1U), At(joint, kJointFrame1V);
    Eigen::Matrix<float, 5, 1> C;
    // Three rows close the anchor gap and two align the axes along U and V. No row acts about the
    // hinge axis, so that rotation stays free.
    C << b2.anchor - b1.anchor, Dot(A.col(0), cross), Dot(A.col(1), cross);
    SolvePositionRows<2>(b1, b2, A, C, orientation1, orientation2, deltaPosition1, deltaOrientation1,
        deltaPosition2, deltaOrientation2);
    return true;
}

bool SolveBodyBodyHingeRecordCopy(float invMass1, const Vector3& position1, const Matrix3& invInertia1,
    const Quaternion& orientation1, float invMass2, const Vector3& position2, const Matrix3& invInertia2,
    const Quaternion& orientation2, const TwoBodyJointRecord& joint, Vector3& deltaPosition1,
    Quaternion& deltaOrientation1, Vector3& deltaPosition2, Quaternion& deltaOrientation2)
{
    // The solve reads this local record, and the result is the same as calling SolveBodyBodyHinge
    // with joint itself.
    const TwoBodyJointRecord copy = joint;
    return SolveBodyBodyHinge(invMass1, position1, invInertia1, orientation1, invMass2, position2, invInertia2,
        orientation2, copy, deltaPosition1, deltaOrientation1, deltaPosition2, deltaOrientation2);
}

bool SolveBodyBodyHingeAngle(float invMass1, const Vector3& position1, const Matrix3& invInertia1,
    const Quaternion& orientation1, float invMass2, const Vector3& position2, const Matrix3& invInertia2,
    const Quaternion& orientation2, float targetAngle, const TwoBodyJointRecord& joint, Vector3& deltaPosition1,
    Quaternion& deltaOrientation1, Vector3& deltaPosition2, Quaternion& deltaOrientation2)
{
    using namespace jointkernels_detail;
    const JointBody b1{invMass1, View(position1), &invInertia1, At(joint, kJointWorldAnchor1)};
    const JointBody b2{invMass2, View(position2), &invInertia2, At(joint, kJointWorldAnchor2)};
    const Vec axis1 = At(joint, kJointAxis1), axis2 = At(joint, kJointAxis2);
    const Vec cross = axis1.cross(axis2);
    // The average treats both bodies alike while their axes still disagree. It is not normalized,
    // so it gets shorter as they diverge.
    const Vec mean = 0.5f * (axis1 + axis2);
    Eigen::Matrix<float, 3, 3> A;
    A << At(joint, kJointFrame1U), At(joint, kJointFrame1V), mean;
    const float phi = SignedAngle(A.col(0), At(joint, kJointReference2), mean);
    Eigen::Matrix<float, 6, 1> C;
    // The first five rows are those of the plain hinge; the sixth drives the angle. Errors are
    // body 2 relative to body 1, so it has to be phi minus target, hence the negation: target 0.5
    // and phi 0.3 give -0.2, which turns body 2 forward and body 1 back until the angle has grown
    // by 0.2.
    C << b2.anchor - b1.anchor, Dot(A.col(0), cross), Dot(A.col(1), cross), -WrappedAngleError(targetAngle, phi);
    SolvePositionRows<3>(b1, b2, A, C, orientation1, orientation2, deltaPosition1, deltaOrientation1,
        deltaPosition2, deltaOrientation2);
    return true;
}

bool SolveBodyBodySlideSpeedVelocity(float invMass1, const Vector3& position1, const Vector3& velocity1,
    const Matrix3& invInertia1, const Vector3& angularVelocity1, float invMass2, const Vector3& position2,
    const Vector3& velocity2, const Matrix3& invInertia2, const Vector3& angularVelocity2, float targetSpeed,
    const TwoBodyJointRecord& joint, Vector3& deltaVelocity1, Vector3& deltaAngularVelocity1,
    Vector3& deltaVelocity2, Vector3& deltaAngularVelocity2)
{
    using namespace jointkernels_detail;
    const JointBody b1{invMass1, View(position1), &invInertia1, At(joint, kJointWorldAnchor1)};
    const JointBody b2{invMass2, View(position2), &invInertia2, At(joint, kJointWorldAnchor2)};
    Mat T;
    // The slide axis comes first so that row 0 alone carries the motor; the other two columns span
    // the sideways directions.
    T << At(joint, kJointAxis1), At(joint, kJointFrame1U), At(joint, kJointFrame1V);
    const Vec u = RelativeAnchorVelocity(b1, velocity1, angularVelocity1, b2, velocity2, angularVelocity2);
    Eigen::Matrix<float, 6, 1> C;
    // Sideways anchor motion and all relative spin are cancelled, and only motion along the axis
    // is left at targetSpeed. A relative speed of 2 with target 5 gives -3, so the impulses add 3.
    C << Dot(T.col(0), u) - targetSpeed, Dot(T.col(1), u), Dot(T.col(2), u), View(angularVelocity2) - View(angularVelocity1);
    SolveVelocityRows(b1, b2, T, Mat::Identity(), C, deltaVelocity1, deltaAngularVelocity1, deltaVelocity2,
        deltaAngularVelocity2);
    return true;
}

bool SolveBodyBodyHingeSpeedVelocity(float invMass1, const Vector3& position1, const Vector3& velocity1,
    const Matrix3& invInertia1, const Vector3& angularVelocity1, float invMass2, const Vector3& position2,
    const Vector3& velocity2, const Matrix3& invInertia2, const Vector3& angularVelocity2,
    float targetAngularSpeed, const TwoBodyJointRecord& joint, Vector3& deltaVelocity1,
    Vector3& deltaAngularVelocity1, Vector3& deltaVelocity2, Vector3& deltaAngularVelocity2)
{
    using namespace jointkernels_detail;
    const JointBody b1{invMass1, View(position1), &invInertia1, At(joint, kJointWorldAnchor1)};
    const JointBody b2{invMass2, View(position2), &invInertia2, At(joint, kJointWorldAnchor2)};
    Mat A;
    // Two columns across the hinge axis and the averaged axis last, so the motor row is the third
    // rotational one.
    A << At(joint, kJointFrame1U), At(joint, kJointFrame1V), 0.5f * (At(joint, kJointAxis1) + At(joint, kJointAxis2));
    const Vec omega = View(angularVelocity2) - View(angularVelocity1);
    Eigen::Matrix<float, 6, 1> C;
    // Relative anchor velocity and spin across the axis are driven to zero, while spin about the
    // axis is driven to targetAngularSpeed instead of being left free.
    C << RelativeAnchorVelocity(b1, velocity1, angularVelocity1, b2, velocity2, angularVelocity2),
        Dot(A.col(0), omega), Dot(A.col(1), omega), Dot(A.col(2), omega) - targetAngularSpeed;
    SolveVelocityRows(b1, b2, Mat::Identity(), A, C, deltaVelocity1, deltaAngularVelocity1, deltaVelocity2,
        deltaAngularVelocity2);
    return true;
}

bool InitBodyParticleAnchor(const Vector3& bodyPosition, const Quaternion& bodyOrientation,
    const Vector3& particlePosition, BodyParticleAnchor& anchor)
{
    using Detail::View;
    // Eigen's constructor takes the scalar part first, whereas the record stores it last.
    const Eigen::Quaternionf q(bodyOrientation[3], bodyOrientation[0], bodyOrientation[1], bodyOrientation[2]);
    // The transpose inverts the rotation, which holds only for a unit quaternion. The particle's
    // present position thus becomes a point fixed in the body's frame.
    View(anchor.localAnchor) = q.toRotationMatrix().transpose() * (View(particlePosition) - View(bodyPosition));
    anchor.worldAnchor = particlePosition;
    return true;
}

bool UpdateBodyParticleAnchor(const Vector3& bodyPosition, const Quaternion& bodyOrientation,
    BodyParticleAnchor& anchor)
{
    using Detail::View;
    const Eigen::Quaternionf q(bodyOrientation[3], bodyOrientation[0], bodyOrientation[1], bodyOrientation[2]);
    // Carries the stored local point along with the body. It has to run after the body moves and
    // before SolveBodyParticleAnchor, which reads worldAnchor and never recomputes it.
    View(anchor.worldAnchor) = q.toRotationMatrix() * View(anchor.localAnchor) + View(bodyPosition);
    return true;
}

bool SolveBodyParticleAnchor(float bodyInvMass, const Vector3& bodyPosition, const Matrix3& bodyInvInertia,
    const Quaternion& bodyOrientation, float particleInvMass, const Vector3& particlePosition,
    const BodyParticleAnchor& anchor, Vector3& bodyDeltaPosition, Quaternion& bodyDeltaOrientation,
    Vector3& particleDeltaPosition)
{
    using namespace jointkernels_detail;
    Matrix3 k;
    ComputeBodyContactMatrix(anchor.worldAnchor, bodyInvMass, bodyPosition, bodyInvInertia, k);
    Mat K = View(k);
    // A particle has no rotation, so it adds the same amount in each direction and nothing off the
    // diagonal.
    if (particleInvMass != 0.0f)
        K.diagonal().array() += particleInvMass;
    // The gap points from the anchor to the particle, so the body takes +lambda and the particle
    // -lambda. If K is 2 times the identity and both inverse masses are 1, a gap of (0.2, 0, 0)
    // gives lambda (0.1, 0, 0) and the two meet halfway.
    const Vec lambda = K.inverse() * (View(particlePosition) - View(anchor.worldAnchor));
    // As with the two-body joints, an immovable side keeps whatever its delta outputs held before
    // the call.
    if (bodyInvMass != 0.0f) {
        const Vec r = View(anchor.worldAnchor) - View(bodyPosition);
        View(bodyDeltaPosition) = bodyInvMass * lambda;
        bodyDeltaOrientation = OrientationIncrement(View(bodyInvInertia) * r.cross(lambda), bodyOrientation);
    }
    if (particleInvMass != 0.0f)
        View(particleDeltaPosition) = -particleInvMass * lambda;
    return true;
}

}  // namespace Tavrin::Zelk::PBD::Kernels
