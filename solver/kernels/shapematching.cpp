/*
 * Fits a cluster of weighted particles to its rest shape. The rest step stores the weighted centre
 * and an inverse moment matrix; each solve multiplies the current moments by that inverse to get a
 * best-fit transform, reduces it to its orthogonal factor unless stretching is allowed, and turns
 * each particle's distance from its goal into a correction. Both steps need the same particle
 * order and inverse masses, because the stored centre and inverse carry the weights.
 */
#include <cmath>

#include "solver/kernels/eigenmaps.h"
#include "solver/kernels/kernels.h"

namespace Tavrin::Zelk::PBD::Kernels {

using namespace Detail;

namespace {

// Far above the handful of steps a sane input needs; stops a tolerance that can never be met.
constexpr int kMaxPolarIterations = 64;

float OneNorm(const Mat& A)
{
    float best = 0.0f;
    for (int c = 0; c < 3; ++c) {
        const float s = std::fabs(A(0, c)) + std::fabs(A(1, c)) + std::fabs(A(2, c));
        best = c == 0 || s > best ? s : best;
    }
    return best;
}

float InfinityNorm(const Mat& A) { return OneNorm(A.transpose()); }

// Columns of the cofactor matrix: C = det(Y) Y^-T.
Mat Cofactors(const Mat& Y)
{
    Mat C;
    C.col(0) = Y.col(1).cross(Y.col(2));
    C.col(1) = Y.col(2).cross(Y.col(0));
    C.col(2) = Y.col(0).cross(Y.col(1));
    return C;
}

// Expands det(Y) along column 0, so C must hold the cofactors of this same Y.
float FirstColumnDeterminant(const Mat& Y, const Mat& C) { return Y(0, 0) * C(0, 0) + Y(1, 0) * C(1, 0) + Y(2, 0) * C(2, 0); }

// The offset keeps the weight finite: inverse mass 0 gives about 1e6, so an immovable particle
// dominates the sums, while 1 gives about 1.
float Weight(float invMass) { return float(1.0 / double(invMass + 1e-6f)); }

// Sum of w_i x_i in particle order, with the weights' sum in W.
Vec WeightedSum(const Vector3* points, const float* invMasses, int32_t count, float& W)
{
    Vec sum = Vec::Zero();
    for (int32_t i = 0; i < count; ++i) {
        const float w = Weight(invMasses[i]);
        sum += w * View(points[i]);
        // W is added to, not reset, so callers start it at 0.
        W += w;
    }
    return sum;
}

}  // namespace

float MatrixOneNorm(const Matrix3& A) { return OneNorm(View(A)); }

float MatrixInfinityNorm(const Matrix3& A) { return InfinityNorm(View(A)); }

void PolarDecompositionRotation(const Matrix3& M, float tolerance, Matrix3& R)
{
    Mat Y = View(M);
    float a = OneNorm(Y) * InfinityNorm(Y);
    for (int iteration = 0; iteration < kMaxPolarIterations; ++iteration) {
        Mat C = Cofactors(Y);
        float d = FirstColumnDeterminant(Y, C);
        if (std::fabs(double(d)) < 1e-12) {
            // Rank repair: rebuild one column from the other two, so C stays Y's cofactor matrix.
            int i = 0;
            while (i < 3 && !(double(Dot(C.col(i), C.col(i))) > 1e-12))
                ++i;
            if (i == 3) {
                View(R) = Mat::Identity();
                return;
            }
            const int j = (i + 1) % 3, k = (i + 2) % 3;
            // Column i becomes its own cofactor column, so d turns into that column's squared
            // length, which is positive and large enough to divide by. diag(1, 1, 0) picks i = 2
            // and becomes the identity.
            Y.col(i) = Y.col(j).cross(Y.col(k));
            C.col(j) = Y.col(k).cross(Y.col(i));
            C.col(k) = Y.col(i).cross(Y.col(j));
            a = OneNorm(Y) * InfinityNorm(Y);
            d = FirstColumnDeterminant(Y, C);
        }
        // Y' = (gamma Y + Y^-T / gamma) / 2, gamma the fourth root of the norms' ratio.
        const float gamma = std::sqrt(std::sqrt(OneNorm(C) * InfinityNorm(C) / a) / std::fabs(d));
        // For Y = 2I, a is 4, d is 8 and the product of C's norms is 16, so gamma is 0.5 and next
        // is the identity; the following pass sees no change and stops.
        const Mat next = (gamma * 0.5f) * Y + (1.0f / (2.0f * gamma * d)) * C;
        const Mat E = Y - next;
        Y = next;
        a = OneNorm(Y) * InfinityNorm(Y);
        // Negated so that a NaN also ends the loop.
        if (!(InfinityNorm(E) > tolerance * InfinityNorm(Y)))
            break;
    }
    View(R) = Y;
}

bool InitShapeMatching(const Vector3* restPositions, const float* invMasses, int32_t count, Vector3& restCentre,
    Matrix3& invRestMatrix)
{
    View(invRestMatrix) = Mat::Identity();
    float W = 0.0f;
    Vec centre = WeightedSum(restPositions, invMasses, count, W);
    // Stored before the weight test, so an empty cluster gets a zero centre.
    View(restCentre) = centre;
    if (W == 0.0f)
        return false;
    centre = Vec(centre.x() / W, centre.y() / W, centre.z() / W);
    View(restCentre) = centre;

    Mat Aqq = Mat::Zero();
    for (int32_t i = 0; i < count; ++i) {
        const Vec q = View(restPositions[i]) - centre;
        Aqq += (Weight(invMasses[i]) * q) * q.transpose();
    }
    const Mat C = Cofactors(Aqq);
    const float det = FirstColumnDeterminant(Aqq, C);
    // Coplanar rest points give a det near 0; the negated test also rejects NaN.
    if (!(std::fabs(det) > 1e-6f))
        return false;
    View(invRestMatrix) = C.transpose() / det;
    return true;
}

bool SolveShapeMatching(const Vector3* restPositions, const Vector3* positions, const float* invMasses,
    int32_t count, const Vector3& restCentre, const Matrix3& invRestMatrix, float stiffness, bool allowStretch,
    Vector3* corrections, Matrix3* rotation)
{
    // Cleared first so that a false return leaves zero corrections; rotation is not written in
    // that case.
    for (int32_t i = 0; i < count; ++i)
        corrections[i] = {0.0f, 0.0f, 0.0f};
    float W = 0.0f;
    Vec c = WeightedSum(positions, invMasses, count, W);
    if (W == 0.0f)
        return false;
    c = Vec(c.x() / W, c.y() / W, c.z() / W);

    const Vec c0 = View(restCentre);
    Mat Apq = Mat::Zero();
    for (int32_t i = 0; i < count; ++i) {
        const Vec p = View(positions[i]) - c;
        const Vec q = View(restPositions[i]) - c0;
        Apq += (Weight(invMasses[i]) * p) * q.transpose();
    }
    const Mat A = Apq * View(invRestMatrix);
    Mat R = A;
    if (!allowStretch) {
        Matrix3 rotationOfA;
        Matrix3 a;
        View(a) = A;
        PolarDecompositionRotation(a, 1e-6f, rotationOfA);
        R = View(rotationOfA);
    }
    for (int32_t i = 0; i < count; ++i) {
        const Vec goal = R * (View(restPositions[i]) - c0) + c;
        View(corrections[i]) = stiffness * (goal - View(positions[i]));
    }
    if (rotation)
        View(*rotation) = R;
    return true;
}

}  // namespace Tavrin::Zelk::PBD::Kernels
