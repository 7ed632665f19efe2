/*
 * Computes position corrections that pull deformed triangles and tetrahedra back toward their rest
 * shape. The Prepare functions invert a matrix of rest edges once and refuse degenerate elements;
 * the Project functions multiply the current edges by that inverse to get the deformation gradient
 * F. The strain versions correct one strain component after another, while the elastic versions
 * take a single step down one energy. Strain matrices measure edges from particle 0 and elastic
 * ones from the last particle, so an inverse prepared for one family must not be passed to the
 * other.
 */
#include <cmath>

#include <Eigen/LU>

#include "solver/kernels/eigenmaps.h"
#include "solver/kernels/kernels.h"

namespace Tavrin::Zelk::PBD::Kernels {

namespace elastickernels_detail {

using Detail::Dot;
using Detail::Mat;
using Detail::Vec;
using Detail::View;
using Mat2 = Eigen::Matrix2f;

// One Green strain component S(i, j) = f_i . f_j of F = [x_1 - x_0, ...] M^-1 over D + 1 particles,
// projected onto the positions already corrected: stretch components toward 1, shear toward 0.
template <int D>
void ProjectStrainComponent(const Vec* x, const float* w, Vec* corrections, const Eigen::Matrix<float, D, D>& Minv,
    int i, int j, float stiffness, bool normalize, float minimumSum, bool absoluteSum)
{
    // Edges include the corrections gathered so far, so each component is solved against the
    // result of the ones before it and the order of calls affects the outcome.
    Eigen::Matrix<float, 3, D> P;
    for (int m = 0; m < D; ++m)
        P.col(m) = (x[m + 1] + corrections[m + 1]) - (x[0] + corrections[0]);
    const Eigen::Matrix<float, 3, D> F = P * Minv;
    const Vec fi = F.col(i), fj = F.col(j);
    const float S = Dot(fi, fj);
    Vec gradient[D + 1];
    gradient[0] = Vec::Zero();
    float C;
    if (i == j) {
        // Column i of F is the sum over m of edge m times Minv(m, i). Its squared length therefore
        // has the derivative 2 Minv(m, i) f_i with respect to particle m + 1.
        for (int m = 0; m < D; ++m)
            gradient[m + 1] = 2.0f * Minv(m, i) * fi;
        C = S - 1.0f;
    } else {
        const float li = fi.norm(), lj = fj.norm();
        // A collapsed column has no direction, so the angle is undefined; returning here avoids a
        // division by zero and keeps the earlier corrections.
        if (normalize && (li == 0.0f || lj == 0.0f))
            return;
        // Dividing by both lengths leaves the cosine of the angle between the columns, so the
        // shear error no longer grows with stretch. The gradient below then needs the quotient
        // rule, whose second term removes the part that only changes the lengths.
        C = normalize ? S / (li * lj) : S;
        for (int m = 0; m < D; ++m) {
            gradient[m + 1] = Minv(m, i) * fj + Minv(m, j) * fi;
            if (normalize)
                gradient[m + 1] = gradient[m + 1] / (li * lj)
                    - C * ((Minv(m, i) / (li * li)) * fi + (Minv(m, j) / (lj * lj)) * fj);
        }
    }
    // Particle 0 balances the others, so the gradients sum to zero and a correction does not shift
    // the mass-weighted centre when all particles are movable.
    for (int m = 0; m < D; ++m)
        gradient[0] -= gradient[m + 1];
    float sum = 0.0f;
    for (int k = 0; k <= D; ++k)
        sum += w[k] * gradient[k].squaredNorm();
    // The sum is zero when no particle can move or the gradient vanishes. The negated comparison
    // of the absolute variant also returns on NaN.
    if (absoluteSum ? !(std::fabs(sum) >= minimumSum) : !(sum != 0.0f))
        return;
    float lambda = stiffness * C / sum;
    // Uses the length error root - 1 in place of S - 1, folding in the factor between the two
    // gradients. For an edge of rest length 1 stretched to 2 with both weights 1 and stiffness 1,
    // the gradient is 4 and the sum 32; lambda is 4 / 32, each end moves 0.5 and the length
    // becomes exactly 1. The plain form has lambda 3 / 32 and stops at 1.25.
    if (i == j && normalize) {
        const float root = std::sqrt(S);
        lambda = stiffness * 2.0f * root * (root - 1.0f) / sum;
    }
    // A weight of 0 pins its particle: it still shapes the gradient but receives no correction.
    for (int k = 0; k <= D; ++k)
        corrections[k] -= (lambda * w[k]) * gradient[k];
}

// F = [x0 - x3, x1 - x3, x2 - x3] M^-1.
Mat DeformationGradient(const Vector3& p0, const Vector3& p1, const Vector3& p2, const Vector3& p3, const Matrix3& Minv)
{
    Mat Ds;
    Ds << View(p0) - View(p3), View(p1) - View(p3), View(p2) - View(p3);
    return Ds * View(Minv);
}

// Strain, first Piola-Kirchhoff stress and energy of St. Venant-Kirchhoff for one deformation gradient.
void StVK(const Mat& F, float restVolume, float mu, float lambda, Mat& E, Mat& P, float& energy)
{
    E = 0.5f * (F.transpose() * F - Mat::Identity());
    const float trace = E.trace();
    // For F = diag(2, 1, 1) the strain is diag(1.5, 0, 0) and the trace 1.5. The first stress
    // entry is then 2 (3 mu + 1.5 lambda), and the energy is restVolume (2.25 mu + 1.125 lambda).
    P = F * (2.0f * mu * E + (lambda * trace) * Mat::Identity());
    float squares = 0.0f;
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r)
            squares += E(r, c) * E(r, c);
    energy = restVolume * (mu * squares + 0.5f * lambda * trace * trace);
}

}  // namespace elastickernels_detail

