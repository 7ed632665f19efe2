#pragma once
// The "png" output of scene mode: a viewport picture of the scene per time, drawn as a shaded
// viewport draws it. "png" is a file name, or an object:
//   {"file": "ball.png", "size": [800, 600],
//    "camera": {"position": [100, -140, 90], "target": [0, 0, 0], "fov": 45}}
// "size" (pixels, 640 by 480 unless given) and "camera" (world points, the horizontal opening in
// degrees, 45 unless given) may be left out. Without a camera, one is framed around everything
// drawn at any of the times, so that what moves between times moves in the pictures.

#include <optional>
#include <string>
#include <vector>

#include "platform/max/values/interval.h"
#include "platform/max/values/point3.h"

namespace Json {
class Value;
}

namespace kvmax {

struct PictureCamera {
    Point3 position;
    Point3 target;
    float fov = 45.0f;  // degrees
};

struct PictureRequest {
    std::string file;
    int width = 640;
    int height = 480;
    std::optional<PictureCamera> camera;
};

// Reads the value of "outputs.png"; a value that is not sound ends the run (SceneError).
PictureRequest ReadPictureRequest(const Json::Value& png);

// Draws the scene at each time and writes the picture of times[i] to files[i]; false with the
// reason at the first that cannot be written.
bool WriteViewportPictures(const PictureRequest& request, const std::vector<TimeValue>& times,
                           const std::vector<std::string>& files, std::string& error);

// Empty when the picture file again shows what the picture file first shows, but for what the
// read-back's strands may differ by (a relative 1e-4 moves a strand's edge across a pixel by a few
// levels of its coverage: up to 8 levels a channel pass); else how many pixels differ and by how
// much, or why a file cannot be read.
std::string PictureDifference(const std::string& first, const std::string& again);

}  // namespace kvmax
