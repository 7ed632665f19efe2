#pragma once
// The process-wide render switch with the registry of objects that follow it, and the
// "RenderSettings" definition that the render-settings modifier publishes.

#include "core/operatordefinition.h"

namespace Tavrin::Plugins::Kavrilon {

class RenderRepresentable;

class RenderNotifier {
public:
    static bool IsRenderingScene();
    // Notifies every registered object once when the flag changes; nothing happens otherwise.
    static void SetRenderingScene(bool isRendering, bool invalidate);
    static void NotifyRenderingScene(bool isRendering, bool invalidate);

private:
    friend class RenderRepresentable;
    static void Register(RenderRepresentable* object);
    static void Unregister(RenderRepresentable* object);
};

// Registers itself for its lifetime. Used from the host's main thread only.
class RenderRepresentable {
public:
    RenderRepresentable();
    RenderRepresentable(const RenderRepresentable&) = delete;
    RenderRepresentable& operator=(const RenderRepresentable&) = delete;
    virtual ~RenderRepresentable();

    // True when the object's own flag changed; overriders invalidate themselves then when asked.
    virtual bool SetRenderingScene(bool isRendering, bool invalidate);
    // The object's own flag or the global one.
    bool IsRendering() const;

protected:
    bool isRendering = false;
};

class RenderSettings {
public:
    static const Core::OperatorDefinition& GetOperatorDefinition();
    static float GetDefaultRadius();
};

}  // namespace Tavrin::Plugins::Kavrilon
