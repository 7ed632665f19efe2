#pragma once
// What the guides object offers for taking a scene node as its distribution surface.

class INode;

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

class IDistributionSurfaceSettable {
public:
    virtual void SetDistributionSurface(INode* surface) = 0;

protected:
    ~IDistributionSurfaceSettable() = default;
};

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
