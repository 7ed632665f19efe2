#pragma once
// What the physics modifier draws: the solver library draws its solver's state through a
// visualizer that forwards colours and world-space polylines to a drawing target, with settings
// mapped from the display block. Each node keeps which solver to draw, held weakly (a reset or a
// new script frees it, and then nothing is drawn), and its own copy of the settings.

#include <cstdint>
#include <memory>

#include "core/idrawable.h"
#include "platform/max/pipeline/modifier.h"
#include "solver/Zelk.h"

namespace Tavrin::Zelk {
class Solver;
}

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

// The settings every physics modifier starts from.
const Zelk_VisualizerSettings& DefaultVisualizerSettings();
// mode with the bits of each show switch set or cleared; every other bit kept.
uint32_t VisualizerModeFor(uint32_t mode, bool particles, bool constraints, bool meshes, bool velocity, bool contacts);

class ZelkVisualizer : public Tavrin::Zelk::IVisualizer {
public:
    explicit ZelkVisualizer(Tavrin::Core::IDrawable* target) : target_(target) {}
    void SetColor(const Zelk_Vector3& color) override;
    void DrawPolyline(const Zelk_Vector3* points, uint32_t count, bool closed) override;

private:
    Tavrin::Core::IDrawable* target_;
};

class ZelkPhysicsDrawData : public LocalModData {
public:
    LocalModData* Clone() override { return new ZelkPhysicsDrawData(*this); }

    std::weak_ptr<Tavrin::Zelk::Solver> solver;
    Zelk_VisualizerSettings settings = DefaultVisualizerSettings();
};

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
