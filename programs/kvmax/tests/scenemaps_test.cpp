/*
 * Feeds small JSON values to ReadTexmapValue and checks the map it returns or the SceneError it
 * throws. The caller passes a path prefix, here "p", which begins the path of every error checked
 * here, and a folder against which bitmap names are resolved. A returned map belongs to the
 * caller. The fixture supplies the folder, in which the tests place a good or a broken picture
 * before reading.
 */
#include "programs/kvmax/scenemaps.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/max/maps/bitmaptex.h"
#include "platform/max/maps/proceduralmaps.h"
#include "platform/max/viewport/pngfile.h"
#include "programs/kvmax/scenechecks.h"
#include "programs/kvmax/tests/ownfolder.h"

namespace {

class SceneMaps : public InFreshFolder {
protected:
    SceneMaps() : InFreshFolder("kvmax_maps_") {}
    // Text that does not parse is recorded as a failure of the test, but the call still returns,
    // so the caller goes on with whatever value was filled in.
    static Json::Value Parse(const std::string& json)
    {
        Json::Value v;
        std::istringstream in(json);
        Json::CharReaderBuilder builder;
        std::string errors;
        EXPECT_TRUE(Json::parseFromStream(builder, in, &v, &errors)) << json;
        return v;
    }
};

// Lets unique_ptr own a map: maps are released through DeleteThis, not by a plain delete, also
// when an ASSERT leaves the test early.
struct MapDeleter {
    void operator()(Texmap* map) const { map->DeleteThis(); }
};

TEST_F(SceneMaps, ABitmapIsReadFromBesideTheSceneAndAProceduralMapTakesItsValues)
{
    // Width and height differ, so a reader that swapped them would be caught.
    ASSERT_TRUE(WritePng(RasterImage(3, 2, 0xFF336699u), (folder / "small.png").string()));
    std::unique_ptr<Texmap, MapDeleter> bitmap(kvmax::ReadTexmapValue(Parse(R"({"bitmap": "small.png"})"), "p", folder));
    auto* tex = dynamic_cast<BitmapTex*>(bitmap.get());
    ASSERT_NE(tex, nullptr);
    EXPECT_TRUE(tex->IsLoaded());
    EXPECT_EQ(tex->Width(), 3);
    EXPECT_EQ(tex->Height(), 2);
    EXPECT_EQ(std::string(tex->GetMapName()), (folder / "small.png").string());

    std::unique_ptr<Texmap, MapDeleter> map(kvmax::ReadTexmapValue(
        Parse(R"({"checker": {"color1": [1, 0, 0.5], "color2": [0, 1, 0], "tiling": 4}})"), "p", folder));
    auto* checker = dynamic_cast<CheckerTexmap*>(map.get());
    ASSERT_NE(checker, nullptr);
    // The scene gives three numbers per colour; the fourth component comes out as 1.
    EXPECT_EQ(checker->color1, AColor(1.0f, 0.0f, 0.5f, 1.0f));
    EXPECT_EQ(checker->color2, AColor(0.0f, 1.0f, 0.0f, 1.0f));
    // The one "tiling" number sets both directions.
    EXPECT_EQ(checker->uTiling, 4.0f);
    EXPECT_EQ(checker->vTiling, 4.0f);
    EXPECT_EQ(kvmax::ReadTexmapValue(Json::Value(), "p", folder), nullptr) << "null clears the map";
}

TEST_F(SceneMaps, ValuesThatAreNoMapNameWhere)
{
    std::ofstream(folder / "broken.png") << "not a picture";
    const std::string any = "expected a map: {\"bitmap\": \"file.png\"} or {\"checker\": {...}}";
    const std::string colour = "expected a colour of three numbers from 0 to 1";
    struct Case {
        const char* json;
        // An empty what means that only the path is compared, as for the unknown key colour1.
        std::string path, what;
    };
    // An error about the choice of map stays at "p", while one about a value goes down to its key.
    // The limits show in the numbers: 2 and -0.5 lie outside 0 to 1, and a tiling of 0 is refused
    // because the lower bound is exclusive.
    for (const Case& c : {
             Case{R"("a.png")", "p", any},
             Case{R"({"noise": {}})", "p", any},
             Case{R"({"bitmap": "a.png", "checker": {}})", "p", any},
             Case{R"({"bitmap": 3})", "p.bitmap", "expected the name of a PNG file"},
             Case{R"({"bitmap": ""})", "p.bitmap", "expected the name of a PNG file"},
             Case{R"({"checker": [1]})", "p.checker", "expected an object with \"color1\", \"color2\" and \"tiling\""},
             Case{R"({"checker": {"colour1": [1, 1, 1]}})", "p.checker.colour1", ""},
             Case{R"({"checker": {"color1": [1, 1]}})", "p.checker.color1", colour},
             Case{R"({"checker": {"color2": [1, 2, 0]}})", "p.checker.color2", colour},
             Case{R"({"checker": {"color2": [0, -0.5, 0]}})", "p.checker.color2", colour},
             Case{R"({"checker": {"tiling": 0}})", "p.checker.tiling", "expected a number above 0, up to 1000"},
             Case{R"({"checker": {"tiling": "2"}})", "p.checker.tiling", "expected a number above 0, up to 1000"},
         }) {
        try {
            Texmap* made = kvmax::ReadTexmapValue(Parse(c.json), "p", folder);
            if (made) {
                made->DeleteThis();
            }
            ADD_FAILURE() << c.json << " was taken";
        } catch (const kvmax::SceneError& e) {
            EXPECT_EQ(e.path, c.path) << c.json;
            if (!c.what.empty()) {
                EXPECT_EQ(e.what, c.what) << c.json;
            }
        }
    }
    // A file that is missing or not a PNG is the scene's error, with the name it gave.
    for (const char* name : {"missing.png", "broken.png"}) {
        try {
            Texmap* made = kvmax::ReadTexmapValue(Parse(std::string(R"({"bitmap": ")") + name + "\"}"), "p", folder);
            if (made) {
                made->DeleteThis();
            }
            ADD_FAILURE() << name << " was taken";
        } catch (const kvmax::SceneError& e) {
            EXPECT_EQ(e.path, "p.bitmap");
            // Finding the text at position 0 is a prefix test; the reason that follows the colon
            // is left open.
            EXPECT_EQ(e.what.rfind(std::string("cannot read '") + name + "': ", 0), 0u) << e.what;
        }
    }
}

}  // namespace
