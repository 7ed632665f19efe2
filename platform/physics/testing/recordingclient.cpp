#include "platform/physics/testing/recordingclient.h"

#include "platform/max/core/interface.h"
#include "platform/max/values/interval.h"

namespace Tavrin::Platform::Physics::Testing {

void RecordingClient::Note(const char* what, ICCPhysxEvent& e)
{
    Interface* core = GetCOREInterface();
    const int frame = core != nullptr ? core->GetTime() / GetTicksPerFrame() : 0;
    std::string line = std::string(what) + " " + std::to_string(frame);
    if (e.IgnoreEvent())
        line += " (ignored)";
    calls.push_back(line);
    lastScene = e.scene;
    lastSdk = e.sdk;
    if (hook)
        hook(what, e);
}

}  // namespace Tavrin::Platform::Physics::Testing
