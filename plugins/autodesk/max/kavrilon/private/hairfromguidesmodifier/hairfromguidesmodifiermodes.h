#pragma once
// The partings command mode of Hair from Guides: clicks on the distribution surface add parting
// points to every application being edited; a right click leaves the mode.

#include "platform/max/interaction/commandmode.h"
#include "platform/win32/windef.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

class HairFromGuidesModifier;

class CreatePartingsMouseProc final : public MouseCallBack {
public:
    explicit CreatePartingsMouseProc(HairFromGuidesModifier& modifier) : modifier_(modifier) {}
    int proc(HWND hwnd, int msg, int point, int flags, IPoint2 m) override;
    // The cursor the last free move asked for.
    HCURSOR Cursor() const { return cursor_; }

private:
    HairFromGuidesModifier& modifier_;
    HCURSOR cursor_ = nullptr;
};

class CreatePartingsCMode final : public CommandMode {
public:
    static constexpr int kId = 0x12001;
    explicit CreatePartingsCMode(HairFromGuidesModifier& modifier) : modifier_(modifier), proc_(modifier) {}
    int Class() override { return PICK_COMMAND; }
    int ID() override { return kId; }
    MouseCallBack* MouseProc(int* numPoints) override
    {
        *numPoints = 1;
        return &proc_;
    }
    ChangeForegroundCallback* ChangeFGProc() override { return &foreground_; }
    BOOL ChangeFG(CommandMode* oldMode) override { return oldMode == nullptr || oldMode->ChangeFGProc() != &foreground_; }
    void EnterMode() override;
    void ExitMode() override;
    const CreatePartingsMouseProc& Proc() const { return proc_; }

private:
    HairFromGuidesModifier& modifier_;
    CreatePartingsMouseProc proc_;
    ChangeFGObject foreground_{CHANGE_FG_SELECTED};
};

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
