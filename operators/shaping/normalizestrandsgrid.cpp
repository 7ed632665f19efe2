#include "operators/shaping/normalizestrandsgrid.h"

#include <cmath>
#include <limits>
#include <mutex>

#include <openvdb/openvdb.h>
#include <openvdb/tools/Filter.h>
#include <openvdb/tools/Interpolation.h>

#include "nativetools/parallel.h"

namespace Tavrin::Plugins::Kavrilon {

namespace {

constexpr float kStepSkip = 0.0001f;
constexpr float kMinimumAxisComponent = 0.0001f;
constexpr float kZeroLength = 1e-7f;

std::once_flag initializeOnce;

int32_t VoxelIndex(float coordinate) { return static_cast<int32_t>(std::floor(coordinate + 0.5f)); }

// A tree's destructor gathers its nodes into a list it allocates; after an allocation failed that
// may fail too, and a destructor that throws ends the program. Deleting from the root allocates
// nothing, so a grid given up after a failure is emptied this way first.
void EmptyWithoutAllocating(openvdb::Vec3fGrid& grid) { grid.tree().root().clear(); }

}  // namespace

struct NormalizeDirectionGrid::Data {
    openvdb::Vec3fGrid::Ptr grid;
    openvdb::Vec3fGrid::Accessor accessor;

