/*
 * Gives kernel tests a small double-precision toolkit, so that expected values can be worked out
 * without float rounding in the arithmetic. ToD and Full widen a float vector or matrix, the
 * arithmetic helpers return new values and leave their arguments alone, and ToF narrows a result
 * to float again. No function keeps state, so they can be called in any order.
 */
#pragma once
// Double-precision vectors and 3x3 matrices ([row][column]) for checking the kernels' float results.

#include <array>
#include <cmath>

#include "solver/kernels/kernels.h"

namespace Tavrin::Zelk::PBD::Kernels::KernelTesting {

using D3 = std::array<double, 3>;
using D33 = std::array<std::array<double, 3>, 3>;

inline D3 ToD(const Vector3& v) { return {v[0], v[1], v[2]}; }
inline Vector3 ToF(D3 a) { return {float(a[0]), float(a[1]), float(a[2])}; }
inline D3 Add(D3 a, D3 b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
inline D3 Sub(D3 a, D3 b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline D3 Scale(double s, D3 a) { return {s * a[0], s * a[1], s * a[2]}; }
inline double Dot(D3 a, D3 b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline D3 Cross(D3 a, D3 b) { return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]}; }
// The length is not checked: a zero vector gives infinity times 0, so each component becomes NaN.
inline D3 Normalised(D3 a) { return Scale(1.0 / std::sqrt(Dot(a, a)), a); }

inline D3 Mul(const D33& m, D3 v)
{
    D3 out{};
    for (int r = 0; r < 3; ++r)
        out[r] = m[r][0] * v[0] + m[r][1] * v[1] + m[r][2] * v[2];
    return out;
}

// A column-major kernel matrix as rows and columns.
inline D33 Full(const Matrix3& m)
{
    D33 out{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            out[r][c] = m[r + 3 * c];
    return out;
}

inline D33 Product(const D33& a, const D33& b)
{
    // The braces zero the sums, which the += below relies on.
    D33 out{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k)
                out[r][c] += a[r][k] * b[k][c];
    return out;
}

inline D33 Transposed(const D33& a)
{
    D33 out{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            out[r][c] = a[c][r];
    return out;
}

inline double Determinant(const D33& a)
{
    // Expansion along the first row; a negative result means the matrix mirrors.
    return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
           a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
}

}  // namespace Tavrin::Zelk::PBD::Kernels::KernelTesting
