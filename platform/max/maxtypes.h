#pragma once
// The fixed-width integer names of the host interfaces; 32-bit as on the host's own platform.

#include <cstdint>

using DWORD = uint32_t;
using ULONG = uint32_t;
using MtlID = uint16_t;
using BOOL = int32_t;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
