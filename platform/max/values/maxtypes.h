#pragma once
// The fixed-width integer names of the host interfaces; 32-bit as on the host's own platform, where
// `long` is 32 bits wide (on Linux it is 64).

#include <cstddef>
#include <cstdint>

using DWORD = uint32_t;
using ULONG = uint32_t;
using UINT = uint32_t;
using USHORT = uint16_t;
using UWORD = uint16_t;
using BYTE = uint8_t;
using MtlID = uint16_t;
using BOOL = int32_t;
using INT_PTR = std::intptr_t;
using UINT_PTR = std::uintptr_t;
using DWORD_PTR = std::uintptr_t;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
