#pragma once
// The Hair from Guides example scene's groom grown without the host: the stand-in's Sphere builds
// the mesh, then the guides and hair generators run directly on it with the scene's values and the
// two modifiers' defaults. The host comparison and the dense-scene benchmark share it.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "hair/hair.h"
#include "operators/generators/rootgenerator.h"

namespace Tavrin::Examples {

namespace K = Tavrin::Plugins::Kavrilon;

// What the scene may set; everything else is the classes' default.
struct SceneSettings {
    std::map<std::string, float> sphere{{"radius", 25.0f}, {"segs", 32.0f}};
    std::map<std::string, float> guides{{"count", 300.0f}, {"guideLength", 50.0f}};
    // "method" is the roots' distribution (7: even, the modifier's default; 2: random by area).
    std::map<std::string, float> hair{{"count", 1000.0f}, {"denseCount", 10000.0f}, {"method", 7.0f}};
    // The strands output's density: the whole groom ("denseCount") unless it asks for the viewport's.
    bool viewport = false;
    // The shaping steps after the hair, in stack order: the modifier's class and its values (a
    // gravity step's amount curve is the demo's; the scene gives it, the values leave it out).
    struct Shaping {
        std::string modifier;
        std::map<std::string, float> values;
    };
    std::vector<Shaping> shaping;
};

bool ReadScene(const std::string& path, SceneSettings& settings, std::string& error);
// The stand-in Sphere's own mesh, with the smoothing-group normals the plug-in reads from a host mesh,
// as a host-free triangle mesh.
std::shared_ptr<K::DistributionTriangleMesh> MakeSphereMesh(const SceneSettings& settings);
// Guides from Surface and Hair from Guides as new modifiers run them, at the output's density.
bool GrowDirectly(const SceneSettings& settings, K::Hair& guides, K::HairBase& hair, std::string& error);

}  // namespace Tavrin::Examples
