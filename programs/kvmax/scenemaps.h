#pragma once
// Texture-map parameter values of a scene file: a PNG bitmap beside the scene, or a checker.

#include <filesystem>
#include <string>

#include <jsoncpp/json/json.h>

class Texmap;

namespace kvmax {

// {"bitmap": "file.png"} or {"checker": {"color1": [r, g, b], "color2": [r, g, b], "tiling": n}};
// null is no map. A new map the caller hands on; a SceneError at path when the value is not one.
Texmap* ReadTexmapValue(const Json::Value& v, const std::string& path, const std::filesystem::path& folder);

}  // namespace kvmax
