/*
 * Describes three rollout pages as constant tables of control rows, each row giving id, window
 * class, caption, style and a rectangle. The templates at the end tie each table to its page id,
 * size and row count. hairshaderrollouts.cpp names the same ids again in its layouts and looks the
 * controls up with GetDlgItem, so an id changed in one place must be changed in the other. Apart
 * from the -1 of labels and group boxes, ids are unique within one table only: 1814 is a map
 * button on the cheap page and a spinner on the expensive one.
 */
#pragma once
// The hair shaders' rollouts in the Standard material's panel, in dialog units: the cheap shader's
// (template 111), the expensive shader's (137) and the translucent shader's (138). Each swatch and
// spinner sits right of its label, each map button right of its control; the graph is a framed
// static control under its centred caption.

#include <iterator>

#include "platform/max/customui/customcontrols.h"
#include "platform/win32/controls.h"
#include "platform/win32/resources.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

// Each number is used twice: as the id of a dialog record below and, through the rollout layouts,
// as the resource id handed to the rollup window. Both uses go through these constants so that
// they cannot drift apart.
inline constexpr int IDD_KAVR_CHEAP = 111;
inline constexpr int IDD_KAVR_EXPENSIVE = 137;
inline constexpr int IDD_KAVR_TRANSLUCENT = 138;

// Colour rows put the swatch at x 50 to 82 and its map button at 86 to 98. The specular rows
// number edit, spinner and map button in one run, 1807 to 1809 and 1810 to 1812, but opacity uses
// 220, 330 and 1038, so no id should be worked out from its neighbours here. Control 1062 is only
// a frame for the graph: the rollout replaces its window procedure and draws the curve into its
// client area.
inline const Win32::ControlTemplate kKavrCheapControls[] = {
    {-1, L"BUTTON", L"Scattering Colors", BS_GROUPBOX, 4, 4, 100, 62},
    {-1, L"STATIC", L"Diffuse:", 0, 8, 17, 40, 8},
    {1456, COLORSWATCHWINDOWCLASS, L"", 0, 50, 15, 32, 10},
    {1814, CUSTBUTTONWINDOWCLASS, L"", 0, 86, 15, 12, 10},
    {-1, L"STATIC", L"Specular:", 0, 8, 33, 40, 8},
    {1457, COLORSWATCHWINDOWCLASS, L"", 0, 50, 31, 32, 10},
    {1815, CUSTBUTTONWINDOWCLASS, L"", 0, 86, 31, 12, 10},
    {-1, L"STATIC", L"Ambient:", 0, 8, 49, 40, 8},
    {1458, COLORSWATCHWINDOWCLASS, L"", 0, 50, 47, 32, 10},
    {1816, CUSTBUTTONWINDOWCLASS, L"", 0, 86, 47, 12, 10},
    {-1, L"STATIC", L"Specular Curve", 0, 110, 4, 100, 8},
    {1062, L"STATIC", L"", 0, 120, 14, 80, 40},
    {-1, L"STATIC", L" Opacity :", 0, 112, 60, 40, 8},
    {220, CUSTEDITWINDOWCLASS, L"", 0, 154, 58, 30, 10},
    {330, SPINNERWINDOWCLASS, L"", 0, 185, 58, 7, 10},
    {1038, CUSTBUTTONWINDOWCLASS, L"", 0, 196, 58, 12, 10},
    {-1, L"BUTTON", L"Primary Scattering", BS_GROUPBOX, 4, 74, 208, 44},
    {-1, L"STATIC", L"Spec. Power :", 0, 8, 88, 50, 8},
    {1807, CUSTEDITWINDOWCLASS, L"", 0, 60, 86, 32, 10},
    {1808, SPINNERWINDOWCLASS, L"", 0, 93, 86, 7, 10},
    {1809, CUSTBUTTONWINDOWCLASS, L"", 0, 104, 86, 12, 10},
    {-1, L"STATIC", L"Spec. Level :", 0, 8, 102, 50, 8},
    {1810, CUSTEDITWINDOWCLASS, L"", 0, 60, 100, 32, 10},
    {1811, SPINNERWINDOWCLASS, L"", 0, 93, 100, 7, 10},
    {1812, CUSTBUTTONWINDOWCLASS, L"", 0, 104, 100, 12, 10},
};

