#include "programs/kvmax/scenemaps.h"

#include <cmath>
#include <memory>

#include "platform/max/maps/bitmaptex.h"
#include "platform/max/maps/proceduralmaps.h"
#include "programs/kvmax/scenechecks.h"
#include "programs/kvmax/scenekeys.h"

namespace kvmax {

namespace {

AColor ReadColor(const Json::Value& v, const std::string& path)
{
    const auto unit = [](const Json::Value& c) { return c.isNumeric() && c.asDouble() >= 0.0 && c.asDouble() <= 1.0; };
    if (!v.isArray() || v.size() != 3 || !unit(v[0]) || !unit(v[1]) || !unit(v[2]))
        throw SceneError{path, "expected a colour of three numbers from 0 to 1"};
    return AColor(v[0].asFloat(), v[1].asFloat(), v[2].asFloat(), 1.0f);
}

}  // namespace

Texmap* ReadTexmapValue(const Json::Value& v, const std::string& path, const std::filesystem::path& folder)
{
    if (v.isNull())
        return nullptr;
    if (!v.isObject() || v.size() != 1 || !(v.isMember("bitmap") || v.isMember("checker")))
        throw SceneError{path, "expected a map: {\"bitmap\": \"file.png\"} or {\"checker\": {...}}"};
    if (v.isMember("bitmap")) {
        if (!v["bitmap"].isString() || v["bitmap"].asString().empty())
            throw SceneError{path + ".bitmap", "expected the name of a PNG file"};
        std::filesystem::path file = v["bitmap"].asString();
        if (file.is_relative())
            file = folder / file;
        auto map = std::make_unique<BitmapTex>();
        map->SetMapName(file.string().c_str());
        // Read now, so a missing or broken file is the scene's error and not a blank map.
        if (!map->LoadMapFiles(0))
            throw SceneError{path + ".bitmap", "cannot read '" + v["bitmap"].asString() + "': " + map->LoadError()};
        return map.release();
    }
    const Json::Value& checker = v["checker"];
    const std::string at = path + ".checker";
    if (!checker.isObject())
        throw SceneError{at, "expected an object with \"color1\", \"color2\" and \"tiling\""};
    CheckKeys(checker, kCheckerKeys, at);
    auto map = std::make_unique<CheckerTexmap>();
    if (checker.isMember("color1"))
        map->color1 = ReadColor(checker["color1"], at + ".color1");
    if (checker.isMember("color2"))
        map->color2 = ReadColor(checker["color2"], at + ".color2");
    if (checker.isMember("tiling")) {
        const Json::Value& tiling = checker["tiling"];
        if (!tiling.isNumeric() || !std::isfinite(tiling.asDouble()) || tiling.asDouble() <= 0.0 || tiling.asDouble() > 1000.0)
            throw SceneError{at + ".tiling", "expected a number above 0, up to 1000"};
        map->uTiling = map->vTiling = tiling.asFloat();
    }
    return map.release();
}

}  // namespace kvmax
