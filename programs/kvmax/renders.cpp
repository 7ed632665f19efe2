#include "programs/kvmax/renders.h"

#include <jsoncpp/json/json.h>

#include <cmath>

#include "platform/max/core/interface.h"
#include "platform/max/maps/bitmap.h"
#include "platform/max/render/atmospheric.h"
#include "platform/max/render/renderer.h"
#include "programs/kvmax/scenechecks.h"
#include "programs/kvmax/scenekeys.h"
#include "programs/kvmax/withprogress.h"

namespace kvmax {

namespace {

constexpr int kLargestRenderSide = 8192;
constexpr float kRenderRadiansPerDegree = 3.14159265f / 180.0f;

bool ReadRenderPoint(const Json::Value& v, Point3& p)
{
    if (!v.isArray() || v.size() != 3)
        return false;
    for (Json::ArrayIndex i = 0; i < 3; ++i)
        if (!v[i].isNumeric() || !std::isfinite(v[i].asDouble()))
            return false;
    p = Point3(v[0].asFloat(), v[1].asFloat(), v[2].asFloat());
    return true;
}

// Looking from the position at the target with the world's z up, as the viewport pictures do.
Matrix3 CameraMatrix(const PictureCamera& camera)
{
    const Point3 back = Normalize(camera.position - camera.target);
    Point3 up(0.0f, 0.0f, 1.0f);
    if (Length(up ^ back) < 1e-4f)
        up = Point3(0.0f, 1.0f, 0.0f);
    const Point3 right = Normalize(up ^ back);
    return Matrix3(right, back ^ right, back, camera.position);
}

}  // namespace

RenderRequest ReadRenderRequest(const Json::Value& render)
{
    const std::string at = "outputs.render";
    if (!render.isObject())
        throw SceneError{at, "expected an object with \"file\", \"camera\" and \"size\""};
    CheckKeys(render, kRenderKeys, at);
    RenderRequest request;
    if (!render["file"].isString() || render["file"].asString().empty())
        throw SceneError{at + ".file", "expected a file name"};
    request.file = render["file"].asString();
    if (render.isMember("size")) {
        const Json::Value& size = render["size"];
        const auto side = [](const Json::Value& v) {
            return v.isNumeric() && v.asDouble() >= 1.0 && v.asDouble() <= kLargestRenderSide && std::floor(v.asDouble()) == v.asDouble();
        };
        if (!size.isArray() || size.size() != 2 || !side(size[0]) || !side(size[1]))
            throw SceneError{at + ".size", "expected [width, height] in pixels, whole numbers between 1 and " +
                                               std::to_string(kLargestRenderSide)};
        request.width = size[0].asInt();
        request.height = size[1].asInt();
    }
    const Json::Value& camera = render["camera"];
    if (!camera.isObject() || !camera.isMember("position") || !camera.isMember("target"))
        throw SceneError{at + ".camera", "expected an object with \"position\" and \"target\" (and \"fov\")"};
    CheckKeys(camera, kCameraKeys, at + ".camera");
    if (!ReadRenderPoint(camera["position"], request.camera.position))
        throw SceneError{at + ".camera.position", "expected three numbers"};
    if (!ReadRenderPoint(camera["target"], request.camera.target))
        throw SceneError{at + ".camera.target", "expected three numbers"};
    if (!(Length(request.camera.target - request.camera.position) > 0.0f))
        throw SceneError{at + ".camera.target", "expected a point away from the camera's position"};
    if (camera.isMember("fov")) {
        const Json::Value& fov = camera["fov"];
        if (!fov.isNumeric() || !(fov.asDouble() >= 1.0 && fov.asDouble() <= 179.0))
            throw SceneError{at + ".camera.fov", "expected an opening in degrees between 1 and 179"};
        request.camera.fov = fov.asFloat();
    }
    return request;
}

bool WriteRenders(const RenderRequest& request, const EffectList& effects, const AtmosphereList& atmospheres,
                  const std::vector<TimeValue>& times, const std::vector<std::string>& files,
                  const std::vector<std::string>& titles, std::string& error)
{
    RenderCamera camera;
    camera.cameraTM = CameraMatrix(request.camera);
    camera.fov = request.camera.fov * kRenderRadiansPerDegree;
    camera.width = request.width;
    camera.height = request.height;
    Interface* core = GetCOREInterface();
    for (size_t i = 0; i < times.size() && i < files.size(); ++i) {
        const std::string title = i < titles.size() ? titles[i] : "rendering";
        bool made = false;
        WithProgress(title.c_str(), [&] {
            Bitmap bitmap(request.width, request.height);
            std::string reason;
            const auto stage = [&](int percent, const std::string& what) {
                core->ProgressUpdate(percent, TRUE, (title + ": " + what).c_str());
            };
            if (!RenderSceneFrame(*core, times[i], camera, &effects, &atmospheres, bitmap, reason, stage)) {
                error = "the render at " + std::to_string(times[i]) + " failed: " + reason;
                return;
            }
            core->ProgressUpdate(100, TRUE, (title + ": writing the picture").c_str());
            if (!WriteBitmapPng(bitmap, files[i], reason)) {
                error = "cannot write '" + files[i] + "': " + reason;
                return;
            }
            made = true;
        });
        if (!made)
            return false;
    }
    return true;
}

}  // namespace kvmax
