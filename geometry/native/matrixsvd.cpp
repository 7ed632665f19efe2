/*
 * Factors a matrix into two orthogonal matrices and a list of singular values, and uses them for
 * least-squares solves. Alternating column and row reflections first reduce a working copy to a
 * diagonal w and a superdiagonal e; shifted QR sweeps then drive e to zero from the last value to
 * the first. Every reflection and rotation is also applied to U_ or V_, so their product with the
 * values keeps representing the input. The solve and the range query read these stored results, so
 * decompose must run first.
 */
#include "geometry/native/matrixsvd.h"

#include <cmath>
#include <vector>

#include "geometry/native/report.h"

namespace Tavrin {
namespace Geometry {

namespace {
constexpr float kEpsilon = 1.1920929e-7f;  // 2^-23

// Hypotenuses are the one part of the decomposition computed in double.
template <class T>
T Hypot(T a, T b)
{
    return static_cast<T>(std::hypot(static_cast<double>(a), static_cast<double>(b)));
}

// Column i becomes c col_i + s col_j and column j becomes c col_j - s col_i, in every row.
template <class T>
void RotateColumns(MatrixDyn<T>& m, uint32_t i, uint32_t j, T c, T s)
{
    for (uint32_t r = 0; r < m.N(); ++r) {
        const T a = m(r, i);
        const T b = m(r, j);
        m(r, i) = c * a + s * b;
        m(r, j) = c * b - s * a;
    }
}

// Householder reflection of column i (rows i..M-1) from the left, accumulated into U.
template <class T>
T ReflectColumn(MatrixDyn<T>& a, MatrixDyn<T>& U, uint32_t i)
{
    const uint32_t M = a.N(), N = a.M();
    if (i >= M)
        return T(0);
    // Dividing by the sum of magnitudes keeps the squares below from overflowing or vanishing. A
    // column that is already zero needs no reflection and would otherwise divide by zero.
    T scale = T(0);
    for (uint32_t k = i; k < M; ++k)
        scale += std::fabs(a(k, i));
    if (scale == T(0))
        return T(0);
    T s = T(0);
    for (uint32_t k = i; k < M; ++k) {
        a(k, i) /= scale;
        s += a(k, i) * a(k, i);
    }
    const T f = a(i, i);
    // g takes the sign opposite to f, so f - g adds magnitudes instead of cancelling. For the
    // column (3, 4), scale is 7, f = 3/7, g = -5/7 and h = 40/49, and the returned diagonal value
    // is -5.
    const T g = f > T(0) ? -std::sqrt(s) : std::sqrt(s);
    const T h = s - f * g;
    a(i, i) = f - g;
    for (uint32_t j = i + 1; j < N; ++j) {
        T t = T(0);
        for (uint32_t k = i; k < M; ++k)
            t += a(k, j) * a(k, i);
        const T factor = t / h;
        for (uint32_t k = i; k < M; ++k)
            a(k, j) -= factor * a(k, i);
    }
    // The column now holds the reflection vector. Applying it to U from the right undoes the
    // change made to a from the left.
    for (uint32_t r = 0; r < M; ++r) {
        T t = T(0);
        for (uint32_t k = i; k < M; ++k)
            t += U(r, k) * a(k, i);
        const T factor = t / h;
        for (uint32_t k = i; k < M; ++k)
            U(r, k) -= factor * a(k, i);
    }
    return g * scale;
}

// Householder reflection of row i (columns i+1..N-1) from the right, accumulated into V.
template <class T>
T ReflectRow(MatrixDyn<T>& a, MatrixDyn<T>& V, uint32_t i)
{
    const uint32_t M = a.N(), N = a.M();
    if (i + 1 >= N)
        return T(0);
    // Same scaling and sign choice as in ReflectColumn, but starting one column past the diagonal,
    // so the diagonal value just computed is left alone.
    T scale = T(0);
    for (uint32_t k = i + 1; k < N; ++k)
        scale += std::fabs(a(i, k));
    if (scale == T(0))
        return T(0);
    T s = T(0);
    for (uint32_t k = i + 1; k < N; ++k) {
        a(i, k) /= scale;
        s += a(i, k) * a(i, k);
    }
    const T f = a(i, i + 1);
    const T g = f > T(0) ? -std::sqrt(s) : std::sqrt(s);
    const T h = s - f * g;
    a(i, i + 1) = f - g;
    for (uint32_t j = i + 1; j < M; ++j) {
        T t = T(0);
        for (uint32_t k = i + 1; k < N; ++k)
            t += a(j, k) * a(i, k);
        const T factor = t / h;
        for (uint32_t k = i + 1; k < N; ++k)
            a(j, k) -= factor * a(i, k);
    }
    for (uint32_t r = 0; r < N; ++r) {
        T t = T(0);
        for (uint32_t k = i + 1; k < N; ++k)
            t += V(r, k) * a(i, k);
        const T factor = t / h;
        for (uint32_t k = i + 1; k < N; ++k)
            V(r, k) -= factor * a(i, k);
    }
    return g * scale;
}
}  // namespace

template <class T>
bool MatrixSVD<T>::decompose(const MatrixDyn<T>& A)
{
    // Cleared first so that an early return cannot leave a true flag from an earlier call.
    converged = false;
    M = A.N();
    N = A.M();
    if (M < N) {
        TAVRIN_GEOMETRY_REPORT("Tavrin::Geometry::MatrixSVD<float>::decompose", "M >= N");
        return false;
    }
    U_ = MatrixDyn<T>::Identity(M);
    V_ = MatrixDyn<T>::Identity(N);
    singularValues_ = MatrixDyn<T>(N, 1);
    MatrixDyn<T>& w = singularValues_;
    std::vector<T> e(N, T(0));
    MatrixDyn<T> a = A;

    T norm = T(0);
    for (uint32_t i = 0; i < N; ++i) {
        w(i, 0) = ReflectColumn(a, U_, i);
        // e[i] is the element above w(i, 0) in the bidiagonal matrix. e[0] has no such place and
        // stays zero, which ends the searches below at the first row.
        if (i + 1 < N)
            e[i + 1] = ReflectRow(a, V_, i);
        const T size = std::fabs(e[i]) + std::fabs(w(i, 0));
        if (size > norm)
            norm = size;
    }
    // Convergence is judged relative to the largest bidiagonal entries, so scaling the input does
    // not change what counts as zero.
    const T tol = norm * T(kEpsilon);

    for (uint32_t k = N; k-- > 0;) {
        int sweeps = 0;
        while (std::fabs(e[k]) > tol) {
            // Bounded: a matrix with NaN or pathological values must not hang the caller.
            if (++sweeps > kMaxSweeps)
                return false;

            uint32_t l = 0;
            // Looks upward from k for the start l of the block still coupled to it. A negligible e
            // splits the matrix there. A negligible diagonal value above the candidate lets
            // rotations of U clear that candidate's e, which splits it as well. With neither
            // found, the block starts at 0.
            for (uint32_t candidate = k; candidate >= 1; --candidate) {
                if (std::fabs(e[candidate]) <= tol) {
                    l = candidate;
                    break;
                }
                if (std::fabs(w(candidate - 1, 0)) <= tol) {
                    T c = T(0), s = T(1);
                    for (uint32_t i = candidate; i <= k; ++i) {
                        const T f = s * e[i];
                        e[i] = c * e[i];
                        if (std::fabs(f) <= tol)
                            break;
                        const T g = w(i, 0);
                        const T h = Hypot(g, f);
                        w(i, 0) = h;
                        c = g / h;
                        s = -f / h;
                        RotateColumns(U_, candidate - 1, i, c, s);
                    }
                    l = candidate;
                    break;
                }
            }
            // The cancellation cleared e[k]: this value has converged.
            if (l == k)
                continue;

            T x = w(l, 0);
            T y = w(k - 1, 0);
            T z = w(k, 0);
            T g = e[k - 1];
            T h = e[k];
            // f becomes the starting value for a sweep shifted by an estimate from the bottom two
            // rows of the block. The scan above has shown that x, y and h exceed tol in magnitude,
            // so the divisions are defined. Adding r with the sign of f avoids cancellation.
            T f = ((y - z) * (y + z) + (g - h) * (g + h)) / (T(2) * h * y);
            const T r = std::sqrt(f * f + T(1));
            f = ((x - z) * (x + z) + h * (y / (f + (f < T(0) ? -r : r)) - h)) / x;

            T c = T(1), s = T(1);
            // Each pass moves the unwanted element one place down the block, rotating columns of
            // V_ first and then columns of U_. The values carried in f, x, c and s make the order
            // of these lines essential.
            for (uint32_t j = l + 1; j <= k; ++j) {
                const uint32_t i = j - 1;
                g = e[j];
                y = w(j, 0);
                h = s * g;
                g = c * g;
                z = Hypot(f, h);
                e[i] = z;
                c = f / z;
                s = h / z;
                f = x * c + g * s;
                g = g * c - x * s;
                h = y * s;
                y = y * c;
                RotateColumns(V_, i, j, c, s);
                z = Hypot(f, h);
                w(i, 0) = z;
                // With z at zero the previous c and s are kept, since dividing would give NaN.
                if (z != T(0)) {
                    c = f / z;
                    s = h / z;
                }
                f = c * g + s * y;
                x = c * y - s * g;
                RotateColumns(U_, i, j, c, s);
            }
            // The first pass stored a value in e[l], which lies outside the block, so it is
            // cleared again.
            e[l] = T(0);
            e[k] = f;
            w(k, 0) = x;
        }
        if (w(k, 0) < T(0)) {
            // Singular values are kept non-negative; negating the matching column of V_ leaves the
            // product unchanged. The values are not sorted.
            w(k, 0) = -w(k, 0);
            for (uint32_t r = 0; r < N; ++r)
                V_(r, k) = -V_(r, k);
        }
    }
    converged = true;
    return true;
}

template <class T>
bool MatrixSVD<T>::solve(const MatrixDyn<T>& B, MatrixDyn<T>& X, T tau) const
{
    if (B.N() != U_.N()) {
        TAVRIN_GEOMETRY_REPORT("Tavrin::Geometry::MatrixSVD<float>::solve", "B.N() == U_.N()");
        return false;
    }
    // X is replaced before B is read, so the two must be different matrices.
    X = MatrixDyn<T>(N, B.M());
    if (N == 0)
        return converged;
    // The automatic cutoff grows with size and scale: three columns and a largest value of 2 give
    // about 7.2e-7.
    if (tau == T(0))
        tau = static_cast<T>(N) * singularValueRange().second * T(kEpsilon);

    bool result = converged;
    std::vector<T> t(N);
    for (uint32_t column = 0; column < B.M(); ++column) {
        for (uint32_t j = 0; j < N; ++j) {
            const T wj = singularValues_(j, 0);
            if (wj > tau) {
                T sum = T(0);
                for (uint32_t k = 0; k < M; ++k)
                    sum += U_(k, j) * B(k, column);
                t[j] = sum / wj;
            } else {
                // A dropped direction contributes nothing to X, which avoids dividing by a
                // near-zero value, but the caller is told through the result.
                t[j] = T(0);
                result = false;
            }
        }
        for (uint32_t r = 0; r < N; ++r) {
            T sum = T(0);
            for (uint32_t j = 0; j < N; ++j)
                sum += V_(r, j) * t[j];
            X(r, column) = sum;
        }
    }
    return result;
}

template <class T>
std::pair<T, T> MatrixSVD<T>::singularValueRange() const
{
    if (singularValues_.N() == 0)
        return {T(0), T(0)};
    T lowest = singularValues_(0, 0), highest = lowest;
    // The whole list is scanned because decompose leaves the values in the order the sweeps
    // produced.
    for (uint32_t i = 0; i < singularValues_.N(); ++i) {
        const T v = singularValues_(i, 0);
        if (v > highest)
            highest = v;
        else if (v < lowest)
            lowest = v;
    }
    return {lowest, highest};
}

template class MatrixSVD<float>;

}  // namespace Geometry
}  // namespace Tavrin
