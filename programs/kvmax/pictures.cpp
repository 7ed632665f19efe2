#include "programs/kvmax/pictures.h"

#include <jsoncpp/json/json.h>

#include <algorithm>
#include <cmath>
#include <ostream>

#include "platform/max/values/box3.h"
#include "platform/max/viewport/rasterizer.h"
#include "platform/max/viewport/scenedraw.h"
#include "platform/max/viewport/viewexp.h"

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

// Keys of an object outside the known ones, as a mistake.
bool OnlyKnownKeys(const Json::Value& object, const std::vector<std::string>& known, const std::string& path,
                   PictureMistake& mistake)
{
    for (const std::string& key : object.getMemberNames())
        if (std::find(known.begin(), known.end(), key) == known.end()) {
            std::string list;
            for (const std::string& name : known)
                list += (list.empty() ? "" : ", ") + name;
            mistake = {path + "." + key, "unknown key (known: " + list + ")"};
            return false;
        }
    return true;
}

bool ReadSize(const Json::Value& size, PictureRequest& request, PictureMistake& mistake)
{
    auto side = [](const Json::Value& v) {
        return v.isNumeric() && v.asDouble() >= 1.0 && v.asDouble() <= kLargestSide && std::floor(v.asDouble()) == v.asDouble();
    };
    if (!size.isArray() || size.size() != 2 || !side(size[0]) || !side(size[1])) {
        mistake = {"outputs.png.size", "expected [width, height] in pixels, whole numbers between 1 and " + std::to_string(kLargestSide)};
        return false;
    }
    request.width = size[0].asInt();
    request.height = size[1].asInt();
    return true;
}

bool ReadCamera(const Json::Value& camera, PictureRequest& request, PictureMistake& mistake)
{
    const std::string at = "outputs.png.camera";
    if (!camera.isObject() || !camera.isMember("position") || !camera.isMember("target")) {
        mistake = {at, "expected an object with \"position\" and \"target\" (and \"fov\")"};
        return false;
    }
    if (!OnlyKnownKeys(camera, {"position", "target", "fov"}, at, mistake))
        return false;
    PictureCamera made;
    if (!ReadPoint(camera["position"], made.position)) {
        mistake = {at + ".position", "expected three numbers"};
        return false;
    }
    if (!ReadPoint(camera["target"], made.target)) {
        mistake = {at + ".target", "expected three numbers"};
        return false;
    }
    if (!(Length(made.target - made.position) > 0.0f)) {
        mistake = {at + ".target", "expected a point away from the camera's position"};
        return false;
    }
    if (camera.isMember("fov")) {
        const Json::Value& fov = camera["fov"];
        if (!fov.isNumeric() || !(fov.asDouble() >= kSmallestFov && fov.asDouble() <= kLargestFov)) {
            mistake = {at + ".fov", "expected an opening in degrees between 1 and 179"};
            return false;
        }
        made.fov = fov.asFloat();
    }
    request.camera = made;
    return true;
}

void PrepareView(ViewExp& view, const PictureRequest& request)
{
    view.SetSize(request.width, request.height);
    GraphicsWindow* gw = view.getGW();
    gw->setColor(CLEAR_COLOR, 0.24f, 0.24f, 0.24f);
    gw->setRndLimits(GW_ILLUM | GW_Z_BUFFER);
}

}  // namespace

bool ReadPictureRequest(const Json::Value& png, PictureRequest& request, PictureMistake& mistake)
{
    request = PictureRequest();
    if (png.isString()) {
        request.file = png.asString();
        return true;
    }
    if (!png.isObject()) {
        mistake = {"outputs.png", "expected a file name or an object with \"file\", \"size\" and \"camera\""};
        return false;
    }
    if (!OnlyKnownKeys(png, {"file", "size", "camera"}, "outputs.png", mistake))
        return false;
    if (!png["file"].isString() || png["file"].asString().empty()) {
        mistake = {"outputs.png.file", "expected a file name"};
        return false;
    }
    request.file = png["file"].asString();
    if (png.isMember("size") && !ReadSize(png["size"], request, mistake))
        return false;
    return !png.isMember("camera") || ReadCamera(png["camera"], request, mistake);
}

bool WriteViewportPictures(const PictureRequest& request, const std::vector<TimeValue>& times,
                           const std::vector<std::string>& files, std::ostream& out, std::string& error)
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
        out << "kvmax: wrote " << files[i] << "\n";
    }
    return true;
}

}  // namespace kvmax
