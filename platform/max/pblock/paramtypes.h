/*
 * Encodes a parameter's type as a small base number, plus one high bit when the parameter is a
 * table of such values. IsTabType tests that bit and BaseType strips it, so code can handle an
 * element the same way whether it stands alone or in a table. PB2Value carries no type of its own,
 * so whoever receives one needs the parameter's type from elsewhere to read it.
 */
#pragma once
// Parameter types, flags, control kinds and the value record that crosses accessors and validators.

#include "platform/max/values/matrix3.h"
#include "platform/max/values/maxtypes.h"
#include "platform/max/values/point3.h"
#include "platform/max/values/strings.h"

class ReferenceTarget;
class INode;

using ParamID = short;
using MapID = short;
using ParamType2 = int;

// Base types are consecutive numbers, not bits, and this one is zero: compare them with ==, after
// BaseType if a table is possible, and do not test them with a mask.
constexpr ParamType2 TYPE_FLOAT = 0;
constexpr ParamType2 TYPE_INT = 1;
constexpr ParamType2 TYPE_RGBA = 2;
constexpr ParamType2 TYPE_POINT3 = 3;
constexpr ParamType2 TYPE_BOOL = 4;
constexpr ParamType2 TYPE_ANGLE = 5;
constexpr ParamType2 TYPE_PCNT_FRAC = 6;
constexpr ParamType2 TYPE_WORLD = 7;
constexpr ParamType2 TYPE_STRING = 8;
constexpr ParamType2 TYPE_FILENAME = 9;
constexpr ParamType2 TYPE_HSV = 10;
constexpr ParamType2 TYPE_COLOR_CHANNEL = 11;
constexpr ParamType2 TYPE_TIMEVALUE = 12;
constexpr ParamType2 TYPE_RADIOBTN_INDEX = 13;
constexpr ParamType2 TYPE_MTL = 14;
constexpr ParamType2 TYPE_TEXMAP = 15;
constexpr ParamType2 TYPE_BITMAP = 16;
constexpr ParamType2 TYPE_INODE = 17;
constexpr ParamType2 TYPE_REFTARG = 18;
constexpr ParamType2 TYPE_INDEX = 19;
constexpr ParamType2 TYPE_MATRIX3 = 20;
constexpr ParamType2 TYPE_PBLOCK2 = 21;
// Lies above every base number (the highest is 21), so OR-ing it in loses nothing and the base can
// be recovered.
constexpr ParamType2 TYPE_TAB = 0x800;

constexpr ParamType2 TYPE_FLOAT_TAB = TYPE_FLOAT | TYPE_TAB;
constexpr ParamType2 TYPE_INT_TAB = TYPE_INT | TYPE_TAB;
constexpr ParamType2 TYPE_RGBA_TAB = TYPE_RGBA | TYPE_TAB;
constexpr ParamType2 TYPE_POINT3_TAB = TYPE_POINT3 | TYPE_TAB;
constexpr ParamType2 TYPE_BOOL_TAB = TYPE_BOOL | TYPE_TAB;
constexpr ParamType2 TYPE_ANGLE_TAB = TYPE_ANGLE | TYPE_TAB;
constexpr ParamType2 TYPE_PCNT_FRAC_TAB = TYPE_PCNT_FRAC | TYPE_TAB;
constexpr ParamType2 TYPE_WORLD_TAB = TYPE_WORLD | TYPE_TAB;
constexpr ParamType2 TYPE_STRING_TAB = TYPE_STRING | TYPE_TAB;
constexpr ParamType2 TYPE_FILENAME_TAB = TYPE_FILENAME | TYPE_TAB;
constexpr ParamType2 TYPE_TIMEVALUE_TAB = TYPE_TIMEVALUE | TYPE_TAB;
constexpr ParamType2 TYPE_MTL_TAB = TYPE_MTL | TYPE_TAB;
constexpr ParamType2 TYPE_TEXMAP_TAB = TYPE_TEXMAP | TYPE_TAB;
// For example 17 | 0x800 is 0x811: IsTabType finds the bit set, and BaseType gives back 17.
constexpr ParamType2 TYPE_INODE_TAB = TYPE_INODE | TYPE_TAB;
constexpr ParamType2 TYPE_REFTARG_TAB = TYPE_REFTARG | TYPE_TAB;
constexpr ParamType2 TYPE_INDEX_TAB = TYPE_INDEX | TYPE_TAB;
constexpr ParamType2 TYPE_MATRIX3_TAB = TYPE_MATRIX3 | TYPE_TAB;

