#pragma once
// Results of scene-file stream calls.

using IOResult = int;

constexpr IOResult IO_OK = 0;
constexpr IOResult IO_END = 1;
constexpr IOResult IO_ERROR = 2;
