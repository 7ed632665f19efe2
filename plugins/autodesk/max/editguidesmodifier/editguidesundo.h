#pragma once
// The undo records of the Edit Guides data: each keeps the "before" state from its creation and
// the "after" state from its first restore.

#include <cstdint>

#include "brushes/guidesdelta.h"
#include "platform/max/undo/restoreobj.h"
#include "plugins/autodesk/max/editguidesmodifier/editguidesmodifier.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

// One merged edit: the parts of the recorded delta that the edit touched.
class EditGuidesModifier::GuidesEditRestore : public RestoreObj {
public:
    GuidesEditRestore(Data* data, const Tavrin::Plugins::Kavrilon::GuidesDelta& incoming);
    void Restore(int isUndo) override;
    void Redo() override;
    int Size() override { return 2580; }
    MSTR Description() override { return MSTR("Guides Edit"); }

private:
    void Changed();

    Tavrin::Plugins::Kavrilon::GuidesDelta undoDelta;
    Tavrin::Plugins::Kavrilon::GuidesDelta redoDelta;
    Data* data;
    int32_t partMask;
    bool inputCountsShrank;
};

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
