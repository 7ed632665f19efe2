#pragma once
// One undoable change: it knows how to put the state back and how to do the change again.

#include "platform/max/values/strings.h"

class RestoreObj {
public:
    virtual ~RestoreObj();
    // isUndo is true for a user's undo (false when a cancelled hold is rolled back).
    virtual void Restore(int isUndo) = 0;
    virtual void Redo() = 0;
    virtual int Size() { return 1; }
    virtual void EndHold() {}
    virtual MSTR Description() { return MSTR("---"); }
};