bool PrepareStrainTriangle(const Vector3& p0, const Vector3& p1, const Vector3& p2, Matrix2& invRestMatrix)
{
    using namespace elastickernels_detail;
    Mat2 M;
    // Only the first two coordinates are read, so the rest triangle has to be given laid out in
    // the xy plane. The determinant is twice its signed area.
    M << p1[0] - p0[0], p2[0] - p0[0], p1[1] - p0[1], p2[1] - p0[1];
    const float det = M.determinant();
    // On refusal invRestMatrix is left as it was, so the caller must not use it after false.
    if (std::fabs(det) < 1e-6f)
        return false;
    Eigen::Map<Mat2>(invRestMatrix.data()) = M.inverse();
    return true;
}

bool ProjectStrainTriangle(const Vector3& p0, float w0, const Vector3& p1, float w1, const Vector3& p2, float w2,
    const Matrix2& invRestMatrix, float xxStiffness, float yyStiffness, float xyStiffness, bool normalizeStretch,
    bool normalizeShear, Vector3& correction0, Vector3& correction1, Vector3& correction2)
{
    using namespace elastickernels_detail;
    const Vec x[3] = {View(p0), View(p1), View(p2)};
    const float w[3] = {w0, w1, w2};
    Vec corrections[3] = {Vec::Zero(), Vec::Zero(), Vec::Zero()};
    const Mat2 Minv = Eigen::Map<const Mat2>(invRestMatrix.data());
    // Stretch along the first axis, then shear, then stretch along the second, each starting from
    // the corrections before it. A component that gets skipped still leaves the return value true.
    ProjectStrainComponent<2>(x, w, corrections, Minv, 0, 0, xxStiffness, normalizeStretch, 0.0f, false);
    ProjectStrainComponent<2>(x, w, corrections, Minv, 1, 0, xyStiffness, normalizeShear, 0.0f, false);
    ProjectStrainComponent<2>(x, w, corrections, Minv, 1, 1, yyStiffness, normalizeStretch, 0.0f, false);
    View(correction0) = corrections[0];
    View(correction1) = corrections[1];
    View(correction2) = corrections[2];
    return true;
}

