#pragma once
// Eigen views of the kernels' plain records; included only by the kernel .cpp files.

#include <Eigen/Core>
#include <Eigen/Geometry>

#include "solver/kernels/kernels.h"

namespace Tavrin::Zelk::PBD::Kernels::Detail {

using Vec = Eigen::Vector3f;
using Mat = Eigen::Matrix3f;  // column-major, as the records

inline Eigen::Map<const Vec> View(const Vector3& v) { return Eigen::Map<const Vec>(v.data()); }
inline Eigen::Map<const Mat> View(const Matrix3& m) { return Eigen::Map<const Mat>(m.data()); }
inline Eigen::Map<Vec> View(Vector3& v) { return Eigen::Map<Vec>(v.data()); }
inline Eigen::Map<Mat> View(Matrix3& m) { return Eigen::Map<Mat>(m.data()); }

// Left to right, so every caller rounds the same way whatever Eigen's reduction order.
inline float Dot(const Vec& a, const Vec& b) { return a.x() * b.x() + a.y() * b.y() + a.z() * b.z(); }

}  // namespace Tavrin::Zelk::PBD::Kernels::Detail
