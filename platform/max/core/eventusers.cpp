#include "platform/max/core/eventuser.h"
#include "platform/max/core/interface.h"

void Interface::UnRegisterDeleteUser(EventUser* user)
{
    if (deleteUser_ == user)
        deleteUser_ = nullptr;
}

bool Interface::PressDeleteKey()
{
    if (!deleteUser_)
        return false;
    deleteUser_->Notify();
    return true;
}