bool PrepareStrainTetra(const Vector3& p0, const Vector3& p1, const Vector3& p2, const Vector3& p3,
    Matrix3& invRestMatrix)
{
    using namespace elastickernels_detail;
    Mat M;
    M << View(p1) - View(p0), View(p2) - View(p0), View(p3) - View(p0);
    // The determinant is six times the signed rest volume. Written as a negated comparison so that
    // NaN is refused as well.
    if (!(std::fabs(M.determinant()) > 1e-6f))
        return false;
    View(invRestMatrix) = M.inverse();
    return true;
}

bool ProjectStrainTetra(const Vector3& p0, float w0, const Vector3& p1, float w1, const Vector3& p2, float w2,
    const Vector3& p3, float w3, const Matrix3& invRestMatrix, const Vector3& stretchStiffness,
    const Vector3& shearStiffness, bool normalizeStretch, bool normalizeShear, Vector3& correction0,
    Vector3& correction1, Vector3& correction2, Vector3& correction3)
{
    using namespace elastickernels_detail;
    const Vec x[4] = {View(p0), View(p1), View(p2), View(p3)};
    const float w[4] = {w0, w1, w2, w3};
    Vec corrections[4] = {Vec::Zero(), Vec::Zero(), Vec::Zero(), Vec::Zero()};
    const Mat Minv = View(invRestMatrix);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j <= i; ++j) {
            const bool stretch = i == j;
            // Shear pairs (1, 0), (2, 0) and (2, 1) map to stiffness entries 0, 1 and 2.
            const float k = stretch ? stretchStiffness[i] : shearStiffness[i + j - 1];
            ProjectStrainComponent<3>(x, w, corrections, Minv, i, j, k, stretch ? normalizeStretch : normalizeShear,
                1e-6f, true);
        }
    }
    View(correction0) = corrections[0];
    View(correction1) = corrections[1];
    View(correction2) = corrections[2];
    View(correction3) = corrections[3];
    return true;
}

bool PrepareElasticTriangle(const Vector3& p0, const Vector3& p1, const Vector3& p2, float& restArea,
    Matrix2& invRestMatrix)
{
    using namespace elastickernels_detail;
    const Vec x0 = View(p0), x1 = View(p1), x2 = View(p2);
    const Vec normal = (x1 - x0).cross(x2 - x0);
    // The area is written even when the element is refused below.
    restArea = 0.5f * normal.norm();
    // Two orthonormal axes of the triangle's plane, the first along its first edge.
    const Vec axis0 = (x1 - x0).normalized();
    // The rest triangle may lie anywhere in space, since it is measured in its own plane.
    // Coincident or collinear points leave a zero axis here, and the determinant test then rejects
    // them.
    const Vec axis1 = normal.normalized().cross(axis0);
    Mat2 M;
    // Columns are x0 - x2 and x1 - x2, the same edges ProjectElasticTriangle uses; changing one
    // without the other breaks F = identity at rest.
    M << Dot(x0 - x2, axis0), Dot(x1 - x2, axis0), Dot(x0 - x2, axis1), Dot(x1 - x2, axis1);
    if (!(std::fabs(M.determinant()) > 1e-6f))
        return false;
    Eigen::Map<Mat2>(invRestMatrix.data()) = M.inverse();
    return true;
}

