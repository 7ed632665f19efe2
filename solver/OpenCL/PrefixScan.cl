// Work-efficient exclusive scan of twice the work-group size in local memory; bank offsets keep
// neighbouring work-items on different banks.
#define WARP_SHIFT 4
#define GRP_SHIFT 8
#define BANK_OFFSET(n) (((n) >> WARP_SHIFT) + ((n) >> GRP_SHIFT))

uint LocalScan(__global const uint* inputArray, __global uint* outputArray, uint inputArraySize,
               __local uint* temp, uint outputOffset)
{
    const uint lid = get_local_id(0);
    const uint groupSize = get_local_size(0);
    const uint n = 2 * groupSize;
    const uint ai = lid, bi = lid + groupSize;
    const uint slotA = ai + BANK_OFFSET(ai), slotB = bi + BANK_OFFSET(bi);
    temp[slotA] = ai < inputArraySize ? inputArray[ai] : 0;
    temp[slotB] = bi < inputArraySize ? inputArray[bi] : 0;

    uint offset = 1;
    for (uint d = n >> 1; d > 0; d >>= 1) {
        barrier(CLK_LOCAL_MEM_FENCE);
        if (lid < d) {
            uint x = offset * (2 * lid + 1) - 1, y = offset * (2 * lid + 2) - 1;
            x += BANK_OFFSET(x);
            y += BANK_OFFSET(y);
            temp[y] += temp[x];
        }
        offset <<= 1;
    }
    barrier(CLK_LOCAL_MEM_FENCE);
    const uint last = n - 1 + BANK_OFFSET(n - 1);
    const uint total = temp[last];
    barrier(CLK_LOCAL_MEM_FENCE);
    if (lid == 0)
        temp[last] = 0;
    for (uint d = 1; d < n; d <<= 1) {
        offset >>= 1;
        barrier(CLK_LOCAL_MEM_FENCE);
        if (lid < d) {
            uint x = offset * (2 * lid + 1) - 1, y = offset * (2 * lid + 2) - 1;
            x += BANK_OFFSET(x);
            y += BANK_OFFSET(y);
            const uint value = temp[x];
            temp[x] = temp[y];
            temp[y] += value;
        }
    }
    barrier(CLK_LOCAL_MEM_FENCE);
    if (ai < inputArraySize)
        outputArray[ai] = temp[slotA] + outputOffset;
    if (bi < inputArraySize)
        outputArray[bi] = temp[slotB] + outputOffset;
    barrier(CLK_LOCAL_MEM_FENCE);
    return total;
}

// Only work-group 0 works; the total lands after the last entry.
__kernel void ScanKernel(__global const uint* inputArray, __global uint* outputArray, uint arraySize,
                         __local uint* temp, uint initialValue)
{
    if (get_group_id(0) != 0)
        return;
    const uint block = 2 * get_local_size(0);
    uint running = initialValue;
    for (uint start = 0; start < arraySize; start += block)
        running += LocalScan(inputArray + start, outputArray + start, arraySize - start, temp, running);
    if (get_local_id(0) == 0)
        outputArray[arraySize] = running;
}
