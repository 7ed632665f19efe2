/* The basic-types text compiled as C with the kernel's own scalar types, standing in for the device. */
typedef unsigned int uint;
typedef unsigned long ulong;
#define ZELK_CL_KERNEL
#include "solver/OpenCL/BasicTypes.h"
#include "solver/tests/basictypeslayout.h"

size_t ZelkKernelBasicTypesLayout(size_t* out) { ZELK_LAYOUT_BODY(out); }