// The upper half repeats the cheap page's geometry under other ids, and the coefficients fill two
// columns starting at x 8 and 112. Ids 1810 to 1812 are Reflection here but Spec. Level in the
// cheap table, while Spec. Level uses 1126 to 1128 here. Rows copied between the tables therefore
// need their ids checked against the layout of the page they land on.
inline const Win32::ControlTemplate kKavrTranslucentControls[] = {
    {-1, L"BUTTON", L"Scattering Colors", BS_GROUPBOX, 4, 4, 100, 62},
    {-1, L"STATIC", L"Diffuse:", 0, 8, 17, 40, 8},
    {1113, COLORSWATCHWINDOWCLASS, L"", 0, 50, 15, 32, 10},
    {1116, CUSTBUTTONWINDOWCLASS, L"", 0, 86, 15, 12, 10},
    {-1, L"STATIC", L"Specular:", 0, 8, 33, 40, 8},
    {1114, COLORSWATCHWINDOWCLASS, L"", 0, 50, 31, 32, 10},
    {1117, CUSTBUTTONWINDOWCLASS, L"", 0, 86, 31, 12, 10},
    {-1, L"STATIC", L"Ambient:", 0, 8, 49, 40, 8},
    {1115, COLORSWATCHWINDOWCLASS, L"", 0, 50, 47, 32, 10},
    {1118, CUSTBUTTONWINDOWCLASS, L"", 0, 86, 47, 12, 10},
    {-1, L"STATIC", L"Specular Curve", 0, 110, 4, 100, 8},
    {1119, L"STATIC", L"", 0, 120, 14, 80, 40},
    {-1, L"STATIC", L" Opacity :", 0, 112, 60, 40, 8},
    {1123, CUSTEDITWINDOWCLASS, L"", 0, 154, 58, 30, 10},
    {1124, SPINNERWINDOWCLASS, L"", 0, 185, 58, 7, 10},
    {1125, CUSTBUTTONWINDOWCLASS, L"", 0, 196, 58, 12, 10},
    {-1, L"BUTTON", L"Coefficients", BS_GROUPBOX, 4, 74, 208, 54},
    {-1, L"STATIC", L"Reflection:", 0, 8, 88, 46, 8},
    {1810, CUSTEDITWINDOWCLASS, L"", 0, 56, 86, 28, 10},
    {1811, SPINNERWINDOWCLASS, L"", 0, 85, 86, 7, 10},
    {1812, CUSTBUTTONWINDOWCLASS, L"", 0, 95, 86, 12, 10},
    {-1, L"STATIC", L"Transmission:", 0, 8, 106, 46, 8},
    {221, CUSTEDITWINDOWCLASS, L"", 0, 56, 104, 28, 10},
    {331, SPINNERWINDOWCLASS, L"", 0, 85, 104, 7, 10},
    {1039, CUSTBUTTONWINDOWCLASS, L"", 0, 95, 104, 12, 10},
    {-1, L"STATIC", L"Spec. Pow. :", 0, 112, 88, 46, 8},
    {1120, CUSTEDITWINDOWCLASS, L"", 0, 160, 86, 28, 10},
    {1121, SPINNERWINDOWCLASS, L"", 0, 189, 86, 7, 10},
    {1122, CUSTBUTTONWINDOWCLASS, L"", 0, 198, 86, 12, 10},
    {-1, L"STATIC", L"Spec. Level :", 0, 112, 106, 46, 8},
    {1126, CUSTEDITWINDOWCLASS, L"", 0, 160, 104, 28, 10},
    {1127, SPINNERWINDOWCLASS, L"", 0, 189, 104, 7, 10},
    {1128, CUSTBUTTONWINDOWCLASS, L"", 0, 198, 104, 12, 10},
};

