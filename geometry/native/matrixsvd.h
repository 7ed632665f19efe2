#pragma once
// Singular value decomposition A = U diag(w) V^T of an M x N matrix with M >= N (Householder
// bidiagonalization, then implicit-shift QR), and the least-squares solve through it.

#include <cstdint>
#include <utility>

#include "geometry/native/matrixdyn.h"

namespace Tavrin {
namespace Geometry {

template <class T>
class MatrixSVD {
public:
    // QR sweeps allowed for one singular value before the decomposition gives up.
    static constexpr int kMaxSweeps = 75;

    MatrixSVD() = default;
    explicit MatrixSVD(const MatrixDyn<T>& A) { decompose(A); }

    // False (reported) when A has more columns than rows; false when the diagonalization does not
    // converge within kMaxSweeps sweeps for some singular value.
    bool decompose(const MatrixDyn<T>& A);

    // X = V diag(1/w) U^T B, singular values at or below tau (0: automatic) cut off. X is written
    // whenever B has M rows; false when a value was cut off or the decomposition did not converge.
    bool solve(const MatrixDyn<T>& B, MatrixDyn<T>& X, T tau = T(0)) const;

    // Smallest and largest singular value.
    std::pair<T, T> singularValueRange() const;

    uint32_t M = 0;  // rows of A
    uint32_t N = 0;  // columns of A
    MatrixDyn<T> U_;
    MatrixDyn<T> V_;
    MatrixDyn<T> singularValues_;
    bool converged = false;
};

extern template class MatrixSVD<float>;

}  // namespace Geometry
}  // namespace Tavrin
