#pragma once
// The host's user-interface colours by id, as the colour manager hands them out. This host keeps
// a fixed table that tests may change.

#include "platform/win32/windef.h"

class IColorManager {
public:
    // Black for an id the table does not hold.
    COLORREF GetColor(int id) const;
    void SetColor(int id, COLORREF color);
};

IColorManager* GetColorManager();
