#pragma once
// The value type tags of function publishing: those of parameter blocks, and the ones only
// published functions use.

#include "platform/max/pblock/paramtypes.h"

constexpr ParamType2 TYPE_POINT4 = 22;
constexpr ParamType2 TYPE_FRGBA = 23;
constexpr ParamType2 TYPE_ENUM = 24;
constexpr ParamType2 TYPE_VOID = 25;
constexpr ParamType2 TYPE_INTERVAL = 26;
constexpr ParamType2 TYPE_ANGAXIS = 27;
constexpr ParamType2 TYPE_QUAT = 28;
constexpr ParamType2 TYPE_RAY = 29;
constexpr ParamType2 TYPE_POINT2 = 30;
constexpr ParamType2 TYPE_BITARRAY = 31;
constexpr ParamType2 TYPE_CLASS = 32;
constexpr ParamType2 TYPE_MESH = 33;
constexpr ParamType2 TYPE_OBJECT = 34;
constexpr ParamType2 TYPE_CONTROL = 35;
constexpr ParamType2 TYPE_POINT = 36;
constexpr ParamType2 TYPE_TSTR = 37;
constexpr ParamType2 TYPE_IOBJECT = 38;
constexpr ParamType2 TYPE_INTERFACE = 39;
constexpr ParamType2 TYPE_HWND = 40;
constexpr ParamType2 TYPE_NAME = 41;
constexpr ParamType2 TYPE_COLOR = 42;
constexpr ParamType2 TYPE_FPVALUE = 43;
constexpr ParamType2 TYPE_VALUE = 44;
constexpr ParamType2 TYPE_DWORD = 45;
constexpr ParamType2 TYPE_bool = 46;
