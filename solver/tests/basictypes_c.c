/* The basic-types text compiled as C, the way the host side of a kernel client sees it. */
#include "solver/OpenCL/BasicTypes.h"
#include "solver/tests/basictypeslayout.h"

size_t ZelkHostBasicTypesLayout(size_t* out) { ZELK_LAYOUT_BODY(out); }
