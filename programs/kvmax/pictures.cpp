#include "programs/kvmax/pictures.h"

#include <jsoncpp/json/json.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/max/values/box3.h"
#include "platform/max/viewport/pngfile.h"
#include "platform/max/viewport/rasterizer.h"
#include "platform/max/viewport/scenedraw.h"
#include "platform/max/viewport/viewexp.h"
#include "programs/kvmax/scenechecks.h"
#include "programs/kvmax/scenekeys.h"

namespace kvmax {

namespace {

constexpr int kLargestSide = 8192;
constexpr double kSmallestFov = 1.0;
constexpr double kLargestFov = 179.0;
constexpr float kRadiansPerDegree = 3.14159265f / 180.0f;

bool ReadPoint(const Json::Value& v, Point3& p)
{
    if (!v.isArray() || v.size() != 3)
        return false;
    for (Json::ArrayIndex i = 0; i < 3; ++i)
        if (!v[i].isNumeric() || !std::isfinite(v[i].asDouble()))
            return false;
    p = Point3(v[0].asFloat(), v[1].asFloat(), v[2].asFloat());
    return true;
}

void ReadSize(const Json::Value& size, PictureRequest& request)
{
    auto side = [](const Json::Value& v) {
        return v.isNumeric() && v.asDouble() >= 1.0 && v.asDouble() <= kLargestSide && std::floor(v.asDouble()) == v.asDouble();
    };
    if (!size.isArray() || size.size() != 2 || !side(size[0]) || !side(size[1]))
        throw SceneError{"outputs.png.size", "expected [width, height] in pixels, whole numbers between 1 and " + std::to_string(kLargestSide)};
    request.width = size[0].asInt();
    request.height = size[1].asInt();
}

void ReadCamera(const Json::Value& camera, PictureRequest& request)
{
    const std::string at = "outputs.png.camera";
    if (!camera.isObject() || !camera.isMember("position") || !camera.isMember("target"))
        throw SceneError{at, "expected an object with \"position\" and \"target\" (and \"fov\")"};
    CheckKeys(camera, kCameraKeys, at);
    PictureCamera made;
    if (!ReadPoint(camera["position"], made.position))
        throw SceneError{at + ".position", "expected three numbers"};
    if (!ReadPoint(camera["target"], made.target))
        throw SceneError{at + ".target", "expected three numbers"};
    if (!(Length(made.target - made.position) > 0.0f))
        throw SceneError{at + ".target", "expected a point away from the camera's position"};
    if (camera.isMember("fov")) {
        const Json::Value& fov = camera["fov"];
        if (!fov.isNumeric() || !(fov.asDouble() >= kSmallestFov && fov.asDouble() <= kLargestFov))
            throw SceneError{at + ".fov", "expected an opening in degrees between 1 and 179"};
        made.fov = fov.asFloat();
    }
    request.camera = made;
}

void PrepareView(ViewExp& view, const PictureRequest& request)
{
    view.SetSize(request.width, request.height);
    GraphicsWindow* gw = view.getGW();
    gw->setColor(CLEAR_COLOR, 0.24f, 0.24f, 0.24f);
    gw->setRndLimits(GW_ILLUM | GW_Z_BUFFER);
}

}  // namespace

PictureRequest ReadPictureRequest(const Json::Value& png)
{
    PictureRequest request;
    if (png.isString()) {
        request.file = png.asString();
        return request;
    }
    if (!png.isObject())
        throw SceneError{"outputs.png", "expected a file name or an object with \"file\", \"size\" and \"camera\""};
    CheckKeys(png, kPngKeys, "outputs.png");
    if (!png["file"].isString() || png["file"].asString().empty())
        throw SceneError{"outputs.png.file", "expected a file name"};
    request.file = png["file"].asString();
    if (png.isMember("size"))
        ReadSize(png["size"], request);
    if (png.isMember("camera"))
        ReadCamera(png["camera"], request);
    return request;
}

bool WriteViewportPictures(const PictureRequest& request, const std::vector<TimeValue>& times,
                           const std::vector<std::string>& files, std::string& error)
{
    // From the front right and above, unless the scene gives a camera.
    const Point3 framing(1.0f, -1.4f, 0.9f);
    // One framing serves every time, and it is known before the pictures are drawn, since objects
    // drawn as meshes turn them to the camera as they draw. A first pass draws each time for the
    // bounds only: keeping every time's drawing could take more memory than the scene itself.
    Box3 everything;
    if (!request.camera)
        for (TimeValue t : times) {
            ViewExp view;
            PrepareView(view, request);
            DrawScene(view, t);
            everything += RecordingBounds(*view.getGW());
        }
    for (size_t i = 0; i < times.size() && i < files.size(); ++i) {
        ViewExp view;
        PrepareView(view, request);
        if (request.camera)
            AimCamera(view, request.camera->position, request.camera->target, request.camera->fov * kRadiansPerDegree, Box3());
        else
            FrameBox(view, everything, framing);
        DrawScene(view, times[i]);
        // The depth range of a given camera follows what it sees.
        if (request.camera)
            AimCamera(view, request.camera->position, request.camera->target, request.camera->fov * kRadiansPerDegree,
                      RecordingBounds(*view.getGW()));
        std::string reason;
        if (!RenderViewportToPng(view, files[i], ViewportStyle::FlatShaded, &reason)) {
            error = "cannot write '" + files[i] + "': " + reason;
            return false;
        }
    }
    return true;
}

std::string PictureDifference(const std::string& first, const std::string& again)
{
    RasterImage a, b;
    std::string error;
    if (!ReadPng(first, a, &error) || !ReadPng(again, b, &error))
        return error;
    if (a.width != b.width || a.height != b.height)
        return std::to_string(b.width) + " x " + std::to_string(b.height) + " pixels against " + std::to_string(a.width) + " x " +
               std::to_string(a.height);
    constexpr int kLevels = 8;
    size_t differing = 0, beyond = 0;
    int largest = 0;
    for (size_t k = 0; k < a.rgba.size(); k += 4) {
        int most = 0;
        for (size_t c = 0; c < 4; ++c)
            most = std::max(most, std::abs(int(a.rgba[k + c]) - int(b.rgba[k + c])));
        differing += most > 0 ? 1 : 0;
        beyond += most > kLevels ? 1 : 0;
        largest = std::max(largest, most);
    }
    if (beyond == 0)
        return {};
    return std::to_string(differing) + " pixels differ, " + std::to_string(beyond) + " by more than " + std::to_string(kLevels) +
           " levels (at most " + std::to_string(largest) + ")";
}

}  // namespace kvmax
