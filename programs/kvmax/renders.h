#pragma once
// The "render" output of scene mode: the scene rendered through a camera per time, the render
// effects of the scene's "effects" applied and its "atmospherics" asked per ray, written as PNG
// files.
//   "render": {"file": "hair.png", "size": [320, 240],
//              "camera": {"position": [0, -100, 20], "target": [0, 0, 20], "fov": 45}}
// "camera" is needed; "size" is 640 by 480 unless given.

#include <string>
#include <vector>

#include "platform/max/values/interval.h"
#include "programs/kvmax/pictures.h"

class AtmosphereList;
class EffectList;

namespace Json {
class Value;
}

namespace kvmax {

struct RenderRequest {
    std::string file;
    int width = 640;
    int height = 480;
    PictureCamera camera;
};

// Reads "outputs.render"; a value that is not sound ends the run (SceneError).
RenderRequest ReadRenderRequest(const Json::Value& render);

// Renders each time and writes times[i] to files[i], each a step of the progress titled titles[i]
// that names the frame's stage as it starts; false with the reason at the first failure.
bool WriteRenders(const RenderRequest& request, const EffectList& effects, const AtmosphereList& atmospheres,
                  const std::vector<TimeValue>& times, const std::vector<std::string>& files,
                  const std::vector<std::string>& titles, std::string& error);

}  // namespace kvmax
