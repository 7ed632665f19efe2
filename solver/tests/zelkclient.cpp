/*
 * Loads the solver library at run time and fills a function pointer for each listed name. The
 * constructor does all the work and reports failure through error(), so callers check ok() before
 * using a pointer. SharedZelkClient keeps one client for the process.
 */
#include "solver/tests/zelkclient.h"

#include <dlfcn.h>

namespace Tavrin::Zelk::Testing {

ZelkClient::ZelkClient(const std::string& path)
{
    // RTLD_NOW makes unresolved functions fail here instead of at a later call.
    handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* reason = ::dlerror();
        error_ = reason ? reason : "dlopen failed";
        return;
    }
    // One name at a time, the way the plug-in binds them.
#define ZELK_CLIENT_BIND(name)                                                    \
    if (error_.empty()) {                                                         \
        ::dlerror();                                                              \
        void* symbol = ::dlsym(handle_, #name);                                   \
        if (!symbol)                                                              \
            error_ = std::string("cannot bind ") + #name;                         \
        else {                                                                    \
            name = reinterpret_cast<decltype(name)>(symbol);                      \
            bound_.push_back(#name);                                              \
        }                                                                         \
    }
    // After one failure the remaining names are skipped: their pointers stay null, and bound()
    // ends just before the name given in error().
    ZELK_CLIENT_FUNCTIONS(ZELK_CLIENT_BIND)
#undef ZELK_CLIENT_BIND
}

ZelkClient::~ZelkClient()
{
    // The library stays loaded: its process-wide state is meant to live until exit.
}

const char* SolverLibraryPath() { return ZELK_SOLVER_LIBRARY; }

ZelkClient& SharedZelkClient()
{
    static ZelkClient client(SolverLibraryPath());
    return client;
}

}  // namespace Tavrin::Zelk::Testing