bool ProjectElasticTriangle(const Vector3& p0, float w0, const Vector3& p1, float w1, const Vector3& p2, float w2,
    float restArea, const Matrix2& invRestMatrix, float youngsModulusX, float youngsModulusY, float shearModulus,
    float poissonRatioXY, float poissonRatioYX, Vector3& correction0, Vector3& correction1, Vector3& correction2)
{
    using namespace elastickernels_detail;
    const Mat2 Minv = Eigen::Map<const Mat2>(invRestMatrix.data());
    Eigen::Matrix<float, 3, 2> Ds;
    Ds << View(p0) - View(p2), View(p1) - View(p2);
    const Eigen::Matrix<float, 3, 2> F = Ds * Minv;
    const Mat2 E = 0.5f * (F.transpose() * F - Mat2::Identity());
    // The product of the two ratios must not reach 1, or the stiffnesses divide by zero. With both
    // moduli 1000 and both ratios 0.3 it is 0.91, so c00 is about 1098.9 and c01 about 329.7.
    const float denominator = 1.0f - poissonRatioXY * poissonRatioYX;
    const float c00 = youngsModulusX / denominator, c01 = youngsModulusX * poissonRatioYX / denominator;
    const float c11 = youngsModulusY / denominator, c10 = youngsModulusY * poissonRatioXY / denominator;
    Mat2 S;
    S(0, 0) = c00 * E(0, 0) + c01 * E(1, 1);
    S(1, 1) = c10 * E(0, 0) + c11 * E(1, 1);
    S(0, 1) = S(1, 0) = 2.0f * shearModulus * E(0, 1);
    // The off-diagonal strain occurs twice in the symmetric tensor, hence the factor 2. For S to
    // be the derivative of this energy c01 must equal c10, that is youngsModulusX * poissonRatioYX
    // = youngsModulusY * poissonRatioXY.
    const float energy = restArea * 0.5f * (E(0, 0) * S(0, 0) + E(1, 1) * S(1, 1) + 2.0f * E(0, 1) * S(0, 1));
    const Eigen::Matrix<float, 3, 2> H = restArea * (F * S) * Minv.transpose();
    const Vec g0 = H.col(0), g1 = H.col(1), g2 = -(g0 + g1);
    const float sum = w0 * g0.squaredNorm() + w1 * g1.squaredNorm() + w2 * g2.squaredNorm();
    // An undeformed triangle has zero stress and lands here too, so false does not mean an error.
    // The corrections are not written in that case.
    if (!(sum > 1e-6f))
        return false;
    // The first-order step that would bring the energy to zero along its gradient, shared out by
    // inverse mass.
    const float s = energy / sum;
    View(correction0) = -(s * w0) * g0;
    View(correction1) = -(s * w1) * g1;
    View(correction2) = -(s * w2) * g2;
    return true;
}

bool PrepareElasticTetra(const Vector3& p0, const Vector3& p1, const Vector3& p2, const Vector3& p3,
    float& restVolume, Matrix3& invRestMatrix)
{
    using namespace elastickernels_detail;
    // The absolute value drops the orientation, so restVolume cannot tell which way the particles
    // are numbered. It is written even when the element is refused.
    restVolume = std::fabs(Dot((View(p1) - View(p0)).cross(View(p2) - View(p0)), View(p3) - View(p0))) / 6.0f;
    Mat M;
    M << View(p0) - View(p3), View(p1) - View(p3), View(p2) - View(p3);
    if (!(std::fabs(M.determinant()) > 1e-6f))
        return false;
    View(invRestMatrix) = M.inverse();
    return true;
}

void StVKTetraStress(const Vector3& p0, const Vector3& p1, const Vector3& p2, const Vector3& p3,
    const Matrix3& invRestMatrix, float restVolume, float mu, float lambda, Matrix3& strain, Matrix3& stress,
    float& energy)
{
    using namespace elastickernels_detail;
    Mat E, P;
    StVK(DeformationGradient(p0, p1, p2, p3, invRestMatrix), restVolume, mu, lambda, E, P, energy);
    View(strain) = E;
    View(stress) = P;
}