// The edit and spinner pairs take consecutive ids from 1813 in parameter order, not screen order:
// pair i is 1813 + 2i and 1814 + 2i. Eccentricity is pair 4, so 1821 and 1822; Specular
// Multiplier, near the top of the page, is pair 9, so 1831 and 1832. KavrExpensiveDlg::Description
// computes the ids by this rule, so a pair inserted in the middle would bind the ones after it to
// the wrong parameters. Only the two colours have map buttons.
inline const Win32::ControlTemplate kKavrExpensiveControls[] = {
    {-1, L"BUTTON", L"Scattering Colors", BS_GROUPBOX, 4, 4, 104, 74},
    {-1, L"STATIC", L"Hair Color:", 0, 8, 17, 44, 8},
    {1128, COLORSWATCHWINDOWCLASS, L"", 0, 56, 15, 32, 10},
    {1129, CUSTBUTTONWINDOWCLASS, L"", 0, 92, 15, 12, 10},
    {-1, L"STATIC", L"Ambient:", 0, 8, 31, 44, 8},
    {1126, COLORSWATCHWINDOWCLASS, L"", 0, 56, 29, 32, 10},
    {1127, CUSTBUTTONWINDOWCLASS, L"", 0, 92, 29, 12, 10},
    {-1, L"STATIC", L"Specular Multiplier:", 0, 8, 47, 62, 8},
    {1831, CUSTEDITWINDOWCLASS, L"", 0, 70, 45, 26, 10},
    {1832, SPINNERWINDOWCLASS, L"", 0, 97, 45, 7, 10},
    {-1, L"STATIC", L"Intensity Multiplier:", 0, 8, 63, 62, 8},
    {1833, CUSTEDITWINDOWCLASS, L"", 0, 70, 61, 26, 10},
    {1834, SPINNERWINDOWCLASS, L"", 0, 97, 61, 7, 10},
    {-1, L"STATIC", L"Specular Curve", 0, 112, 4, 100, 8},
    {1134, L"STATIC", L"", 0, 122, 14, 80, 56},
    {-1, L"BUTTON", L"Fiber Surface", BS_GROUPBOX, 4, 82, 208, 40},
    {-1, L"STATIC", L"Lobe Size:", 0, 8, 95, 56, 8},
    {1813, CUSTEDITWINDOWCLASS, L"", 0, 66, 93, 32, 10},
    {1814, SPINNERWINDOWCLASS, L"", 0, 99, 93, 7, 10},
    {-1, L"STATIC", L"Roughness:", 0, 112, 95, 56, 8},
    {1815, CUSTEDITWINDOWCLASS, L"", 0, 170, 93, 32, 10},
    {1816, SPINNERWINDOWCLASS, L"", 0, 203, 93, 7, 10},
    {-1, L"STATIC", L"Index Of Refract.:", 0, 8, 109, 56, 8},
    {1817, CUSTEDITWINDOWCLASS, L"", 0, 66, 107, 32, 10},
    {1818, SPINNERWINDOWCLASS, L"", 0, 99, 107, 7, 10},
    {-1, L"BUTTON", L"Fiber Structure", BS_GROUPBOX, 4, 126, 208, 40},
    {-1, L"STATIC", L"Absorption:", 0, 8, 139, 56, 8},
    {1819, CUSTEDITWINDOWCLASS, L"", 0, 66, 137, 32, 10},
    {1820, SPINNERWINDOWCLASS, L"", 0, 99, 137, 7, 10},
    {-1, L"STATIC", L"Random. Absorp.:", 0, 112, 139, 56, 8},
    {1835, CUSTEDITWINDOWCLASS, L"", 0, 170, 137, 32, 10},
    {1836, SPINNERWINDOWCLASS, L"", 0, 203, 137, 7, 10},
    {-1, L"STATIC", L"Eccentricity:", 0, 8, 153, 56, 8},
    {1821, CUSTEDITWINDOWCLASS, L"", 0, 66, 151, 32, 10},
    {1822, SPINNERWINDOWCLASS, L"", 0, 99, 151, 7, 10},
    {-1, L"BUTTON", L"Caustics (Glints)", BS_GROUPBOX, 4, 170, 208, 36},
    {-1, L"STATIC", L"Scale Factor:", 0, 8, 181, 56, 8},
    {1823, CUSTEDITWINDOWCLASS, L"", 0, 66, 179, 32, 10},
    {1824, SPINNERWINDOWCLASS, L"", 0, 99, 179, 7, 10},
    {-1, L"STATIC", L"Azimuthal Width:", 0, 112, 181, 56, 8},
    {1825, CUSTEDITWINDOWCLASS, L"", 0, 170, 179, 32, 10},
    {1826, SPINNERWINDOWCLASS, L"", 0, 203, 179, 7, 10},
    {-1, L"STATIC", L"Fade Range:", 0, 8, 195, 56, 8},
    {1827, CUSTEDITWINDOWCLASS, L"", 0, 66, 193, 32, 10},
    {1828, SPINNERWINDOWCLASS, L"", 0, 99, 193, 7, 10},
    {-1, L"STATIC", L"Intensity Limit:", 0, 112, 195, 56, 8},
    {1829, CUSTEDITWINDOWCLASS, L"", 0, 170, 193, 32, 10},
    {1830, SPINNERWINDOWCLASS, L"", 0, 203, 193, 7, 10},
};

// The width is the 208 units of the wide group boxes plus 4 on either side. The height follows the
// lowest box: 74 + 44 + 4 = 122 here and 74 + 54 + 4 = 132 for the translucent page, while the
// expensive page leaves 3 units below its last box, 170 + 36 + 3 = 209. Adding a row at the bottom
// means raising it by hand.
inline const Win32::DialogTemplate kKavrCheapDialog = {IDD_KAVR_CHEAP, L"", 216, 122, kKavrCheapControls,
                                                       static_cast<int>(std::size(kKavrCheapControls))};
inline const Win32::DialogTemplate kKavrExpensiveDialog = {IDD_KAVR_EXPENSIVE, L"", 216, 209, kKavrExpensiveControls,
                                                           static_cast<int>(std::size(kKavrExpensiveControls))};
inline const Win32::DialogTemplate kKavrTranslucentDialog = {IDD_KAVR_TRANSLUCENT, L"", 216, 132, kKavrTranslucentControls,
                                                             static_cast<int>(std::size(kKavrTranslucentControls))};

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
