#pragma once
// A scope around the host's progress bar: the task runs inside it, with the guard to report
// progress and read cancellation.

#include <functional>
#include <string>

class Interface;

namespace Tavrin::Plugins::Autodesk::Max {

class ProgressGuard {
public:
    using Task = std::function<bool(ProgressGuard&)>;

    // Runs the task before returning. Without a host interface, or with an empty task, nothing
    // starts: the failure is reported and no progress is shown.
    ProgressGuard(const std::string& title, const Task& task);
    ~ProgressGuard();
    ProgressGuard(const ProgressGuard&) = delete;
    ProgressGuard& operator=(const ProgressGuard&) = delete;

    void Update(int percent, const std::string* title = nullptr);
    bool IsCancelled() const;
    // Whether progress started, and what the task answered.
    bool Started() const { return started; }
    bool Succeeded() const { return succeeded; }

private:
    Interface* interface_ = nullptr;
    const Task* task = nullptr;
    bool started = false;
    bool succeeded = false;
};

}  // namespace Tavrin::Plugins::Autodesk::Max
