/*
 * Two dialog layouts held as constant tables: each row gives a control's id, window class,
 * caption, style, position and size, and each template names its dialog and points at its rows.
 */
#pragma once
// The mental ray hair rollouts, in dialog units: the object's (203) and the geometry shader map's,
// which has nothing to set (204).

#include <iterator>

#include "platform/max/customui/customcontrols.h"
#include "platform/win32/controls.h"
#include "platform/win32/resources.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

// The ids other than -1 are the ones MentalRayObject's block description binds its parameters to,
// so a number changed here must be changed there too. An edit field and its spinner form a pair,
// such as 1180 with 1181, and share one parameter.
inline const Win32::ControlTemplate kMentalRayObjectControls[] = {
    {-1, L"BUTTON", L"Source Dataset", BS_GROUPBOX, 4, 4, 100, 44},
    {-1, L"STATIC", L"Source hair:", 0, 8, 16, 40, 8},
    {1165, CUSTBUTTONWINDOWCLASS, L"None", 0, 48, 14, 52, 12},
    {1002, L"BUTTON", L"Unhide When Rendering", BS_AUTOCHECKBOX, 8, 32, 92, 10},
    {-1, L"BUTTON", L"mentalRay hair primitive", BS_GROUPBOX, 4, 52, 100, 86},
    {1001, L"BUTTON", L"Per-vertex motion blur", BS_AUTOCHECKBOX, 8, 64, 92, 10},
    {-1, L"STATIC", L"Approximation:", 0, 8, 80, 50, 8},
    {1180, CUSTEDITWINDOWCLASS, L"", 0, 60, 78, 32, 10},
    {1181, SPINNERWINDOWCLASS, L"", 0, 93, 78, 7, 10},
    {-1, L"STATIC", L"Bezier degree:", 0, 8, 94, 50, 8},
    {1141, CUSTEDITWINDOWCLASS, L"", 0, 60, 92, 32, 10},
    {1142, SPINNERWINDOWCLASS, L"", 0, 93, 92, 7, 10},
    {-1, L"STATIC", L"BSP max depth:", 0, 8, 108, 50, 8},
    {1182, CUSTEDITWINDOWCLASS, L"", 0, 60, 106, 32, 10},
    {1183, SPINNERWINDOWCLASS, L"", 0, 93, 106, 7, 10},
    {-1, L"STATIC", L"BSP max size:", 0, 8, 122, 50, 8},
    {1143, CUSTEDITWINDOWCLASS, L"", 0, 60, 120, 32, 10},
    {1144, SPINNERWINDOWCLASS, L"", 0, 93, 120, 7, 10},
};

// The count is taken from the array, so a row added above needs no second edit. The height of 142
// leaves room below the last group box, which ends at 52 + 86 = 138.
inline const Win32::DialogTemplate kMentalRayObjectDialog = {203, L"Kv mentalRay Hair", 108, 142, kMentalRayObjectControls,
                                                             static_cast<int>(std::size(kMentalRayObjectControls))};

inline const Win32::ControlTemplate kMentalRayShaderControls[] = {
    {-1, L"STATIC", L"Hair geometry for mental ray", 0, 8, 8, 100, 8},
};

// The shader's block description refers to this dialog by its number, 204.
inline const Win32::DialogTemplate kMentalRayShaderDialog = {204, L"Kv mentalRay Shader", 116, 24, kMentalRayShaderControls,
                                                             static_cast<int>(std::size(kMentalRayShaderControls))};

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
