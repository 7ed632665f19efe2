// Kernels that need none of the library's declarations.

__kernel void AddOffset(__global float* values, float offset)
{
    values[get_global_id(0)] += offset;
}

__kernel void SumIntoLocal(__global const float* values, __local float* scratch, __global float* sums)
{
    const size_t l = get_local_id(0);
    scratch[l] = values[get_global_id(0)];
    barrier(CLK_LOCAL_MEM_FENCE);
    if (l == 0) {
        float s = 0.0f;
        for (size_t i = 0; i < get_local_size(0); ++i)
            s += scratch[i];
        sums[get_group_id(0)] = s;
    }
}

#ifdef ZELK_CL_KERNEL
__kernel void BuiltWithTheKernelOption(__global int* flag) { flag[0] = 1; }
#endif