constexpr bool IsTabType(ParamType2 type) { return (type & TYPE_TAB) != 0; }
// A type without the table bit comes back unchanged, so callers need not test for it first.
constexpr ParamType2 BaseType(ParamType2 type) { return type & ~TYPE_TAB; }

// How a value of a type is held.
enum class ParamStorage { Int, Float, Point3, String, Matrix3, Reference, Unsupported };
ParamStorage StorageOf(ParamType2 type);

// Block descriptor flags.
constexpr DWORD P_CLASS_PARAMS = 0x01;
constexpr DWORD P_AUTO_CONSTRUCT = 0x02;
constexpr DWORD P_AUTO_UI = 0x04;
constexpr DWORD P_USE_PARAMS = 0x08;
constexpr DWORD P_INCLUDE_PARAMS = 0x10;
constexpr DWORD P_MULTIMAP = 0x20;
constexpr DWORD P_CALLSETS_ON_LOAD = 0x40;
constexpr DWORD P_HASCATEGORY = 0x80;
constexpr DWORD P_VERSION = 0x100;

// Parameter flags.
constexpr DWORD P_ANIMATABLE = 0x00000001;
// These bits reuse the values of the block flags above (0x2 is also P_AUTO_CONSTRUCT), so the two
// sets must be kept in separate words.
constexpr DWORD P_TRANSIENT = 0x00000002;
constexpr DWORD P_NO_INIT = 0x00000004;
constexpr DWORD P_COMPUTED_NAME = 0x00000008;
constexpr DWORD P_INVISIBLE = 0x00000010;
constexpr DWORD P_RESET_DEFAULT = 0x00000020;
constexpr DWORD P_SUBANIM = 0x00000040;
constexpr DWORD P_TV_SHOW_ALL = 0x00000080;
constexpr DWORD P_NO_REF = 0x00000100;
constexpr DWORD P_OWNERS_REF = 0x00000200;
constexpr DWORD P_CAN_CONVERT = 0x00000400;
constexpr DWORD P_SUBTEX = 0x00000800;
constexpr DWORD P_VARIABLE_SIZE = 0x00001000;
constexpr DWORD P_NO_AUTO_LABELS = 0x00002000;
constexpr DWORD P_SHORT_LABELS = 0x00004000;
constexpr DWORD P_READ_ONLY = 0x00008000;

// Automatic rollout controls.
enum ControlType2 {
    TYPE_NONE = 0,
    // Control kinds share the TYPE_ prefix and the number range of the parameter types: this is 1,
    // as is TYPE_INT. Both convert to int, so a mix-up can compile unnoticed.
    TYPE_SPINNER,
    TYPE_RADIO,
    TYPE_SINGLECHECKBOX,
    TYPE_MULTICHECKBOX,
    TYPE_COLORSWATCH,
    TYPE_EDITBOX,
    TYPE_CHECKBUTTON,
    TYPE_PICKNODEBUTTON,
    TYPE_TEXMAPBUTTON,
    TYPE_MTLBUTTON,
    TYPE_BITMAPBUTTON,
    TYPE_INTLISTBOX,
    TYPE_NODELISTBOX,
    TYPE_FILEOPENBUTTON,
    TYPE_FILESAVEBUTTON,
    TYPE_FILEEDITBUTTON,
    TYPE_COMBOBOX,
    TYPE_SLIDER,
};

// Counting starts at 1, so zero is none of these. The POS_ kinds follow another order than the
// plain ones (INT 1 and 5, FLOAT 2 and 4), so no fixed offset leads from one to the other.
enum EditSpinnerType { EDITTYPE_INT = 1, EDITTYPE_FLOAT, EDITTYPE_UNIVERSE, EDITTYPE_POS_FLOAT, EDITTYPE_POS_INT,
                       EDITTYPE_POS_UNIVERSE, EDITTYPE_TIME, EDITTYPE_PERCENT };

// Scale of a spinner that picks its own step from the value.
constexpr float SPIN_AUTOSCALE = -1.0f;

// A value passed to accessors and validators: one field is meaningful, chosen by the type.
struct PB2Value {
    // The fields are separate members, not a union: writing one leaves the others as they were.
    // The reference is a bare pointer that the record does not free.
    int i = 0;
    float f = 0.0f;
    Point3 p;
    Matrix3 m;
    MSTR s;
    ReferenceTarget* r = nullptr;
};

// Codes of PBAccessor::TabChanged.
enum tab_changes { tab_insert = 0, tab_append, tab_delete, tab_ref_deleted, tab_setcount, tab_sort };
