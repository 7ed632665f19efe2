#pragma once
// Reference messages, part masks and notification results.

#include "platform/max/values/maxtypes.h"

using RefMessage = DWORD;
using PartID = DWORD;

enum RefResult { REF_FAIL = 0, REF_SUCCEED = 1, REF_DONTCARE = 2, REF_STOP = 3, REF_INVALID = 4 };

constexpr RefMessage REFMSG_CHANGE = 0x50;
constexpr RefMessage REFMSG_BEGIN_EDIT = 0x90;
constexpr RefMessage REFMSG_END_EDIT = 0xA0;
constexpr RefMessage REFMSG_TARGET_DELETED = 0x30;
constexpr RefMessage REFMSG_MOD_DISPLAY_ON = 0xF2;
constexpr RefMessage REFMSG_MOD_DISPLAY_OFF = 0xF3;
constexpr RefMessage REFMSG_MOD_EVAL = 0xF4;
constexpr RefMessage REFMSG_NODE_NAMECHANGE = 0xF9;
// A node's display settings changed (wire colour, frozen state).
constexpr RefMessage REFMSG_NODE_DISPLAY_CHANGED = 0x162;
// Everything a parameter block holds may have changed at once (an undo of several parameters).
constexpr RefMessage REFMSG_BLOCK_CHANGED = 0x108;
// Sent to every object of a merge once its nodes have new handles; the part argument names the
// merge manager (MergeManagerOfPart) that maps old handles to new ones.
constexpr RefMessage REFMSG_NODE_HANDLE_CHANGED = 0x233;

constexpr PartID PART_TOPO = 0x1;
constexpr PartID PART_GEOM = 0x2;
constexpr PartID PART_TEXMAP = 0x4;
constexpr PartID PART_MTL = 0x8;
constexpr PartID PART_SELECT = 0x10;
constexpr PartID PART_SUBSEL_TYPE = 0x20;
constexpr PartID PART_DISPLAY = 0x40;
constexpr PartID PART_VERTCOLOR = 0x80;
constexpr PartID PART_OBJ = 0x23FF;
constexpr PartID PART_TM = 0x1000;
constexpr PartID PART_ALL = 0x800037FF;

// Any super class: NotifyDependents reaches every dependent.
constexpr ULONG NOTIFY_ALL = 0xFFFFFFF0u;
