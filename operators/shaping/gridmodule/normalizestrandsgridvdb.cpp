// The direction grid on the sparse grid library, built as a module of its own (see
// normalizestrandsgridmodule.h). Only this file includes the library.

#include <algorithm>
#include <cmath>
#include <mutex>

#include <openvdb/openvdb.h>
#include <openvdb/tools/Filter.h>
#include <openvdb/tools/Interpolation.h>

#include "operators/shaping/normalizestrandsgridmodule.h"

namespace Tavrin::Plugins::Kavrilon::DirectionGridModule {

struct Grid {
    // Declared before the accessor, which the constructor takes from it. The background is the
    // zero vector, so a voxel nobody has written reads as zero.
    openvdb::Vec3fGrid::Ptr grid;
    openvdb::Vec3fGrid::Accessor accessor;

    Grid() : grid(openvdb::Vec3fGrid::create(openvdb::Vec3f(0.0f))), accessor(grid->getAccessor()) {}
};

// Holds a caching accessor and no share in the grid, so the grid must outlive it, and threads must
// not share one.
struct Sampler {
    openvdb::Vec3fGrid::ConstAccessor accessor;
};

namespace {

std::once_flag initializeOnce;

Grid* Create()
{
    // An exception here goes to the caller, and the next grid tries again.
    std::call_once(initializeOnce, [] { openvdb::initialize(); });
    return new Grid();
}

void Destroy(Grid* grid) noexcept { delete grid; }

void Empty(Grid* grid) noexcept
{
    // Cached node pointers go first; clearing the root frees the nodes they point to.
    grid->accessor.clear();
    grid->grid->tree().root().clear();
}

void Add(Grid* grid, const Piece* pieces, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        const Piece& piece = pieces[i];
        const openvdb::Coord voxel(piece.voxel[0], piece.voxel[1], piece.voxel[2]);
        const openvdb::Vec3f& old = grid->accessor.getValue(voxel);
        // Pieces on the same voxel add up: (1,0,0) and then (0,1,0) leave (1,1,0). Setting the
        // value also makes the voxel active, which is what Normalize visits.
        grid->accessor.setValue(voxel, old + openvdb::Vec3f(piece.value[0], piece.value[1], piece.value[2]));
    }
}

void Merge(Grid* into, Grid* from)
{
    // Merging moves nodes from one tree to the other and leaves the source empty, so neither cache
    // may survive. A voxel active in both keeps the value of the target; the two are not summed.
    into->accessor.clear();
    from->accessor.clear();
    into->grid->tree().merge(from->grid->tree(), openvdb::MERGE_ACTIVE_STATES);
}

int64_t ActiveVoxelCount(const Grid* grid) { return static_cast<int64_t>(grid->grid->activeVoxelCount()); }

void Normalize(Grid* grid, float zeroLength)
{
    for (auto it = grid->grid->beginValueOn(); it; ++it) {
        openvdb::Vec3f value = *it;
        const float length = static_cast<float>(std::sqrt(static_cast<double>(value.lengthSqr())));
        // Vectors no longer than zeroLength stay as they are, which also avoids dividing by zero.
        // With a small threshold (3,0,4) has length 5 and becomes (0.6,0,0.8).
        if (length > zeroLength)
            it.setValue(value / length);
    }
}

void Smooth(Grid* grid, int32_t radius, int32_t iterations, bool parallel)
{
    openvdb::tools::Filter<openvdb::Vec3fGrid> filter(*grid->grid);
    // Grain size 0 keeps the filter on the calling thread.
    filter.setGrainSize(parallel ? 1 : 0);
    // A radius below 1 is raised to 1, which averages over 3 voxels along each axis.
    filter.mean(std::max(radius, 1), iterations);
    grid->accessor.clear();
}

Sampler* CreateSampler(const Grid* grid) { return new Sampler{grid->grid->getConstAccessor()}; }

void DestroySampler(Sampler* sampler) noexcept { delete sampler; }

void Sample(Sampler* sampler, double x, double y, double z, float value[3])
{
    // Coordinates are in voxels, not world units. The result is trilinear: x = 2.25 takes 0.75 of
    // voxel 2 and 0.25 of voxel 3, and unwritten neighbours pull it towards zero.
    const openvdb::Vec3f v = openvdb::tools::BoxSampler::sample(sampler->accessor, openvdb::Vec3R(x, y, z));
    value[0] = v[0];
    value[1] = v[1];
    value[2] = v[2];
}

constexpr Functions kFunctions{sizeof(Functions), Create,           Destroy,        Empty, Add, Merge, ActiveVoxelCount,
                               Normalize,         Smooth,           CreateSampler,  DestroySampler, Sample};

}  // namespace

}  // namespace Tavrin::Plugins::Kavrilon::DirectionGridModule

// The unmangled name and default visibility let the symbol be looked up by name. The table is
// static, so the caller must not free it.
extern "C" __attribute__((visibility("default"))) const Tavrin::Plugins::Kavrilon::DirectionGridModule::Functions*
KavrilonDirectionGridFunctions()
{
    return &Tavrin::Plugins::Kavrilon::DirectionGridModule::kFunctions;
}
