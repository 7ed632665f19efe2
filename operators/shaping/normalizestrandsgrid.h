#pragma once
// The direction field of the voxel version of normalize strands: a sparse grid of 3-float vectors
// whose voxel (i, j, k) covers the world region around (i, j, k) x voxel size. The grid library stays
// behind this header so that only one translation unit compiles it.

#include <cstdint>
#include <memory>
#include <vector>

#include "geometry/native/matrix.h"
#include "operators/shaping/normalizestrandsgridmodule.h"

namespace Tavrin::Plugins::Kavrilon {

class NormalizeDirectionGrid {
public:
    // Voxels are split among this many owners by leaf node when batches are added.
    static constexpr int32_t kOwnerCount = 64;

    // The pieces of a run of segments, walked apart from the grid (so batches can be made on
    // several threads at once) and kept in their order for AddBatches.
    class Batch {
    public:
        void AddSegment(const Geometry::Vector3& p, const Geometry::Vector3& q);
        // Room for as many pieces per owner as another batch holds (a like run of segments), so
        // the pieces are not moved as they grow.
        void ReserveLike(const Batch& other);

    private:
        friend class NormalizeDirectionGrid;
        using Piece = DirectionGridModule::Piece;
        explicit Batch(float voxelSize) : voxelSize_(voxelSize) {}

        float voxelSize_;
        std::vector<Piece> pieces_[kOwnerCount];
    };

    // A sampler of one worker: its cached grid access is its own.
    class Sampler {
    public:
        explicit Sampler(const NormalizeDirectionGrid& grid);
        Sampler(const Sampler&) = delete;
        Sampler& operator=(const Sampler&) = delete;
        ~Sampler();
        // The trilinear sample at a world point, as NormalizeDirectionGrid::Sample.
        Geometry::Vector3 Sample(const Geometry::Vector3& point);

    private:
        struct Data;
        std::unique_ptr<Data> data_;
        float voxelSize_;
    };

    // voxelSize must be positive and finite. Loads the grid's module on first use (throws
    // std::runtime_error when it cannot be loaded).
    explicit NormalizeDirectionGrid(float voxelSize);
    NormalizeDirectionGrid(const NormalizeDirectionGrid&) = delete;
    NormalizeDirectionGrid& operator=(const NormalizeDirectionGrid&) = delete;
    ~NormalizeDirectionGrid();

    // Adds to each voxel the piece of the segment vector that passes through it. Not thread-safe.
    void AddSegment(const Geometry::Vector3& p, const Geometry::Vector3& q);
    Batch MakeBatch() const { return Batch(voxelSize_); }
    // Adds the batches' pieces, batch after batch, with the same sums as AddSegment called for each
    // of their segments in turn: every voxel belongs to one owner, and each owner adds its pieces in
    // batch order (in parallel over owners when parallel loops are on). Empties the batches.
    void AddBatches(std::vector<Batch>& batches);
    // Every active value to unit length; values within 1e-7 of zero stay.
    void NormalizeValues();
    // Box filter of half-width radius (at least 1) for the given iterations; runs in parallel over
    // leaf nodes when parallel loops are on.
    void Smooth(int32_t radius, int32_t iterations);
    // The trilinear sample at a world point. Safe from several threads once the grid is built; a
    // Sampler per worker avoids setting up the grid access at every sample.
    Geometry::Vector3 Sample(const Geometry::Vector3& point) const;
    int64_t GetActiveVoxelCount() const;

private:
    struct Data;
    std::unique_ptr<Data> data_;
    float voxelSize_;
};

}  // namespace Tavrin::Plugins::Kavrilon
