#include "programs/kvmax/physicsbodies.h"

#include "platform/max/core/inode.h"
#include "platform/physics/physicsintegrator.h"
#include "programs/kvmax/scenechecks.h"

namespace kvmax {

void MakeNodeBody(const Json::Value& body, INode* node, const std::string& path)
{
    using namespace Tavrin::Platform::Physics;
    if (!body.isString() || (body.asString() != "kinematic" && body.asString() != "dynamic"))
        throw SceneError{path, "expected \"kinematic\" or \"dynamic\""};
    PhysicsIntegrator* integrator = InstalledPhysicsIntegrator();
    if (integrator == nullptr)
        throw SceneError{path, "this run has no physics (--no-physics)"};
    if (integrator->AddNodeBody(node, body.asString() == "kinematic") == nullptr)
        throw SceneError{path, "a body needs an object on its node"};
}

}  // namespace kvmax
