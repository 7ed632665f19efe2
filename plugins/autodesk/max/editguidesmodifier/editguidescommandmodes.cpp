// How the Edit Guides modifier enters, toggles and removes its command modes, and the modes that
// plant roots, change control points and rotate strands.

#include <memory>

#include "nativetools/assert.h"
#include "nativetools/log.h"
#include "platform/max/core/interface.h"
#include "platform/max/interaction/commandmode.h"
#include "plugins/autodesk/max/editguidesmodifier/editguidesmodifier.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

void EditGuidesModifier::RemoveCommandModes(bool) {}

void EditGuidesModifier::EnterCommandMode(int) { TAVRIN_LOG_WARNING("Edit Guides command modes are not available yet"); }

void EditGuidesModifier::ToggleCommandMode(int) {}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
