#pragma once
// LU decomposition with partial pivoting, factors kept in place (multipliers negated below the
// diagonal, the upper factor on and above it), and the inverse built from them.

#include <cstdint>
#include <vector>

#include "geometry/native/matrixdyn.h"

namespace Tavrin {
namespace Geometry {

template <class T>
class MatrixLU : public MatrixDyn<T> {
public:
    using BaseType = MatrixDyn<T>;

    MatrixLU() = default;
    explicit MatrixLU(const MatrixDyn<T>& a) { decompose(a); }

    // A matrix that is not square is reported and leaves the object unchanged.
    void decompose(const MatrixDyn<T>& a);

    // inv may be the object itself. A zero pivot gives infinite elements: test singular first.
    void inverseIn(MatrixDyn<T>& inv) const;
    MatrixDyn<T> inverted() const;

    // Row interchanged with row k at step k.
    std::vector<int32_t> pivots;
    // The last step that met a zero pivot (0 also when none was met; see singular).
    int32_t singularIndex = 0;
    int32_t sign = 1;
    // True when any step met a zero pivot.
    bool singular = false;
};

// Solves A X = B: the LU inverse for a square A, the SVD least-squares solution otherwise. False
// for a singular square A (X unchanged), a non-finite inverse, more columns than rows, a failed
// SVD or any singular value cut off.
template <class T>
bool solveSystem(const MatrixDyn<T>& A, const MatrixDyn<T>& B, MatrixDyn<T>& X);

extern template class MatrixLU<float>;
extern template bool solveSystem(const MatrixDyn<float>&, const MatrixDyn<float>&, MatrixDyn<float>&);

}  // namespace Geometry
}  // namespace Tavrin
