// The uniform grid of the capsule pair search: each capsule is filed in the cell of its box centre
// and looks for partners in the 27 cells around its own.
uint3 GetGridIndices(__global const SpatialGrid* grid, Vector3r position)
{
    const uint3 indices = convert_uint3_sat_rtz((position - grid->origin) / grid->cellSize);
    // A centre on the maximum face belongs to the last cell, where its neighbours look for it.
    return min(indices, grid->size - (uint3)(1, 1, 1));
}

uint GetGridIndex(__global const SpatialGrid* grid, uint3 indices)
{
    return indices.x * grid->size.y * grid->size.z + indices.y * grid->size.z + indices.z;
}

Vector3r GetBoxCenterPosition(__global const Vector3r* boundingBoxes, uint index)
{
    return (boundingBoxes[2 * index] + boundingBoxes[2 * index + 1]) * 0.5f;
}

__kernel void ClearGrid(__global uint* gridCellCounts, uint gridSize)
{
    const size_t id = get_global_id(0);
    if (id < gridSize)
        gridCellCounts[id] = 0;
}

__kernel void UpdateGrid(__global const SpatialGrid* grid, __global const Vector3r* boundingBoxes,
                         __global volatile uint* gridCellCounts, __global uint* gridCellParticles,
                         uint particleCount)
{
    const uint id = get_global_id(0);
    if (id >= particleCount)
        return;
    const uint cell = GetGridIndex(grid, GetGridIndices(grid, GetBoxCenterPosition(boundingBoxes, id)));
    if (cell >= grid->size.x * grid->size.y * grid->size.z)
        return;
    // The count keeps growing past the slots, so the host sees how many a cell needed.
    const uint slot = atomic_inc(&gridCellCounts[cell]);
    if (slot >= grid->maxCellCount)
        return;
    gridCellParticles[cell * grid->maxCellCount + slot] = id;
}

__kernel void ComputePairsFromGrid(__global const SpatialGrid* grid, __global const Vector3r* boundingBoxes,
                                   __global const uint* gridCellCounts, __global const uint* gridCellParticles,
                                   uint particleCount, __global uint* collisionPairs,
                                   uint collisionPairsBufferCount, __global volatile uint* pairsCount,
                                   __global const CollisionObjectCapsuleStruct* capsules)
{
    const uint id = get_global_id(0);
    if (id >= particleCount)
        return;
    const uint3 cell = GetGridIndices(grid, GetBoxCenterPosition(boundingBoxes, id));
    const uint3 low = (uint3)(cell.x > 0 ? cell.x - 1 : 0, cell.y > 0 ? cell.y - 1 : 0, cell.z > 0 ? cell.z - 1 : 0);
    const uint3 high = min(cell + (uint3)(2, 2, 2), grid->size);
    const uint slots = grid->maxCellCount;
    for (uint x = low.x; x < high.x; ++x)
        for (uint y = low.y; y < high.y; ++y)
            for (uint z = low.z; z < high.z; ++z) {
                const uint neighbour = GetGridIndex(grid, (uint3)(x, y, z));
                const uint stored = min(gridCellCounts[neighbour], slots);
                for (uint k = 0; k < stored; ++k) {
                    const uint j = gridCellParticles[neighbour * slots + k];
                    if (j >= id || AreConnected(capsules, j, id) || !BoundingBoxIntersection(boundingBoxes, j, id))
                        continue;
                    // Counted even when it does not fit, so the host can size a second run.
                    const uint p = atomic_inc(pairsCount);
                    if (p < collisionPairsBufferCount) {
                        collisionPairs[2 * p] = j;
                        collisionPairs[2 * p + 1] = id;
                    }
                }
            }
}

__kernel void PositionsFromAABB(__global const Vector3r* boundingBoxes, __global Vector3r* positions, uint count)
{
    const size_t index = get_global_id(0);
    if (index < count)
        positions[index] = GetBoxCenterPosition(boundingBoxes, index);
}
