#pragma once
// What the loadable module of the direction grid gives. The grid library is loaded only by a process
// that builds a grid: its symbols cost every process linking it 60-100 ms in the loader at start.
// Parallel loops stay on this side, so they honour this process's thread settings.

#include <cstddef>
#include <cstdint>
#include <string>

namespace Tavrin::Plugins::Kavrilon::DirectionGridModule {

// The piece of a segment in one voxel.
struct Piece {
    int32_t voxel[3];
    float value[3];
};

struct Grid;
struct Sampler;

struct Functions {
    // sizeof(Functions) as the module was built: a module of another build is refused.
    uint32_t size;
    Grid* (*create)();
    void (*destroy)(Grid* grid) noexcept;
    // Deletes every node without allocating (a tree's destructor allocates, which may fail again
    // after a failed allocation).
    void (*empty)(Grid* grid) noexcept;
    // Adds each piece's value to its voxel, in order.
    void (*add)(Grid* grid, const Piece* pieces, size_t count);
    // Moves the nodes of from into into; their leaves must be disjoint.
    void (*merge)(Grid* into, Grid* from);
    int64_t (*activeVoxelCount)(const Grid* grid);
    // Every active value to unit length; values no longer than zeroLength stay.
    void (*normalize)(Grid* grid, float zeroLength);
    // Box filter of half-width radius for the given iterations, over leaf nodes in parallel or not.
    void (*smooth)(Grid* grid, int32_t radius, int32_t iterations, bool parallel);
    Sampler* (*createSampler)(const Grid* grid);
    void (*destroySampler)(Sampler* sampler) noexcept;
    // The trilinear sample at index-space point (x, y, z).
    void (*sample)(Sampler* sampler, double x, double y, double z, float value[3]);
};

// The module's one exported function.
inline constexpr const char* kEntryPoint = "KavrilonDirectionGridFunctions";
using EntryPoint = const Functions* (*)();

// The module at path, loaded once a process; throws std::runtime_error naming the path and the
// loader's reason when it cannot be loaded or is of another build.
const Functions& Load(const std::string& path);
// The module built beside this library.
const Functions& Load();

}  // namespace Tavrin::Plugins::Kavrilon::DirectionGridModule
