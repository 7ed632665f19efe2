/*
 * Keeps one flag, began_, that says whether an open hold belongs to this scope; ending the hold
 * clears it, so the destructor's Accept does nothing after an explicit Accept or Cancel.
 */
#include "plugins/autodesk/max/modifiers/undoscope.h"

#include "platform/max/undo/hold.h"

UndoScope::UndoScope() : UndoScope(std::string()) {}

UndoScope::UndoScope(std::string label) : label_(std::move(label))
{
    if (!theHold.Holding() && !theHold.RestoreOrRedoing()) {
        theHold.Begin();
        began_ = true;
    }
}

UndoScope::~UndoScope() { Accept(); }

void UndoScope::Accept()
{
    if (!began_)
        return;
    began_ = false;
    theHold.Accept(label_.c_str());
}

void UndoScope::Cancel()
{
    if (!began_)
        return;
    began_ = false;
    theHold.Cancel();
}