    Data() : grid(openvdb::Vec3fGrid::create(openvdb::Vec3f(0.0f))), accessor(grid->getAccessor()) {}
};

NormalizeDirectionGrid::NormalizeDirectionGrid(float voxelSize) : voxelSize_(voxelSize)
{
    // An exception here goes to the caller, and the next grid tries again.
    std::call_once(initializeOnce, [] { openvdb::initialize(); });
    data_ = std::make_unique<Data>();
}

NormalizeDirectionGrid::~NormalizeDirectionGrid() = default;

namespace {

// Calls add(voxel, piece) for each voxel the segment passes through, in order along it.
template <class Add>
void WalkSegment(const Geometry::Vector3& p, const Geometry::Vector3& q, float v, Add&& add)
{
    const Geometry::Vector3 d = q - p;
    float l = 0.0f;
    while (l < 1.0f) {
        l = l + kStepSkip;
        const Geometry::Vector3 c = p + d * l;
        float t = std::numeric_limits<float>::max();
        for (int axis = 0; axis < 3; ++axis) {
            if (!(std::fabs(d[axis]) > kMinimumAxisComponent))
                continue;
            const float cell = std::floor(c[axis] / v);
            const float boundary = d[axis] > 0.0f ? (cell + 1.0f) * v : cell * v;
            t = std::min(t, (boundary - p[axis]) / d[axis]);
        }
        const float e = std::min(1.0f, t);
        add(openvdb::Coord(VoxelIndex(c[0] / v), VoxelIndex(c[1] / v), VoxelIndex(c[2] / v)), d * (e - l));
        l = std::max(e, l);
    }
}

// The owner of a voxel: a hash of its leaf node, so each leaf has one owner.
int32_t OwnerOf(const openvdb::Coord& voxel)
{
    const uint32_t x = static_cast<uint32_t>(voxel.x() >> 3), y = static_cast<uint32_t>(voxel.y() >> 3),
                   z = static_cast<uint32_t>(voxel.z() >> 3);
    const uint32_t h = (x * 73856093u) ^ (y * 19349663u) ^ (z * 83492791u);
    return static_cast<int32_t>((h ^ (h >> 16)) % static_cast<uint32_t>(NormalizeDirectionGrid::kOwnerCount));
}

}  // namespace

void NormalizeDirectionGrid::AddSegment(const Geometry::Vector3& p, const Geometry::Vector3& q)
{
    WalkSegment(p, q, voxelSize_, [&](const openvdb::Coord& voxel, const Geometry::Vector3& piece) {
        const openvdb::Vec3f& old = data_->accessor.getValue(voxel);
        data_->accessor.setValue(voxel, old + openvdb::Vec3f(piece[0], piece[1], piece[2]));
    });
}

void NormalizeDirectionGrid::Batch::AddSegment(const Geometry::Vector3& p, const Geometry::Vector3& q)
{
    WalkSegment(p, q, voxelSize_, [&](const openvdb::Coord& voxel, const Geometry::Vector3& piece) {
        pieces_[OwnerOf(voxel)].push_back({{voxel.x(), voxel.y(), voxel.z()}, {piece[0], piece[1], piece[2]}});
    });
}

void NormalizeDirectionGrid::Batch::ReserveLike(const Batch& other)
{
    for (int32_t owner = 0; owner < kOwnerCount; ++owner)
        pieces_[owner].reserve(other.pieces_[owner].size() + other.pieces_[owner].size() / 4);
}

void NormalizeDirectionGrid::AddBatches(std::vector<Batch>& batches)
{
    auto addOwned = [&](int32_t owner, openvdb::Vec3fGrid::Accessor& accessor) {
        for (Batch& batch : batches) {
            for (const Batch::Piece& piece : batch.pieces_[owner]) {
                const openvdb::Coord voxel(piece.voxel[0], piece.voxel[1], piece.voxel[2]);
                const openvdb::Vec3f& old = accessor.getValue(voxel);
                accessor.setValue(voxel, old + openvdb::Vec3f(piece.value[0], piece.value[1], piece.value[2]));
            }
            std::vector<Batch::Piece>().swap(batch.pieces_[owner]);
        }
    };
    std::vector<openvdb::Vec3fGrid::Ptr> owned;
    try {
        // Sums already in the grid are added to in place, owner after owner.
        if (data_->grid->activeVoxelCount() != 0) {
            for (int32_t owner = 0; owner < kOwnerCount; ++owner)
                addOwned(owner, data_->accessor);
            return;
        }
        // Each owner's voxels in a grid of its own; the leaves are disjoint, so merging only moves them.
        owned.resize(static_cast<size_t>(kOwnerCount));
        ParallelFor(static_cast<uint32_t>(kOwnerCount), [&](uint32_t begin, uint32_t end) {
            for (uint32_t owner = begin; owner < end; ++owner) {
                openvdb::Vec3fGrid::Ptr grid = openvdb::Vec3fGrid::create(openvdb::Vec3f(0.0f));
                try {
                    openvdb::Vec3fGrid::Accessor accessor = grid->getAccessor();
                    addOwned(static_cast<int32_t>(owner), accessor);
                } catch (...) {
                    EmptyWithoutAllocating(*grid);
                    throw;
                }
                owned[owner] = grid;
            }
        });
        data_->accessor.clear();
        for (const openvdb::Vec3fGrid::Ptr& grid : owned)
            data_->grid->tree().merge(grid->tree(), openvdb::MERGE_ACTIVE_STATES);
    } catch (...) {
        // Out of memory, most likely: the grids go without asking for more.
        for (const openvdb::Vec3fGrid::Ptr& grid : owned)
            if (grid)
                EmptyWithoutAllocating(*grid);
        data_->accessor.clear();
        EmptyWithoutAllocating(*data_->grid);
        throw;
    }
}

void NormalizeDirectionGrid::NormalizeValues()
{
    for (auto it = data_->grid->beginValueOn(); it; ++it) {
        openvdb::Vec3f value = *it;
        const float length = static_cast<float>(std::sqrt(static_cast<double>(value.lengthSqr())));
        if (length > kZeroLength)
            it.setValue(value / length);
    }
}

void NormalizeDirectionGrid::Smooth(int32_t radius, int32_t iterations)
{
    if (iterations <= 0)
        return;
    openvdb::tools::Filter<openvdb::Vec3fGrid> filter(*data_->grid);
    // Grain size 0 keeps the filter on the calling thread.
    filter.setGrainSize(ParallelForEnabled ? 1 : 0);
    filter.mean(std::max(radius, 1), iterations);
    data_->accessor.clear();
}

struct NormalizeDirectionGrid::Sampler::Data {
    openvdb::Vec3fGrid::ConstAccessor accessor;
};

NormalizeDirectionGrid::Sampler::Sampler(const NormalizeDirectionGrid& grid)
    : data_(new Data{grid.data_->grid->getConstAccessor()}), voxelSize_(grid.voxelSize_)
{
}

NormalizeDirectionGrid::Sampler::~Sampler() = default;

Geometry::Vector3 NormalizeDirectionGrid::Sampler::Sample(const Geometry::Vector3& point)
{
    const openvdb::Vec3R index(point[0] / voxelSize_, point[1] / voxelSize_, point[2] / voxelSize_);
    const openvdb::Vec3f value = openvdb::tools::BoxSampler::sample(data_->accessor, index);
    return Geometry::Vector3(value[0], value[1], value[2]);
}

Geometry::Vector3 NormalizeDirectionGrid::Sample(const Geometry::Vector3& point) const
{
    const openvdb::Vec3fGrid::ConstAccessor accessor = data_->grid->getConstAccessor();
    const openvdb::Vec3R index(point[0] / voxelSize_, point[1] / voxelSize_, point[2] / voxelSize_);
    const openvdb::Vec3f value = openvdb::tools::BoxSampler::sample(accessor, index);
    return Geometry::Vector3(value[0], value[1], value[2]);
}

int64_t NormalizeDirectionGrid::GetActiveVoxelCount() const
{
    return static_cast<int64_t>(data_->grid->activeVoxelCount());
}

}  // namespace Tavrin::Plugins::Kavrilon
