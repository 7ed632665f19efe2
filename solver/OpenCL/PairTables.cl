// Capsule bounding boxes and the packed pair tables: the lower triangle (i > j) without and with
// the diagonal, one entry per unordered pair.
void ComputeBoundingBox(__global const CollisionObjectCapsuleStruct* capsule, Real collisionTolerance,
                        __global Vector3r* box)
{
    const Real grow = capsule->radius + collisionTolerance;
    box[0] = fmin(capsule->position[0], capsule->position[1]) - grow;
    box[1] = fmax(capsule->position[0], capsule->position[1]) + grow;
}

__kernel void BoundingBoxKernel(__global const CollisionObjectCapsuleStruct* capsules,
                                __global Vector3r* boundingBoxes, Real collisionTolerance)
{
    const size_t id = get_global_id(0);
    ComputeBoundingBox(&capsules[id], collisionTolerance, &boundingBoxes[2 * id]);
}

ulong GetArrayIndexFromXY(uint i, uint j)
{
    return ((ulong)i - 1) * (ulong)i / 2 + (ulong)j;
}

uint2 GetXYFromArrayIndex(ulong index)
{
    const uint row = (uint)((sqrt(8.0f * (float)index + 1.0f) + 1.0f) / 2.0f);
    const uint j = (uint)(index - (ulong)row * ((ulong)row - 1) / 2);
    return (uint2)(row, j);
}

ulong GetArrayIndexFromXYDiag(uint i, uint j)
{
    return ((ulong)i + 1) * (ulong)i / 2 + (ulong)j;
}

uint2 GetXYFromArrayIndexDiag(ulong index)
{
    const uint row = (uint)((sqrt(8.0f * (float)index + 1.0f) - 1.0f) / 2.0f);
    const uint j = (uint)(index - (ulong)row * ((ulong)row + 1) / 2);
    return (uint2)(row, j);
}

// Boxes that only touch intersect.
bool BoundingBoxIntersection(__global const Vector3r* boundingBoxes, uint a, uint b)
{
    const Vector3r minA = boundingBoxes[2 * a], maxA = boundingBoxes[2 * a + 1];
    const Vector3r minB = boundingBoxes[2 * b], maxB = boundingBoxes[2 * b + 1];
    if (minA.x > maxB.x || minA.y > maxB.y || minA.z > maxB.z)
        return false;
    if (maxA.x < minB.x || maxA.y < minB.y || maxA.z < minB.z)
        return false;
    return true;
}

// Capsules sharing a particle, such as neighbouring segments of a strand, never pair.
bool AreConnected(__global const CollisionObjectCapsuleStruct* capsules, uint a, uint b)
{
    const uint a0 = capsules[a].particleIds[0], a1 = capsules[a].particleIds[1];
    const uint b0 = capsules[b].particleIds[0], b1 = capsules[b].particleIds[1];
    return a0 == b0 || a0 == b1 || a1 == b0 || a1 == b1;
}

__kernel void CollisionPairsBBKernel(__global const CollisionObjectCapsuleStruct* capsules,
                                     __global const Vector3r* boundingBoxes, __global char* results,
                                     uint capsuleCount)
{
    const size_t id = get_global_id(0);
    const uint2 ij = GetXYFromArrayIndex(id);
    if (ij.x >= capsuleCount || ij.y >= capsuleCount) {
        results[id] = -1;
        return;
    }
    results[id] = !AreConnected(capsules, ij.x, ij.y) && BoundingBoxIntersection(boundingBoxes, ij.x, ij.y) ? 1 : 0;
}

uchar CollisionPairFilterValue(__global const uchar* filter1Table, __global const uint* filter1Index,
                               __global const uchar* filter2Table, __global const uint* filter2Index, uint i, uint j)
{
    const uint f1i = filter1Index[i], f1j = filter1Index[j];
    const uint f2i = filter2Index[i], f2j = filter2Index[j];
    const uchar first = filter1Table[GetArrayIndexFromXYDiag(max(f1i, f1j), min(f1i, f1j))];
    const uchar second = filter2Table[GetArrayIndexFromXYDiag(max(f2i, f2j), min(f2i, f2j))];
    return first * second;
}

__kernel void CollisionPairsFilterKernel(__global const uchar* filter1Table, __global const uint* filter1Index,
                                         __global const uchar* filter2Table, __global const uint* filter2Index,
                                         uint objectCount, __global uchar* results, uint resultCount,
                                         ulong pairsCount)
{
    const size_t g = get_global_id(0);
    const size_t gi = g - get_global_offset(0);
    if (g >= pairsCount || gi >= resultCount)
        return;
    const uint2 ij = GetXYFromArrayIndex(g);
    if (ij.x >= objectCount || ij.y >= objectCount) {
        results[gi] = 0;
        return;
    }
    results[gi] = CollisionPairFilterValue(filter1Table, filter1Index, filter2Table, filter2Index, ij.x, ij.y);
}

__kernel void CollisionPairsKernel(__global const uchar* filter1Table, __global const uint* filter1Index,
                                   __global const uchar* filter2Table, __global const uint* filter2Index,
                                   uint objectCount, __global uchar* results, uint resultCount, ulong pairsCount,
                                   __global uint* pairsResult)
{
    const size_t g = get_global_id(0);
    const size_t gi = g - get_global_offset(0);
    if (g >= pairsCount || gi >= resultCount)
        return;
    const uint2 ij = GetXYFromArrayIndex(g);
    uchar value = 0;
    if (ij.x < objectCount && ij.y < objectCount)
        value = CollisionPairFilterValue(filter1Table, filter1Index, filter2Table, filter2Index, ij.x, ij.y);
    results[gi] = value;
    if (value != 0) {
        pairsResult[2 * gi] = ij.x;
        pairsResult[2 * gi + 1] = ij.y;
    }
}

// One work-group: the non-zero filter results, scanned block by block, give each pair its place.
__kernel void CollisionPairsCompactionKernel(__global const uchar* filterResult, uint filterResultCount,
                                             __global uint* pairsResult, __global uint* pairsResultCount,
                                             __global uint* scanOutput, __local uint* temp)
{
    const uint lid = get_local_id(0);
    const uint block = 2 * get_local_size(0);
    uint running = 0;
    for (uint start = 0; start < filterResultCount; start += block) {
        for (uint k = lid; k < block; k += get_local_size(0))
            if (start + k < filterResultCount)
                scanOutput[start + k] = filterResult[start + k] != 0 ? 1 : 0;
        barrier(CLK_GLOBAL_MEM_FENCE);
        const uint total = LocalScan(scanOutput + start, scanOutput + start, filterResultCount - start, temp, running);
        barrier(CLK_GLOBAL_MEM_FENCE);
        for (uint k = lid; k < block; k += get_local_size(0)) {
            const uint index = start + k;
            if (index < filterResultCount && filterResult[index] != 0) {
                const uint2 ij = GetXYFromArrayIndex(index);
                pairsResult[2 * scanOutput[index]] = ij.x;
                pairsResult[2 * scanOutput[index] + 1] = ij.y;
            }
        }
        running += total;
        barrier(CLK_GLOBAL_MEM_FENCE);
    }
    if (lid == 0)
        *pairsResultCount = running;
}
