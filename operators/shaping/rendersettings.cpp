/*
 * Tells live objects when a scene render starts or ends. Each RenderRepresentable enters a shared
 * set on construction and leaves it on destruction, and RenderNotifier passes a change of the
 * shared flag to everything in that set.
 */
#include "operators/shaping/rendersettings.h"

#include <unordered_set>
#include <vector>

#include "core/definitions/operatordefinitions.h"
#include "nativetools/log.h"

namespace Tavrin::Plugins::Kavrilon {

namespace {

bool renderingScene = false;

// Built on first use, so objects with static storage can register during start-up whatever the
// initialization order.
std::unordered_set<RenderRepresentable*>& Registry()
{
    static std::unordered_set<RenderRepresentable*> registry;
    return registry;
}

}  // namespace

bool RenderNotifier::IsRenderingScene() { return renderingScene; }

void RenderNotifier::SetRenderingScene(bool isRendering, bool invalidate)
{
    if (isRendering == renderingScene)
        return;
    // Set before the objects are told, so one that queries the flag from its handler sees the new
    // value.
    renderingScene = isRendering;
    NotifyRenderingScene(isRendering, invalidate);
}

void RenderNotifier::NotifyRenderingScene(bool isRendering, bool invalidate)
{
    TAVRIN_LOG_VERBOSE("NotifyRenderingScene: {}", isRendering);
    // An object may unregister another while it is told; walk a snapshot.
    const std::vector<RenderRepresentable*> objects(Registry().begin(), Registry().end());
    // The lookup skips objects that left the set during the walk and whose pointers may dangle.
    for (RenderRepresentable* object : objects)
        if (Registry().count(object) != 0)
            object->SetRenderingScene(isRendering, invalidate);
}

void RenderNotifier::Register(RenderRepresentable* object) { Registry().insert(object); }

void RenderNotifier::Unregister(RenderRepresentable* object) { Registry().erase(object); }

RenderRepresentable::RenderRepresentable() { RenderNotifier::Register(this); }

RenderRepresentable::~RenderRepresentable() { RenderNotifier::Unregister(this); }

// Returns true only when the state changed; the invalidate argument is ignored here.
bool RenderRepresentable::SetRenderingScene(bool rendering, bool)
{
    if (rendering == isRendering)
        return false;
    isRendering = rendering;
    return true;
}

// The shared flag also covers an object created during a render, after the notification went out.
bool RenderRepresentable::IsRendering() const { return isRendering || RenderNotifier::IsRenderingScene(); }

const Core::OperatorDefinition& RenderSettings::GetOperatorDefinition() { return GetRenderSettingsOperatorDefinition(); }

float RenderSettings::GetDefaultRadius() { return 0.5f * DefaultLengthScale; }

}  // namespace Tavrin::Plugins::Kavrilon
