#include "plugins/autodesk/max/services/progressguard.h"

#include "nativetools/assert.h"
#include "platform/max/core/interface.h"

namespace Tavrin::Plugins::Autodesk::Max {
ProgressGuard::ProgressGuard(const std::string& title, const Task& task) : interface_(GetCOREInterface()), task(&task)
{
    if (!TAVRIN_CHECK(interface_ != nullptr))
        return;
    // An empty task would throw from inside the host's progress callback; refuse it here.
    if (!TAVRIN_CHECK(static_cast<bool>(task), "ProgressGuard needs a task"))
        return;
    started = true;
    struct Call {
        ProgressGuard* guard;
        bool result;
    } call{this, false};
    interface_->ProgressStart(
        title.c_str(), TRUE,
        [](void* argument) -> DWORD {
            auto* c = static_cast<Call*>(argument);
            c->result = (*c->guard->task)(*c->guard);
            return c->result ? 1u : 0u;
        },
        &call);
    succeeded = call.result;
}

ProgressGuard::~ProgressGuard()
{
    if (started)
        interface_->ProgressEnd();
}

void ProgressGuard::Update(int percent, const std::string* title)
{
    if (started)
        interface_->ProgressUpdate(percent, TRUE, title ? title->c_str() : nullptr);
}

bool ProgressGuard::IsCancelled() const { return started && interface_->GetCancel() == 1; }

}  // namespace Tavrin::Plugins::Autodesk::Max