void StVKTetraStressWithInversion(const Vector3& p0, const Vector3& p1, const Vector3& p2, const Vector3& p3,
    const Matrix3& invRestMatrix, float restVolume, float mu, float lambda, Matrix3& strain, Matrix3& stress,
    float& energy)
{
    using namespace elastickernels_detail;
    Matrix3 F, U, Vt;
    View(F) = DeformationGradient(p0, p1, p2, p3, invRestMatrix);
    Vector3 sigma;
    SignedSingularValueDecomposition(F, sigma, U, Vt);
    // An inverted or flat element keeps a floor on its stretches, so its stress pushes it back.
    for (float& s : sigma)
        s = s < 0.577f ? 0.577f : s;
    Mat E, P;
    StVK(View(sigma).asDiagonal(), restVolume, mu, lambda, E, P, energy);
    // Strain and stress were found in the principal frame. Strain lives in rest space on both
    // sides and is turned by V alone, whereas stress maps rest to world space and needs U on its
    // left.
    View(strain) = View(Vt).transpose() * E * View(Vt);
    View(stress) = View(U) * P * View(Vt);
}

void ElasticTetraGradients(float restVolume, const Matrix3& invRestMatrix, const Matrix3& stress, Vector3& gradient0,
    Vector3& gradient1, Vector3& gradient2, Vector3& gradient3)
{
    using namespace elastickernels_detail;
    // Columns are the energy gradients of particles 0 to 2; particle 3 takes the negative sum, so
    // the internal forces cancel.
    const Mat G = restVolume * View(stress) * View(invRestMatrix).transpose();
    View(gradient0) = G.col(0);
    View(gradient1) = G.col(1);
    View(gradient2) = G.col(2);
    View(gradient3) = -(G.col(0) + G.col(1) + G.col(2));
}

bool ProjectElasticTetra(const Vector3& p0, float w0, const Vector3& p1, float w1, const Vector3& p2, float w2,
    const Vector3& p3, float w3, float restVolume, const Matrix3& invRestMatrix, float youngsModulus,
    float poissonRatio, bool handleInversion, Vector3& correction0, Vector3& correction1, Vector3& correction2,
    Vector3& correction3)
{
    using namespace elastickernels_detail;
    // Cleared first, so the early returns below, including the false ones, leave zero corrections.
    correction0 = correction1 = correction2 = correction3 = {0.0f, 0.0f, 0.0f};
    if (youngsModulus <= 0.0f)
        return true;
    // In double: the float nearest 0.49 lies above it and is refused.
    if (poissonRatio < 0.0f || double(poissonRatio) > 0.49)
        return false;
    const double E = youngsModulus, nu = poissonRatio;
    // The limit on the ratio keeps 1 - 2 nu away from zero. A modulus of 1000 with ratio 0.25
    // gives mu = 400 and lambda = 400.
    const float mu = float(E / (2.0 * (1.0 + nu)));
    const float lambda = float(E * nu / ((1.0 + nu) * (1.0 - 2.0 * nu)));
    // Signed volume of the current shape. It signals inversion only if the rest tetrahedron was
    // numbered to have a positive signed volume. Flat elements also take the inversion path.
    const float volume = Dot((View(p1) - View(p0)).cross(View(p2) - View(p0)), View(p3) - View(p0)) / 6.0f;
    Matrix3 strain, stress;
    float energy;
    if (handleInversion && !(volume > 0.0f))
        StVKTetraStressWithInversion(p0, p1, p2, p3, invRestMatrix, restVolume, mu, lambda, strain, stress, energy);
    else
        StVKTetraStress(p0, p1, p2, p3, invRestMatrix, restVolume, mu, lambda, strain, stress, energy);
    Vector3 g[4];
    ElasticTetraGradients(restVolume, invRestMatrix, stress, g[0], g[1], g[2], g[3]);
    const float w[4] = {w0, w1, w2, w3};
    float sum = 0.0f;
    for (int i = 0; i < 4; ++i)
        sum += w[i] * View(g[i]).squaredNorm();
    // An element at rest has no stress, so it returns false here just as one with four pinned
    // particles does.
    if (sum < 1e-6f)
        return false;
    const float s = energy / sum;
    Vector3* out[4] = {&correction0, &correction1, &correction2, &correction3};
    for (int i = 0; i < 4; ++i)
        View(*out[i]) = -(s * w[i]) * View(g[i]);
    return true;
}

}  // namespace Tavrin::Zelk::PBD::Kernels
