// The core interface's command-mode stack.

#include <algorithm>
#include <vector>

#include "platform/max/core/interface.h"
#include "platform/max/interaction/commandmode.h"
#include "platform/max/pipeline/baseobject.h"

namespace {

// One interface per process, so one stack.
std::vector<CommandMode*>& Stack()
{
    static std::vector<CommandMode*> stack;
    return stack;
}

void Enter(CommandMode* mode, CommandMode* previous)
{
    if (mode == nullptr)
        return;
    mode->EnterMode();
    if (ChangeForegroundCallback* fg = mode->ChangeFGProc(); fg != nullptr && mode->ChangeFG(previous))
        fg->callback();
}

}  // namespace

void Interface::PushCommandMode(CommandMode* mode)
{
    if (mode == nullptr)
        return;
    std::vector<CommandMode*>& stack = Stack();
    CommandMode* previous = stack.empty() ? nullptr : stack.back();
    if (previous != nullptr)
        previous->ExitMode();
    stack.push_back(mode);
    Enter(mode, previous);
}

void Interface::PopCommandMode()
{
    std::vector<CommandMode*>& stack = Stack();
    if (stack.empty())
        return;
    CommandMode* leaving = stack.back();
    stack.pop_back();
    leaving->ExitMode();
    if (!stack.empty())
        Enter(stack.back(), leaving);
}

void Interface::SetCommandMode(CommandMode* mode)
{
    if (mode == nullptr)
        return;
    std::vector<CommandMode*>& stack = Stack();
    if (stack.empty()) {
        PushCommandMode(mode);
        return;
    }
    CommandMode* leaving = stack.back();
    if (leaving == mode)
        return;
    leaving->ExitMode();
    stack.back() = mode;
    Enter(mode, leaving);
}

void Interface::DeleteMode(CommandMode* mode)
{
    std::vector<CommandMode*>& stack = Stack();
    if (mode == nullptr || std::find(stack.begin(), stack.end(), mode) == stack.end())
        return;
    const bool wasTop = stack.back() == mode;
    stack.erase(std::remove(stack.begin(), stack.end(), mode), stack.end());
    if (wasTop) {
        mode->ExitMode();
        if (!stack.empty())
            Enter(stack.back(), mode);
    }
}

void Interface::ClearPickMode()
{
    CommandMode* top = GetCommandMode();
    if (top != nullptr && (top->Class() == PICK_COMMAND || top->Class() == PICK_EX_COMMAND))
        PopCommandMode();
}

CommandMode* Interface::GetCommandMode() const
{
    const std::vector<CommandMode*>& stack = Stack();
    return stack.empty() ? nullptr : stack.back();
}

int Interface::GetCommandStackSize() const { return static_cast<int>(Stack().size()); }

bool Interface::SetStdCommandMode(int commandId)
{
    if (subObjectLevel_ <= 0)
        return false;
    const XFormModes& modes = *transformModes_;
    CommandMode* mode = nullptr;
    switch (commandId) {
    case CID_OBJMOVE: mode = modes.move; break;
    case CID_OBJROTATE: mode = modes.rotate; break;
    case CID_OBJSCALE: mode = modes.scale; break;
    case CID_OBJUSCALE: mode = modes.uscale; break;
    case CID_OBJSQUASH: mode = modes.squash; break;
    case CID_OBJSELECT: mode = modes.select; break;
    default: break;
    }
    if (mode == nullptr)
        return false;
    SetCommandMode(mode);
    return true;
}

void Interface::SetToolButtonState(int button, BOOL pressed)
{
    if (button >= 1 && button < static_cast<int>(toolButtons_.size()))
        toolButtons_[static_cast<size_t>(button)] = pressed ? TRUE : FALSE;
}

BOOL Interface::GetToolButtonState(int button) const
{
    return button >= 1 && button < static_cast<int>(toolButtons_.size()) ? toolButtons_[static_cast<size_t>(button)] : FALSE;
}
