#pragma once
// The plug-in's side of the run-time-loaded simulation library: the host that keeps the library's
// objects alive and the simulator that adapts its simulation object. Nothing in the system loads the
// library or creates these; an owner that wants the back end supplies the objects.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "python/simulation/hairsimulatorbase.h"

namespace Tavrin::Plugins::Ferix {

class ILibrary {
protected:
    ~ILibrary() = default;
};

// The simulation object, its operations in interface order; only those the simulator calls have a
// fixed use.
class ISimulation {
public:
    virtual bool IsReady() = 0;                 // 1
    virtual bool Advance(int32_t argument) = 0;  // 2
    virtual void Operation3() = 0;
    virtual void Operation4() = 0;
    virtual void SetMode(int32_t mode) = 0;  // 5
    virtual void Operation6() = 0;
    virtual void Operation7() = 0;
    virtual void Operation8() = 0;
    virtual void Operation9() = 0;
    virtual void Operation10() = 0;
    virtual void Operation11() = 0;
    virtual void Operation12() = 0;
    virtual void Operation13() = 0;
    virtual void Operation14() = 0;
    virtual void Operation15() = 0;
    virtual void Operation16() = 0;
    virtual void Operation17() = 0;
    virtual bool IsSimulating() = 0;  // 18
    virtual void Operation19() = 0;
    virtual void SetFlag(bool value) = 0;  // 20

protected:
    ~ISimulation() = default;
};

class IModelCore {
protected:
    ~IModelCore() = default;
};

// The model's second interface.
class ISimulationFactory {
public:
    virtual ISimulation* CreateSimulation(int32_t argument) = 0;

protected:
    ~ISimulationFactory() = default;
};

class IModel : public IModelCore, public ISimulationFactory {
protected:
    ~IModel() = default;
};

using ReleaseLibrary = void (*)(ILibrary*);
using ReleaseModel = void (*)(IModel*);

// The loaded module, one per process; empty while nothing loaded it.
class DynamicLibrary {
public:
    std::shared_ptr<void> module;
};
std::shared_ptr<DynamicLibrary>& LoadedModule();
std::string& LoadedModuleName();

class Host {
public:
    Host(ILibrary* library, ReleaseLibrary releaseLibrary, IModel* model, ReleaseModel releaseModel);
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;
    // The model goes before the library that made it.
    virtual ~Host();

    virtual bool GetFlag() const { return flag_; }
    virtual void SetFlag(bool value) { flag_ = value; }

protected:
    IModel* GetModel() const { return model_.get(); }

private:
    std::shared_ptr<ILibrary> library_;
    std::shared_ptr<IModel> model_;
    bool flag_ = false;
};

}  // namespace Tavrin::Plugins::Ferix

namespace Tavrin::Plugins::Kavrilon {

class FerixHairSimulator : public Ferix::Host, public HairSimulatorBase {
public:
    using Ferix::Host::Host;
    ~FerixHairSimulator() override;

    void SetFlag(bool value) override;

    bool IsSimulating() const override;
    bool IsHostFlagSet() const override { return GetFlag(); }
    // False without a simulation object (no model to make one).
    bool Advance(int32_t argument) override;
    bool IsReady() override;

    bool IsStarted() const { return started_; }

private:
    void EnsureSimulation();

    bool started_ = false;
    Ferix::ISimulation* simulation_ = nullptr;  // the model's; never deleted here
    std::unordered_map<int32_t, int32_t> table_;
    std::shared_ptr<void> tableData_;
    std::string name_;
    std::vector<void*> pointers_;
};

}  // namespace Tavrin::Plugins::Kavrilon
