#pragma once
// Work run as one step of the program's progress: under the host's progress bar, which ends
// however the work leaves; a failure inside it comes out of the call.

#include <exception>
#include <type_traits>

#include "platform/max/core/interface.h"

namespace kvmax {

template <class Work>
void WithProgress(const char* title, Work&& work)
{
    struct Call {
        std::remove_reference_t<Work>* work;
        std::exception_ptr failure;
    } call{&work, nullptr};
    Interface* core = GetCOREInterface();
    core->ProgressStart(
        title, TRUE,
        [](void* argument) -> DWORD {
            auto* c = static_cast<Call*>(argument);
            try {
                (*c->work)();
            } catch (...) {
                c->failure = std::current_exception();
            }
            return 1;
        },
        &call);
    core->ProgressEnd();
    if (call.failure)
        std::rethrow_exception(call.failure);
}

}  // namespace kvmax
