/*
 * Builds and reads a sparse field of summed segment directions, reaching the grid library only
 * through a table of functions from a module loaded at run time. A walk cuts each segment at voxel
 * boundaries, and the pieces go straight into the grid or into batches sorted by owner, which can
 * be filled apart from the grid and added together later. Once the sums are in, the field can be
 * normalized and smoothed, then read through samplers that work on the same grid.
 */
#include "operators/shaping/normalizestrandsgrid.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "nativetools/dynamiclibrary.h"
#include "nativetools/parallel.h"
#include "nativetools/stringtools.h"

namespace Tavrin::Plugins::Kavrilon {

namespace DirectionGridModule {

const Functions& Load(const std::string& path)
{
    std::string reason;
    const ModuleHandle module = LoadDynamicLibrary(ToWideString(path), &reason);
    if (module == nullptr)
        throw std::runtime_error("the voxel grid module \"" + path + "\" could not be loaded: " + reason);
    const auto entry = reinterpret_cast<EntryPoint>(GetDynamicLibrarySymbol(module, kEntryPoint));
    const Functions* functions = entry != nullptr ? entry() : nullptr;
    // The table's size is compared before any function in it is called, since a different layout
    // would make the pointers meaningless.
    if (functions == nullptr || functions->size != sizeof(Functions)) {
        FreeDynamicLibrary(module);
        throw std::runtime_error("the voxel grid module \"" + path + "\" is not of this build");
    }
    // Kept loaded to the end of the process: its grids may outlive any one caller.
    return *functions;
}

const Functions& Load()
{
    // A failed load throws out of the initialisation, so the next grid tries again.
    static const Functions& functions = Load(KAVRILON_DIRECTION_GRID_MODULE);
    return functions;
}

}  // namespace DirectionGridModule

namespace {

// A fraction of the segment, not a distance: it carries the walk just past a boundary so that the
// floor picks the next cell, and bounds a segment to about 10000 steps.
constexpr float kStepSkip = 0.0001f;
constexpr float kMinimumAxisComponent = 0.0001f;
constexpr float kZeroLength = 1e-7f;

// Rounds to the nearest index, halves upwards: 2.4 gives 2, 2.5 gives 3 and -0.6 gives -1.
int32_t VoxelIndex(float coordinate) { return static_cast<int32_t>(std::floor(coordinate + 0.5f)); }

// Calls add(piece) for each voxel the segment passes through, in order along it.
template <class Add>
void WalkSegment(const Geometry::Vector3& p, const Geometry::Vector3& q, float v, Add&& add)
{
    const Geometry::Vector3 d = q - p;
    float l = 0.0f;
    // With v = 1 and x running from 0.2 to 2.2, the boundaries at 1 and 2 give t = 0.4 and 0.9, so
    // the pieces are about 0.8, 1.0 and 0.2 long, less the small skips.
    while (l < 1.0f) {
        l = l + kStepSkip;
        const Geometry::Vector3 c = p + d * l;
        float t = std::numeric_limits<float>::max();
        for (int axis = 0; axis < 3; ++axis) {
            // An axis with hardly any travel would divide by almost zero. If all three are passed
            // over, t stays at its maximum and the rest of the segment becomes one piece.
            if (!(std::fabs(d[axis]) > kMinimumAxisComponent))
                continue;
            const float cell = std::floor(c[axis] / v);
            const float boundary = d[axis] > 0.0f ? (cell + 1.0f) * v : cell * v;
            t = std::min(t, (boundary - p[axis]) / d[axis]);
        }
        const float e = std::min(1.0f, t);
        const Geometry::Vector3 piece = d * (e - l);
        add(DirectionGridModule::Piece{{VoxelIndex(c[0] / v), VoxelIndex(c[1] / v), VoxelIndex(c[2] / v)},
                                       {piece[0], piece[1], piece[2]}});
        // Rounding can put e behind l; the maximum keeps the walk moving forward, so the loop
        // ends.
        l = std::max(e, l);
    }
}

// The owner of a voxel: a hash of its leaf node (8 voxels a side), so each leaf has one owner.
int32_t OwnerOf(const DirectionGridModule::Piece& piece)
{
    // The shift rounds down for negative indices too: voxels -8 to -1 share leaf -1, and 0 to 7
    // share leaf 0.
    const uint32_t x = static_cast<uint32_t>(piece.voxel[0] >> 3), y = static_cast<uint32_t>(piece.voxel[1] >> 3),
                   z = static_cast<uint32_t>(piece.voxel[2] >> 3);
    const uint32_t h = (x * 73856093u) ^ (y * 19349663u) ^ (z * 83492791u);
    // The remainder by 64 keeps just the low six bits, so the high half is folded in first. Leaf
    // (1, 0, 0) goes to owner 59.
    return static_cast<int32_t>((h ^ (h >> 16)) % static_cast<uint32_t>(NormalizeDirectionGrid::kOwnerCount));
}

}  // namespace

struct NormalizeDirectionGrid::Data {
    // Declared before the grid because members are initialised in this order and the grid is
    // created through it.
    const DirectionGridModule::Functions& module;
    DirectionGridModule::Grid* grid;

