#include "plugins/autodesk/max/editguidesmodifier/editguidesundo.h"

#include "plugins/autodesk/max/editguidesmodifier/editguidesrollouts.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

using Tavrin::Plugins::Kavrilon::GuidesDelta;

EditGuidesModifier::GuidesEditRestore::GuidesEditRestore(Data* owner, const GuidesDelta& incoming)
    : data(owner),
      partMask(owner->inputCountsShrank ? -1 : static_cast<int32_t>(incoming.GetPresentParts())),
      inputCountsShrank(owner->inputCountsShrank)
{
    undoDelta.CopyFrom(owner->delta, static_cast<uint32_t>(partMask));
}

void EditGuidesModifier::GuidesEditRestore::Changed()
{
    data->InvalidateCache(19, false);
    data->selectionChanged = true;
    if (data->modifier) {
        data->modifier->NotifyDependents(FOREVER, 19, REFMSG_CHANGE);
        // An undone or redone channel creation or deletion: the lists must not offer a stale entry.
        if (data->modifier->IsOpenInPanel())
            RefreshEditGuidesChannelLists(*data->modifier);
    }
}

void EditGuidesModifier::GuidesEditRestore::Restore(int)
{
    redoDelta.CopyFrom(data->delta, static_cast<uint32_t>(partMask));
    data->delta.CopyFrom(undoDelta, static_cast<uint32_t>(partMask));
    data->inputCountsShrank = inputCountsShrank;
    Changed();
}

void EditGuidesModifier::GuidesEditRestore::Redo()
{
    data->delta.CopyFrom(redoDelta, static_cast<uint32_t>(partMask));
    data->inputCountsShrank = false;
    Changed();
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
