#pragma once
// The direction field of the voxel version of normalize strands: a sparse grid of 3-float vectors
// whose voxel (i, j, k) covers the world region around (i, j, k) x voxel size. The grid library stays
// behind this header so that only one translation unit compiles it.

#include <cstdint>
#include <memory>

#include "geometry/native/matrix.h"

namespace Tavrin::Plugins::Kavrilon {

class NormalizeDirectionGrid {
public:
    // voxelSize must be positive and finite.
    explicit NormalizeDirectionGrid(float voxelSize);
    NormalizeDirectionGrid(const NormalizeDirectionGrid&) = delete;
    NormalizeDirectionGrid& operator=(const NormalizeDirectionGrid&) = delete;
    ~NormalizeDirectionGrid();

    // Adds to each voxel the piece of the segment vector that passes through it. Not thread-safe.
    void AddSegment(const Geometry::Vector3& p, const Geometry::Vector3& q);
    // Every active value to unit length; values within 1e-7 of zero stay.
    void NormalizeValues();
    // Box filter of half-width radius (at least 1) for the given iterations; runs in parallel over
    // leaf nodes when parallel loops are on.
    void Smooth(int32_t radius, int32_t iterations);
    // The trilinear sample at a world point. Safe from several threads once the grid is built.
    Geometry::Vector3 Sample(const Geometry::Vector3& point) const;
    int64_t GetActiveVoxelCount() const;

private:
    struct Data;
    std::unique_ptr<Data> data_;
    float voxelSize_;
};

}  // namespace Tavrin::Plugins::Kavrilon
