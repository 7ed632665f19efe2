/*
 * Puts a simulation object behind the host and base interfaces: Advance makes it on first use, and
 * the queries and SetFlag reach it only once it exists.
 */
#include "python/simulation/ferixhairsimulator.h"

namespace Tavrin::Plugins::Ferix {

std::shared_ptr<DynamicLibrary>& LoadedModule()
{
    static std::shared_ptr<DynamicLibrary> module;
    return module;
}

std::string& LoadedModuleName()
{
    static std::string name;
    return name;
}

Host::Host(ILibrary* library, ReleaseLibrary releaseLibrary, IModel* model, ReleaseModel releaseModel)
    : library_(library, releaseLibrary), model_(model, releaseModel)
{
}

Host::~Host()
{
    model_.reset();
    library_.reset();
}

}  // namespace Tavrin::Plugins::Ferix

namespace Tavrin::Plugins::Kavrilon {

FerixHairSimulator::~FerixHairSimulator() = default;

void FerixHairSimulator::SetFlag(bool value)
{
    // Before the first successful creation only the host's own copy of the flag changes.
    if (simulation_)
        simulation_->SetFlag(value);
    Host::SetFlag(value);
}

bool FerixHairSimulator::IsSimulating() const { return simulation_ && simulation_->IsSimulating(); }

void FerixHairSimulator::EnsureSimulation()
{
    // A failed creation leaves the pointer null, so the next Advance tries again; once made, the
    // same object is reused.
    if (simulation_ || !GetModel())
        return;
    simulation_ = static_cast<Ferix::ISimulationFactory*>(GetModel())->CreateSimulation(-1);
    if (!simulation_)
        return;
    simulation_->SetMode(7);
    started_ = true;
}

bool FerixHairSimulator::Advance(int32_t argument)
{
    EnsureSimulation();
    return simulation_ && simulation_->Advance(argument);
}

bool FerixHairSimulator::IsReady() { return simulation_ && simulation_->IsReady(); }

}  // namespace Tavrin::Plugins::Kavrilon
