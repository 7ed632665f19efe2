#pragma once
// A guard over the host's hold: it begins one unless one is running already, accepts only the hold
// it began, and cancels that hold when it ends unaccepted (a failure part-way).

#include "platform/max/undo/hold.h"

namespace Tavrin::Plugins::Autodesk::Max {

class UndoHold {
public:
    UndoHold() : began_(!theHold.Holding() && !theHold.RestoreOrRedoing())
    {
        if (began_)
            theHold.Begin();
    }
    ~UndoHold()
    {
        if (began_ && !accepted_)
            theHold.Cancel();
    }
    UndoHold(const UndoHold&) = delete;
    UndoHold& operator=(const UndoHold&) = delete;

    void Accept(const MCHAR* label)
    {
        if (began_ && !accepted_)
            theHold.Accept(label);
        accepted_ = true;
    }

private:
    bool began_;
    bool accepted_ = false;
};

}  // namespace Tavrin::Plugins::Autodesk::Max
