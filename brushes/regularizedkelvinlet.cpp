/*
 * Computes how the points of one strand move under a regularized elastic load, in 3D or 2D. The
 * public displacement calls check the load type and pass on to the shared Displace template, which
 * solves for forces when a grab pins the root, and otherwise evaluates the load, plus its image
 * when mirrored, at each point and fades the result from tip to root. Displace goes back through
 * the public Evaluate members, so the object's material constants, radius and multiscale switch
 * apply on each path. Evaluation changes nothing in the object, so the setters must have run
 * before it.
 */
#include "brushes/regularizedkelvinlet.h"

#include <cmath>

#include <Eigen/Dense>

namespace Tavrin::Plugins::Kavrilon {

namespace {

using Vector2 = RegularizedKelvinlet::Vector2;
using Vector3 = RegularizedKelvinlet::Vector3;
using Matrix22 = RegularizedKelvinlet::Matrix22;
using Matrix33 = RegularizedKelvinlet::Matrix33;
using Type = RegularizedKelvinlet::Type;

template <int N>
using VectorN = Geometry::Matrix<N, 1, float>;
template <int N>
using MatrixNN = Geometry::Matrix<N, N, float>;

// Elastic constants handed by value to the kernels: a is 1 / (4 pi) for shear modulus 1, and b is
// a / (4 (1 - nu)).
struct Material {
    float a;
    float b;
};

// Regularized distance; zero only at the centre with radius 0, where every load gives zero.
template <int N>
float RegularizedDistance(const VectorN<N>& r, float eps)
{
    return std::sqrt(r.LengthSquared() + eps * eps);
}

template <int N>
VectorN<N> Apply(const MatrixNN<N>& f, const VectorN<N>& r)
{
    return f * r;
}

template <int N>
float Trace(const MatrixNN<N>& f)
{
    float sum = 0.0f;
    for (int i = 0; i < N; ++i)
        sum += f(i, i);
    return sum;
}

// Builds the matrix that turns a force into a displacement at offset r: a multiple of the identity
// plus b times the outer product of r. It is symmetric and the same for r and -r.
template <int N>
MatrixNN<N> GrabKernel(const Material& m, float eps, const VectorN<N>& r)
{
    const float rho = RegularizedDistance<N>(r, eps);
    MatrixNN<N> k(0.0f);
    // Both branches divide by powers of rho, and the 2D one takes its logarithm.
    if (rho == 0.0f)
        return k;
    float diagonal;
    float outer;
    if constexpr (N == 3) {
        const float rho3 = rho * rho * rho;
        // At the centre with radius 1 and nu 0.2 this is 0.0796 - 0.0249 + 0.0398 = 0.0945, the
        // reciprocal of c. In general c times the radius undoes the 3D kernel at its centre.
        diagonal = (m.a - m.b) / rho + m.a * eps * eps / (2.0f * rho3);
        outer = m.b / rho3;
    } else {
        const float rho2 = rho * rho;
        // The logarithm makes the 2D kernel drift with distance instead of fading: with radius 1
        // and nu 0.2 the diagonal is 0.080 at the centre but about -0.111 at rho 3. The multiscale
        // weights sum to zero, which removes this drift.
        diagonal = 2.0f * (m.b - m.a) * std::log(rho) + m.a * eps * eps / rho2;
        outer = 2.0f * m.b / rho2;
    }
    for (int j = 0; j < N; ++j)
        for (int i = 0; i < N; ++i)
            k(i, j) = (i == j ? diagonal : 0.0f) + outer * r[i] * r[j];
    return k;
}

// Turns around q with a speed that depends on the distance. The minus sign sets the sense: q = (0,
// 0, 1) moves a point at (1, 0, 0) towards -y.
Vector3 Twist3(const Material& m, float eps, const Vector3& r, const Vector3& q)
{
    const float rho = RegularizedDistance<3>(r, eps);
    if (rho == 0.0f)
        return Vector3(0.0f);
    const float rho3 = rho * rho * rho;
    const float rho5 = rho3 * rho * rho;
    return Geometry::Cross(q, r) * (-m.a * (1.0f / rho3 + 1.5f * eps * eps / rho5));
}

Vector2 Twist2(const Material& m, float eps, const Vector2& r, float tau)
{
    const float rho = RegularizedDistance<2>(r, eps);
    if (rho == 0.0f)
        return Vector2(0.0f);
    const float rho2 = rho * rho;
    const float rho4 = rho2 * rho2;
    // Same sense as the 3D twist about +z: a positive tau moves a point at (1, 0) towards -y.
    return Vector2(r.y(), -r.x()) * (2.0f * m.a * tau * (1.0f / rho2 + eps * eps / rho4));
}

template <int N>
VectorN<N> Scale(const Material& m, float eps, const VectorN<N>& r, float s)
{
    const float rho = RegularizedDistance<N>(r, eps);
    if (rho == 0.0f)
        return VectorN<N>(0.0f);
    if constexpr (N == 3) {
        const float rho3 = rho * rho * rho;
        const float rho5 = rho3 * rho * rho;
        // Moves points along r, outwards for a positive s while a exceeds 2b. At nu 0.5, b equals
        // a / 2 and the factor vanishes, so an incompressible material does not respond to a 3D
        // scale.
        return r * ((m.a - 2.0f * m.b) * (1.0f / rho3 + 1.5f * eps * eps / rho5) * s);
    } else {
        const float rho2 = rho * rho;
        const float rho4 = rho2 * rho2;
        return r * (2.0f * (m.a - m.b) * (1.0f / rho2 + eps * eps / rho4) * s);
    }
}

// This is the Affine field reduced for a symmetric f with zero trace: the transpose term merges
// with f * r, turning b - a into 2b - a in 3D, and the trace term drops out. Any other f needs
// Affine, since those terms are not computed here.
template <int N>
VectorN<N> Pinch(const Material& m, float eps, const VectorN<N>& r, const MatrixNN<N>& f)
{
    const float rho = RegularizedDistance<N>(r, eps);
    if (rho == 0.0f)
        return VectorN<N>(0.0f);
    const VectorN<N> fr = Apply<N>(f, r);
    const float rfr = Geometry::Dot(r, fr);
    if constexpr (N == 3) {
        const float rho3 = rho * rho * rho;
        const float rho5 = rho3 * rho * rho;
        return fr * ((2.0f * m.b - m.a) / rho3 - 1.5f * m.a * eps * eps / rho5) - r * (3.0f * m.b / rho5 * rfr);
    } else {
        const float rho2 = rho * rho;
        const float rho4 = rho2 * rho2;
        return fr * ((4.0f * m.b - 2.0f * m.a) / rho2 - 2.0f * m.a * eps * eps / rho4) - r * (4.0f * m.b / rho4 * rfr);
    }
}

// General load matrix, with separate terms for f, its transpose and its trace. For a skew f with f
// * r = cross(q, r), the two b terms cancel and the trace and r.f.r vanish, which leaves exactly
// the field of Twist3.
template <int N>
VectorN<N> Affine(const Material& m, float eps, const VectorN<N>& r, const MatrixNN<N>& f)
{
    const float rho = RegularizedDistance<N>(r, eps);
    if (rho == 0.0f)
        return VectorN<N>(0.0f);
    const VectorN<N> fr = Apply<N>(f, r);
    const VectorN<N> ftr = Apply<N>(f.Transposed(), r);
    const float rfr = Geometry::Dot(r, fr);
    const float trace = Trace<N>(f);
    if constexpr (N == 3) {
        const float rho3 = rho * rho * rho;
        const float rho5 = rho3 * rho * rho;
        return fr * ((m.b - m.a) / rho3 - 1.5f * m.a * eps * eps / rho5) + ftr * (m.b / rho3) +
               r * (m.b * trace / rho3 - 3.0f * m.b * rfr / rho5);
    } else {
        const float rho2 = rho * rho;
        const float rho4 = rho2 * rho2;
        return fr * (2.0f * (m.b - m.a) / rho2 - 2.0f * m.a * eps * eps / rho4) + ftr * (2.0f * m.b / rho2) +
               r * (2.0f * m.b * trace / rho2 - 4.0f * m.b * rfr / rho4);
    }
}

// Three radii cancel the slowly decaying far field of the single-radius solution.
template <class Evaluator>
auto Extrapolate(float eps, const Evaluator& evaluate)
{
    // The weights 1, -1.8264462 and 0.8264462 sum to zero, and still do when each is multiplied by
    // its squared radius, so the two leading far-field terms cancel.
    auto u = evaluate(eps);
    u = u - evaluate(eps * 1.1f) * 1.8264462f;
    u = u + evaluate(eps * 1.21f) * 0.8264462f;
    // Restores the centre value of the 3D grab kernel, which goes as 1 / eps: 1 - 1.8264462 / 1.1
    // + 0.8264462 / 1.21 = 0.022608, whose reciprocal is 44.23. The factor also magnifies the
    // rounding error left by the cancellation.
    return u * 44.23275f;
}

template <class Evaluator>
auto Evaluate(bool multiscale, float eps, const Evaluator& evaluate)
{
    return multiscale ? Extrapolate(eps, evaluate) : evaluate(eps);
}

// Picks the grab kernel by dimension and goes through the object, so the pinned solve and the
// plain grab both honour the multiscale switch.
template <int N>
MatrixNN<N> Kernel(const RegularizedKelvinlet& k, const VectorN<N>& r)
{
    if constexpr (N == 3)
        return k.EvaluateGrabKernel(r);
    else
        return k.EvaluateGrabKernel2d(r);
}

// One classical fourth-order step of length h through field, returned as a displacement from p
// rather than as the end position. A constant field v gives (1 + 2 + 2 + 1) / 6 * h * v = h * v.
template <int N>
VectorN<N> IntegrateRungeKutta4(const auto& field, const VectorN<N>& p, float h)
{
    const VectorN<N> k1 = field(p);
    const VectorN<N> k2 = field(p + k1 * h * 0.5f);
    const VectorN<N> k3 = field(p + k2 * h * 0.5f);
    const VectorN<N> k4 = field(p + k3 * h);
    return (k1 * h + k2 * 2.0f * h + k3 * 2.0f * h + k4 * h) / 6.0f;
}

// Weights sqrt(i / (n - 1)) from root to tip; a single point is its own root and stays.
template <int N>
void ApplyStrandFalloff(std::vector<VectorN<N>>& displacements)
{
    const int32_t n = static_cast<int32_t>(displacements.size());
    // Handled apart because n - 1 would be zero and the weight 0 / 0. An empty list passes through
    // the loop below untouched.
    if (n == 1) {
        displacements[0] = VectorN<N>(0.0f);
        return;
    }
    // Five points get the weights 0, 0.5, 0.707, 0.866 and 1. The weight follows the point index,
    // not the length along the strand.
    for (int32_t i = 0; i < n; ++i)
        displacements[static_cast<size_t>(i)] *= std::sqrt(static_cast<float>(i) / static_cast<float>(n - 1));
}

// Forces at the load points (root first) such that the root stays and each other load point moves
// by its target. A singular system (two load points coinciding) leaves every point where it is.
template <int N, int P>
std::vector<VectorN<N>> SolvePinnedGrab(const RegularizedKelvinlet& k, const VectorN<N> (&loadPoints)[P],
                                        const VectorN<N> (&targets)[P], Span<const VectorN<N>> points)
{
    constexpr int Size = N * P;
    Eigen::Matrix<float, Size, Size> system;
    Eigen::Matrix<float, Size, 1> rhs;
    for (int row = 0; row < P; ++row) {
        for (int column = 0; column < P; ++column) {
            // The row is the point where the displacement is measured and the column the point
            // where the force acts, so each row of blocks states that all forces together move
            // that point by its target.
            const MatrixNN<N> block = Kernel<N>(k, loadPoints[row] - loadPoints[column]);
            for (int j = 0; j < N; ++j)
                for (int i = 0; i < N; ++i)
                    system(row * N + i, column * N + j) = block(i, j);
        }
        for (int i = 0; i < N; ++i)
            rhs(row * N + i) = targets[row][i];
    }
    const Eigen::HouseholderQR<Eigen::Matrix<float, Size, Size>> qr(system);
    // The QR is not pivoted, so the diagonal of R serves as the rank test. Coinciding load points
    // give equal block columns and a diagonal entry near zero. This is a lazy expression over qr
    // and must not outlive it.
    const auto diagonal = qr.matrixQR().diagonal().cwiseAbs();
    const float largest = diagonal.maxCoeff();
    std::vector<VectorN<N>> out;
    out.reserve(static_cast<size_t>(points.size()));
    // The limit is relative to the largest entry, so it does not depend on the scale of the
    // kernel. A largest entry that is zero or not finite fails as well.
    const bool solvable = std::isfinite(largest) && largest > 0.0f && diagonal.minCoeff() > largest * 1e-6f;
    Eigen::Matrix<float, Size, 1> solution = Eigen::Matrix<float, Size, 1>::Zero();
    if (solvable)
        solution = qr.solve(rhs);
    // The second test catches a solve that overflows although the diagonal looked usable.
    if (!solvable || !solution.allFinite()) {
        out.assign(static_cast<size_t>(points.size()), VectorN<N>(0.0f));
        return out;
    }
    VectorN<N> forces[P];
    for (int q = 0; q < P; ++q)
        for (int i = 0; i < N; ++i)
            forces[q][i] = solution(q * N + i);
    // The same forces are now applied to the whole strand. At the root they add up to its zero
    // target within rounding, which is why this path needs no strand falloff.
    for (const VectorN<N>& p : points) {
        VectorN<N> d(0.0f);
        for (int q = 0; q < P; ++q)
            d += Kernel<N>(k, p - loadPoints[q]) * forces[q];
        out.push_back(d);
    }
    return out;
}

// The shared body of the four displacement operations; the mirrored load sits at mirroredCentre
// when mirrored is set.
template <int N>
std::vector<VectorN<N>> Displace(const RegularizedKelvinlet& k, const VectorN<N>& centre, const VectorN<N>& grab,
                                 bool mirrored, const VectorN<N>& mirroredCentre, const VectorN<N>& mirroredGrab,
                                 float amount, Span<const VectorN<N>> points)
{
    // The amount matters only to the locally affine loads further down; both grab branches ignore
    // it.
    const Type type = k.GetType();
    if (type == Type::Grab && k.GetPinRoot()) {
        // With strength 1 the centre moves by half the grab, so a grab of (2, 0, 0) shifts it by 1
        // in x. The solve fixes this displacement itself, so neither c nor a radius factor is
        // applied.
        const float half = k.GetStrength() * 0.5f;
        // The root is read from the span, so the pinned grab needs at least one point.
        const VectorN<N>& root = points[0];
        if (mirrored) {
            // A centre lying on the mirror plane coincides with its own image. The system is then
            // singular and the whole strand stays put.
            const VectorN<N> loadPoints[3] = {root, centre, mirroredCentre};
            const VectorN<N> targets[3] = {VectorN<N>(0.0f), grab * half, mirroredGrab * half};
            return SolvePinnedGrab<N, 3>(k, loadPoints, targets, points);
        }
        const VectorN<N> loadPoints[2] = {root, centre};
        const VectorN<N> targets[2] = {VectorN<N>(0.0f), grab * half};
        return SolvePinnedGrab<N, 2>(k, loadPoints, targets, points);
    }

    std::vector<VectorN<N>> out;
    out.reserve(static_cast<size_t>(points.size()));
    if (type == Type::Grab) {
        // Only the mirrored form carries the grab normalisation.
        const float scale = mirrored ? k.GetRadius() * k.GetC() * k.GetStrength() : k.GetStrength();
        const VectorN<N> force = grab * scale;
        const VectorN<N> mirroredForce = mirroredGrab * scale;
        for (const VectorN<N>& p : points) {
            VectorN<N> d = Kernel<N>(k, p - centre) * force;
            if (mirrored)
                d += Kernel<N>(k, p - mirroredCentre) * mirroredForce;
            out.push_back(d);
        }
        // An unpinned grab also moves the first point; the falloff holds it in place.
        ApplyStrandFalloff<N>(out);
        return out;
    }

    const bool rungeKutta = k.GetIntegration() == 1;
    const float lambda = k.GetStrength() * k.GetC() * k.GetRadius() * k.GetLoadSign();
    // The amount enters once: as the step length under Runge-Kutta, or else as a plain factor on
    // the load. Putting it into both would apply it twice.
    const float factor = rungeKutta ? lambda : lambda * amount;
    // Field of one load at offset r. For the image only the twist is negated; scale and pinch use
    // the same load on both sides.
    auto single = [&](const VectorN<N>& r, bool image) -> VectorN<N> {
        switch (type) {
        case Type::Twist:
            if constexpr (N == 3) {
                const Vector3 q = k.GetTwistAxis() * factor;
                return k.EvaluateTwist(r, image ? -q : q);
            } else {
                const float tau = k.GetTwistAxis2d()[0] * factor;
                return k.EvaluateTwist2d(r, image ? -tau : tau);
            }
        case Type::Scale:
            if constexpr (N == 3)
                return k.EvaluateScale(r, factor);
            else
                return k.EvaluateScale2d(r, factor);
        case Type::Pinch:
            if constexpr (N == 3)
                return k.EvaluatePinch(r, k.GetLoadMatrix() * factor);
            else
                return k.EvaluatePinch2d(r, k.GetLoadMatrix2d() * factor);
        // Only Affine reaches this case, because the callers reject types outside 0 to 4
        // beforehand.
        default:
            if constexpr (N == 3)
                return k.EvaluateAffine(r, k.GetLoadMatrix() * factor);
            else
                return k.EvaluateAffine2d(r, k.GetLoadMatrix2d() * factor);
        }
    };
    // Takes an absolute position and forms the offsets anew, since Runge-Kutta samples it at
    // points moved away from p. The load and its image simply add up.
    auto field = [&](const VectorN<N>& x) {
        VectorN<N> v = single(x - centre, false);
        if (mirrored)
            v += single(x - mirroredCentre, true);
        return v;
    };
    for (const VectorN<N>& p : points)
        out.push_back(rungeKutta ? IntegrateRungeKutta4<N>(field, p, amount) : field(p));
    ApplyStrandFalloff<N>(out);
    return out;
}

bool IsKnownType(int32_t type) { return type >= 0 && type <= 4; }

}  // namespace

// The load matrices start at zero, so pinch and affine loads move nothing until one is set. The
// ratio must be set here because a, b and c are zero by default.
RegularizedKelvinlet::RegularizedKelvinlet()
    : loadMatrix(0.0f), twistAxis(0.0f, 0.0f, 1.0f), loadMatrix2d(0.0f)
{
    SetPoissonRatio(0.2f);
}

// For nu 0.2, b = 0.07957747 / 3.2 = 0.02487 and c = 2 / (0.23873 - 0.04974) = 10.58. The constant
// 0.2387324 is 3a. nu must stay below 1, where the divisor for b reaches zero.
void RegularizedKelvinlet::SetPoissonRatio(float nu)
{
    a = 0.07957747f;
    b = a / ((1.0f - nu) * 4.0f);
    c = 2.0f / (0.2387324f - 2.0f * b);
}

RegularizedKelvinlet::Matrix33 RegularizedKelvinlet::EvaluateGrabKernel(const Vector3& r) const
{
    const Material m{a, b};
    // The lambda leaves only the radius open, so Evaluate can call it once, or three times at 1,
    // 1.1 and 1.21 times the radius. The other evaluations follow the same pattern.
    return Evaluate(useMultiscale, radius, [&](float eps) { return GrabKernel<3>(m, eps, r); });
}

RegularizedKelvinlet::Matrix22 RegularizedKelvinlet::EvaluateGrabKernel2d(const Vector2& r) const
{
    const Material m{a, b};
    return Evaluate(useMultiscale, radius, [&](float eps) { return GrabKernel<2>(m, eps, r); });
}

RegularizedKelvinlet::Vector3 RegularizedKelvinlet::EvaluateTwist(const Vector3& r, const Vector3& q) const
{
    const Material m{a, b};
    return Evaluate(useMultiscale, radius, [&](float eps) { return Twist3(m, eps, r, q); });
}

RegularizedKelvinlet::Vector2 RegularizedKelvinlet::EvaluateTwist2d(const Vector2& r, float tau) const
{
    const Material m{a, b};
    return Evaluate(useMultiscale, radius, [&](float eps) { return Twist2(m, eps, r, tau); });
}

RegularizedKelvinlet::Vector3 RegularizedKelvinlet::EvaluateScale(const Vector3& r, float s) const
{
    const Material m{a, b};
    return Evaluate(useMultiscale, radius, [&](float eps) { return Scale<3>(m, eps, r, s); });
}

RegularizedKelvinlet::Vector2 RegularizedKelvinlet::EvaluateScale2d(const Vector2& r, float s) const
{
    const Material m{a, b};
    return Evaluate(useMultiscale, radius, [&](float eps) { return Scale<2>(m, eps, r, s); });
}

// f should be symmetric with zero trace; use EvaluateAffine for other matrices.
RegularizedKelvinlet::Vector3 RegularizedKelvinlet::EvaluatePinch(const Vector3& r, const Matrix33& f) const
{
    const Material m{a, b};
    return Evaluate(useMultiscale, radius, [&](float eps) { return Pinch<3>(m, eps, r, f); });
}

RegularizedKelvinlet::Vector2 RegularizedKelvinlet::EvaluatePinch2d(const Vector2& r, const Matrix22& f) const
{
    const Material m{a, b};
    return Evaluate(useMultiscale, radius, [&](float eps) { return Pinch<2>(m, eps, r, f); });
}

RegularizedKelvinlet::Vector3 RegularizedKelvinlet::EvaluateAffine(const Vector3& r, const Matrix33& f) const
{
    const Material m{a, b};
    return Evaluate(useMultiscale, radius, [&](float eps) { return Affine<3>(m, eps, r, f); });
}

RegularizedKelvinlet::Vector2 RegularizedKelvinlet::EvaluateAffine2d(const Vector2& r, const Matrix22& f) const
{
    const Material m{a, b};
    return Evaluate(useMultiscale, radius, [&](float eps) { return Affine<2>(m, eps, r, f); });
}

std::vector<RegularizedKelvinlet::Vector3> RegularizedKelvinlet::GetDisplacements(const Vector3& centre,
                                                                                   const Vector3& grab, float amount,
                                                                                   Span<const Vector3> points) const
{
    if (!IsKnownType(loadType))
        TAVRIN_FAIL("Unknown Kelvinlet type");
    // With mirrored false the repeated centre and grab only fill the parameters and do not affect
    // the result.
    return Displace<3>(*this, centre, grab, false, centre, grab, amount, points);
}

std::vector<RegularizedKelvinlet::Vector3> RegularizedKelvinlet::GetDisplacementsMirror(
    const Vector3& centre, const Vector3& grab, float amount, Span<const Vector3> points,
    const Matrix34& mirror) const
{
    if (!IsKnownType(loadType))
        TAVRIN_FAIL("Unknown Kelvinlet type");
    // Displace would give the image the same unreflected load matrix, so a general affine load is
    // refused here.
    if (loadType == static_cast<int32_t>(Type::Affine))
        TAVRIN_FAIL("Kelvinlet mirorring not supported for general affine loads");
    // The centre is mapped as a point and the grab as a vector. The 2D form takes both already
    // mirrored from its caller.
    const Vector3 mirroredCentre = Geometry::TransformPoint(mirror, centre);
    const Vector3 mirroredGrab = Geometry::TransformVector(mirror, grab);
    return Displace<3>(*this, centre, grab, true, mirroredCentre, mirroredGrab, amount, points);
}

std::vector<RegularizedKelvinlet::Vector2> RegularizedKelvinlet::GetDisplacements2d(const Vector2& centre,
                                                                                     const Vector2& grab, float amount,
                                                                                     Span<const Vector2> points) const
{
    if (!IsKnownType(loadType))
        TAVRIN_FAIL("Unknown Kelvinlet brush type");
    return Displace<2>(*this, centre, grab, false, centre, grab, amount, points);
}

std::vector<RegularizedKelvinlet::Vector2> RegularizedKelvinlet::GetDisplacements2dMirror(
    const Vector2& centre, const Vector2& grab, const Vector2& mirroredCentre, const Vector2& mirroredGrab,
    float amount, Span<const Vector2> points) const
{
    if (!IsKnownType(loadType))
        TAVRIN_FAIL("Unknown Kelvinlet brush type");
    if (loadType == static_cast<int32_t>(Type::Affine))
        TAVRIN_FAIL("Kelvinlet mirorring not supported for general affine loads");
    return Displace<2>(*this, centre, grab, true, mirroredCentre, mirroredGrab, amount, points);
}

}  // namespace Tavrin::Plugins::Kavrilon
