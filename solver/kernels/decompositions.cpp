/*
 * Factors 3x3 matrices through the eigenvectors of a symmetric product. DiagonalizeSymmetric
 * repeats Jacobi rotations; the polar routine feeds it A A^T and the singular value routine A^T A,
 * and each then recovers its rotation from the square roots of the eigenvalues. Lost rank and
 * reflections are handled afterwards, column by column. Eigenvalues stay unsorted, so a value and
 * its vector are matched only by index.
 */
#include <cmath>

#include "solver/kernels/eigenmaps.h"
#include "solver/kernels/kernels.h"

namespace Tavrin::Zelk::PBD::Kernels {

namespace decompositions_detail {

using Detail::Mat;
using Detail::Vec;
using Detail::View;

// Index of the smallest of three values, the first on ties.
int SmallestOf(const Vec& v)
{
    int k = 0;
    for (int i = 1; i < 3; ++i)
        if (v[i] < v[k])
            k = i;
    return k;
}

}  // namespace decompositions_detail

// Zeroes a(p, q) of the symmetric A with one rotation and applies the same rotation to the columns
// of R, so the product R A R^T is preserved. p and q must differ.
void ApplyJacobiRotation(Matrix3& A, Matrix3& R, int p, int q)
{
    using namespace decompositions_detail;
    Eigen::Map<Mat> a = View(A);
    Eigen::Map<Mat> r = View(R);
    if (a(p, q) == 0.0f)
        return;
    const double theta = (double(a(p, p)) - double(a(q, q))) / (2.0 * double(a(p, q)));
    // The smaller root of t^2 + 2 theta t - 1 = 0, so the turn is at most 45 degrees. Diagonal
    // entries 2, 2 with off-diagonal 1 give theta 0 and t 1, hence the new diagonal 3, 1.
    const double t = (theta < 0.0 ? -1.0 : 1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
    const float tf = float(t);
    const float c = float(1.0 / std::sqrt(t * t + 1.0));
    const float s = tf * c;
    a(p, p) += tf * a(p, q);
    a(q, q) -= tf * a(p, q);
    a(p, q) = a(q, p) = 0.0f;
    const int k = 3 - p - q;
    const float akp = c * a(k, p) + s * a(k, q);
    const float akq = c * a(k, q) - s * a(k, p);
    a(k, p) = a(p, k) = akp;
    a(k, q) = a(q, k) = akq;
    for (int i = 0; i < 3; ++i) {
        const float rp = c * r(i, p) + s * r(i, q);
        const float rq = c * r(i, q) - s * r(i, p);
        r(i, p) = rp;
        r(i, q) = rq;
    }
}

void DiagonalizeSymmetric(const Matrix3& A, Matrix3& V, Vector3& eigenvalues)
{
    Matrix3 a = A;
    Detail::View(V) = Detail::Mat::Identity();
    // Each rotation clears the largest off-diagonal entry but can refill the other two, hence the
    // repetition with a cap.
    for (int rotation = 0; rotation < 10; ++rotation) {
        // (0,1), (0,2), (1,2), the first on ties.
        int p = 0, q = 1;
        float largest = std::fabs(a[0 + 3 * 1]);
        if (std::fabs(a[0 + 3 * 2]) > largest)
            p = 0, q = 2, largest = std::fabs(a[0 + 3 * 2]);
        if (std::fabs(a[1 + 3 * 2]) > largest)
            p = 1, q = 2, largest = std::fabs(a[1 + 3 * 2]);
        if (double(largest) < 1e-15)
            break;
        ApplyJacobiRotation(a, V, p, q);
    }
    eigenvalues = {a[0], a[4], a[8]};
}

// A is read again after R and V have been written, so neither may be the same object as A.
void PolarRotationByDiagonalization(const Matrix3& A, Matrix3& R, Matrix3& V, Matrix3& D)
{
    using namespace decompositions_detail;
    View(R) = Mat::Identity();
    Matrix3 AAt;
    View(AAt) = View(A) * View(A).transpose();
    Vector3 lambda;
    DiagonalizeSymmetric(AAt, V, lambda);
    Vec inverseRoots;
    // A near-zero eigenvalue gets 0 instead of a huge reciprocal, which drops its direction from
    // inverseS.
    for (int i = 0; i < 3; ++i)
        inverseRoots[i] = double(lambda[i]) <= 1e-15 ? 0.0f : float(1.0 / std::sqrt(double(lambda[i])));
    const Mat v = View(V);
    const Mat inverseS = v * inverseRoots.asDiagonal() * v.transpose();
    // For A = diag(1, 1, -1) this is still a reflection; the last cross product below turns the
    // third column into (0, 0, 1).
    Mat r = inverseS * View(A);
    // Where A has lost rank a column is rebuilt so the result stays a rotation.
    if (double(r.col(0).squaredNorm()) < 1e-15)
        r.col(0) = r.col(1).cross(r.col(2));
    else if (double(r.col(1).squaredNorm()) < 1e-15)
        r.col(1) = r.col(2).cross(r.col(0));
    else
        r.col(2) = r.col(0).cross(r.col(1));
    View(R) = r;
    Vec roots;
    for (int i = 0; i < 3; ++i)
        roots[i] = std::sqrt(lambda[i] > 0.0f ? lambda[i] : 0.0f);
    View(D) = roots.asDiagonal();
}

void SignedSingularValueDecomposition(const Matrix3& A, Vector3& sigma, Matrix3& U, Matrix3& Vt)
{
    using namespace decompositions_detail;
    const Mat a = View(A);
    Matrix3 AtA, V;
    View(AtA) = a.transpose() * a;
    Vector3 lambda;
    DiagonalizeSymmetric(AtA, V, lambda);
    Mat v = View(V);
    Vec l = View(lambda);
    // A negated eigenvector is still an eigenvector, so flipping one makes V a rotation without
    // changing the factorization.
    if (v.determinant() < 0.0f)
        v.col(SmallestOf(l)) *= -1.0f;
    Vec s;
    for (int i = 0; i < 3; ++i)
        s[i] = std::sqrt(l[i] < 0.0f ? 0.0f : l[i]);

    const Mat av = a * v;
    Mat u = Mat::Identity();
    // With two or three near-zero values U simply stays the identity.
    int degenerate = 0, which = 0;
    for (int i = 0; i < 3; ++i)
        if (std::fabs(s[i]) < 1e-4f)
            ++degenerate, which = i;
    if (degenerate == 0) {
        for (int i = 0; i < 3; ++i)
            u.col(i) = av.col(i) / s[i];
    } else if (degenerate == 1) {
        const int i = (which + 1) % 3, j = (which + 2) % 3;
        const int first = i < j ? i : j, second = i < j ? j : i;
        u.col(first) = av.col(first) / s[first];
        u.col(second) = av.col(second) / s[second];
        Vec c = u.col(first).cross(u.col(second));
        const float length = c.norm();
        if (length != 0.0f)
            c /= length;
        u.col(which) = c;
    }
    // Moves a reflection out of U into the smallest value: diag(2, 3, -1) yields sigma (2, 3, -1)
    // with U the identity.
    if (u.determinant() < 0.0f) {
        const int k = SmallestOf(s);
        s[k] = -s[k];
        u.col(k) *= -1.0f;
    }
    View(sigma) = s;
    View(U) = u;
    View(Vt) = v.transpose();
}

// Cosine over sine, as the vector lengths cancel: (1, 0, 0) and (1, 1, 0) give 1. The vectors must
// be neither zero nor parallel, because the cross product's length is the divisor.
float CotangentOfAngle(const Vector3& a, const Vector3& b)
{
    using Detail::View;
    return Detail::Dot(View(a), View(b)) / View(a).cross(View(b)).norm();
}

void CrossProductMatrix(const Vector3& v, Matrix3& M)
{
    // Column-major: column c holds [v]x e_c = v x e_c.
    M = {0.0f, v[2], -v[1], -v[2], 0.0f, v[0], v[1], -v[0], 0.0f};
}

}  // namespace Tavrin::Zelk::PBD::Kernels
