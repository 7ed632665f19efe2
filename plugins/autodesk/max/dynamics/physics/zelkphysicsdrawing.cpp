/*
 * Feeds the solver library's drawing to a target: one set of starting colours and scales, a
 * mapping from show switches to mode bits, and a visualizer that converts each colour and point to
 * the target's vector type. The visualizer borrows its target; without one it draws nothing.
 */
#include "plugins/autodesk/max/dynamics/physics/zelkphysicsdrawing.h"

#include <vector>

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

const Zelk_VisualizerSettings& DefaultVisualizerSettings()
{
    static const Zelk_VisualizerSettings settings = [] {
        Zelk_VisualizerSettings s{};
        const auto rgb = [](float r, float g, float b) {
            Zelk_Vector3 v;
            v[0] = r;
            v[1] = g;
            v[2] = b;
            return v;
        };
        s.particleColor = rgb(0.0f, 1.0f, 1.0f);
        s.particleColorVelocity = rgb(1.0f, 0.0f, 0.0f);
        s.particleColorMesh = rgb(0.0f, 0.0f, 1.0f);
        s.constraintColor = rgb(1.0f, 1.0f, 0.0f);
        s.constraintColorStrained = rgb(1.0f, 0.5f, 0.5f);
        s.constraintColorCollider = rgb(0.0f, 0.5f, 0.0f);
        s.contactColor = rgb(0.5f, 0.0f, 0.0f);
        s.particleSize = 1.0f;
        s.velocityScale = 0.1f;
        s.constraintMaxForce = 1.0f;
        s.contactScale = 0.5f;
        s.mode = VisualizerMode_Default;
        return s;
    }();
    return settings;
}

uint32_t VisualizerModeFor(uint32_t mode, bool particles, bool constraints, bool meshes, bool velocity, bool contacts)
{
    // Captures mode by reference, so the calls build on each other. From 0 with particles and
    // contacts on, the result is 0x9 | 0x100 = 0x109; a switch that is off clears its bits even if
    // mode had them.
    const auto apply = [&mode](bool on, uint32_t bits) { mode = on ? (mode | bits) : (mode & ~bits); };
    apply(particles, 0x9u);
    apply(constraints, 0x4u);
    apply(meshes, 0x10u);
    apply(velocity, 0xC0u);
    apply(contacts, 0x100u);
    return mode;
}

void ZelkVisualizer::SetColor(const Zelk_Vector3& color)
{
    if (target_)
        target_->SetColor(Geometry::Vector3(color[0], color[1], color[2]));
}

void ZelkVisualizer::DrawPolyline(const Zelk_Vector3* points, uint32_t count, bool closed)
{
    if (!target_ || !points || count == 0)
        return;
    // Elements are converted one by one since the two vector types are distinct.
    std::vector<Geometry::Vector3> copy(count);
    for (uint32_t i = 0; i < count; ++i)
        copy[i] = Geometry::Vector3(points[i][0], points[i][1], points[i][2]);
    target_->DrawWorldPolyline(copy.data(), static_cast<int>(count), closed);
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
