#pragma once
// The generic undo record of one value of an owner: the value before and after a change, put back
// through a setter of the owner. Records are made only while the host holds, so callers can make
// one unconditionally around a change and fill the redo value in afterwards when one came back.

#include "platform/max/undo/hold.h"
#include "platform/max/undo/restoreobj.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

template <class T>
class RestoreTemplateBase : public RestoreObj {
public:
    RestoreTemplateBase(const T& undo, const T& redo) : undoValue(undo), redoValue(redo) {}
    MSTR Description() override { return MSTR("RestoreTemplate"); }

    T undoValue;
    T redoValue;
};

template <class Owner, class T>
class RestoreTemplate : public RestoreTemplateBase<T> {
public:
    using Setter = void (Owner::*)(const T&);

    RestoreTemplate(Owner& owner, Setter setter, const T& undo, const T& redo)
        : RestoreTemplateBase<T>(undo, redo), owner_(owner), setter_(setter)
    {
    }

    // Null when the host is not holding: nothing to undo then.
    static RestoreTemplate* Create(Owner& owner, Setter setter, const T& undo, const T& redo = T())
    {
        if (!theHold.Holding())
            return nullptr;
        auto* record = new RestoreTemplate(owner, setter, undo, redo);
        theHold.Put(record);
        return record;
    }

    // Restores the undo value whether this is a user's undo or a cancelled hold.
    void Restore(int) override { (owner_.*setter_)(this->undoValue); }
    void Redo() override { (owner_.*setter_)(this->redoValue); }
    int Size() override { return static_cast<int>(sizeof(*this)); }

private:
    Owner& owner_;
    Setter setter_;
};

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