    Data() : module(DirectionGridModule::Load()), grid(module.create()) {}
    Data(const Data&) = delete;
    Data& operator=(const Data&) = delete;
    ~Data() { module.destroy(grid); }
};

NormalizeDirectionGrid::NormalizeDirectionGrid(float voxelSize) : data_(std::make_unique<Data>()), voxelSize_(voxelSize)
{
}

// Defined here, where Data is complete, as the unique_ptr needs to delete it.
NormalizeDirectionGrid::~NormalizeDirectionGrid() = default;

void NormalizeDirectionGrid::AddSegment(const Geometry::Vector3& p, const Geometry::Vector3& q)
{
    WalkSegment(p, q, voxelSize_,
                [&](const DirectionGridModule::Piece& piece) { data_->module.add(data_->grid, &piece, 1); });
}

void NormalizeDirectionGrid::Batch::AddSegment(const Geometry::Vector3& p, const Geometry::Vector3& q)
{
    WalkSegment(p, q, voxelSize_, [&](const Piece& piece) { pieces_[OwnerOf(piece)].push_back(piece); });
}

void NormalizeDirectionGrid::Batch::ReserveLike(const Batch& other)
{
    for (int32_t owner = 0; owner < kOwnerCount; ++owner)
        pieces_[owner].reserve(other.pieces_[owner].size() + other.pieces_[owner].size() / 4);
}

void NormalizeDirectionGrid::AddBatches(std::vector<Batch>& batches)
{
    const DirectionGridModule::Functions& module = data_->module;
    auto addOwned = [&](int32_t owner, DirectionGridModule::Grid* grid) {
        for (Batch& batch : batches) {
            const std::vector<Batch::Piece>& pieces = batch.pieces_[owner];
            module.add(grid, pieces.data(), pieces.size());
            // Swapping with an empty vector gives the memory back at once, which clear() would
            // not.
            std::vector<Batch::Piece>().swap(batch.pieces_[owner]);
        }
    };
    std::vector<DirectionGridModule::Grid*> owned;
    auto dropOwned = [&] {
        for (DirectionGridModule::Grid*& grid : owned)
            if (grid != nullptr) {
                module.empty(grid);
                module.destroy(grid);
                grid = nullptr;
            }
    };
    try {
        // Sums already in the grid are added to in place, owner after owner.
        if (module.activeVoxelCount(data_->grid) != 0) {
            // One owner at a time, because all of them write to the same grid here.
            for (int32_t owner = 0; owner < kOwnerCount; ++owner)
                addOwned(owner, data_->grid);
            return;
        }
        // Each owner's voxels in a grid of its own; the leaves are disjoint, so merging only moves them.
        owned.assign(static_cast<size_t>(kOwnerCount), nullptr);
        // Owners share neither a grid nor a piece list, so no lock is needed, and each sums in
        // batch order whatever the thread count.
        ParallelFor(static_cast<uint32_t>(kOwnerCount), [&](uint32_t begin, uint32_t end) {
            for (uint32_t owner = begin; owner < end; ++owner) {
                owned[owner] = module.create();
                addOwned(static_cast<int32_t>(owner), owned[owner]);
            }
        });
        for (DirectionGridModule::Grid* grid : owned)
            module.merge(data_->grid, grid);
        dropOwned();
    } catch (...) {
        // Out of memory, most likely: the grids go without asking for more.
        dropOwned();
        // A failure may leave partial sums, so the whole field is dropped; pieces already added
        // are gone from the batches too.
        module.empty(data_->grid);
        throw;
    }
}

void NormalizeDirectionGrid::NormalizeValues() { data_->module.normalize(data_->grid, kZeroLength); }

void NormalizeDirectionGrid::Smooth(int32_t radius, int32_t iterations)
{
    if (iterations <= 0)
        return;
    data_->module.smooth(data_->grid, radius, iterations, ParallelForEnabled);
}

struct NormalizeDirectionGrid::Sampler::Data {
    const DirectionGridModule::Functions& module;
    DirectionGridModule::Sampler* sampler;

    // Nothing here keeps the grid alive, so it must outlive its samplers.
    explicit Data(const NormalizeDirectionGrid::Data& grid)
        : module(grid.module), sampler(module.createSampler(grid.grid))
    {
    }
    Data(const Data&) = delete;
    Data& operator=(const Data&) = delete;
    ~Data() { module.destroySampler(sampler); }
};

NormalizeDirectionGrid::Sampler::Sampler(const NormalizeDirectionGrid& grid)
    : data_(std::make_unique<Data>(*grid.data_)), voxelSize_(grid.voxelSize_)
{
}

NormalizeDirectionGrid::Sampler::~Sampler() = default;

Geometry::Vector3 NormalizeDirectionGrid::Sampler::Sample(const Geometry::Vector3& point)
{
    // The index is divided in single precision, as the points are.
    float value[3];
    // Converts to index space: with a voxel size of 2, a coordinate of 3 becomes 1.5, halfway
    // between voxels 1 and 2.
    data_->module.sample(data_->sampler, point[0] / voxelSize_, point[1] / voxelSize_, point[2] / voxelSize_, value);
    return Geometry::Vector3(value[0], value[1], value[2]);
}

Geometry::Vector3 NormalizeDirectionGrid::Sample(const Geometry::Vector3& point) const
{
    return Sampler(*this).Sample(point);
}

int64_t NormalizeDirectionGrid::GetActiveVoxelCount() const { return data_->module.activeVoxelCount(data_->grid); }

}  // namespace Tavrin::Plugins::Kavrilon
