#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "hair/curvediagramdata.h"
#include "platform/max/core/animate.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/maps/proceduralmaps.h"
#include "platform/max/meshes/primitives.h"
#include "platform/max/pipeline/modifier.h"
#include "platform/max/pipeline/triobject.h"
#include "platform/max/testing/testobject.h"
#include "plugins/autodesk/max/parameters/maxextendedparametercontainer.h"
#include "plugins/autodesk/max/parameters/maxparametercontainer.h"
#include "standalone/host/paramstructmapper.h"
#include "standalone/host/serializableoperator.h"

using namespace testing_host;
namespace MapperHost = Tavrin::Plugins::Kavrilon::Standalone::Host;
namespace MapperOps = Tavrin::Plugins::Kavrilon::Standalone::Operators;
namespace MapperMax = Tavrin::Plugins::Autodesk::Max;

namespace paramstructmapper_test {

struct ProbeParams {
    int32_t count = 0;
};
void SerializeParams(ProbeParams&, MapperOps::ParamSerializer&) {}

// A modifier-like operator over the test object's block.
class ProbeOperator : public MapperHost::ITypedParamStructMapableSerializableOperator<ProbeParams>,
                      public MapperMax::MaxParameterContainer {
public:
    explicit ProbeOperator(IParamBlock2* block) : block_(block) {}
    const std::map<std::string, int32_t>& GetParameterNameMap() const override
    {
        static const std::map<std::string, int32_t> none;
        return none;
    }
    IParamBlock2* GetParamBlock() const override { return block_; }
    void MapParamStruct(MapperHost::ParamStructMapper& mapper, ProbeParams& params) override
    {
        mapper.MapInt(params.count, Param_Int);
    }

private:
    IParamBlock2* block_;
};

// A sphere that counts its conversions.
class CountingSphere : public SphereObject {
public:
    Object* ConvertToType(TimeValue t, Class_ID type) override
    {
        ++conversions;
        return SphereObject::ConvertToType(t, type);
    }
    int conversions = 0;
};

// Not a parameter container.
class BareOperator : public MapperHost::ITypedParamStructMapableSerializableOperator<ProbeParams> {
public:
    void MapParamStruct(MapperHost::ParamStructMapper&, ProbeParams&) override {}
};

struct ObjectDeleter {
    void operator()(TestObject* object) const { object->DeleteThis(); }
};

std::string ThrownText(const std::function<void()>& call)
{
    try {
        call();
    } catch (const std::logic_error& error) {
        return error.what();
    }
    return "(nothing thrown)";
}

class ParamStructMapperTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        core = GetCOREInterface();
        core->ResetScene();
        core->SetTime(0, FALSE);
    }
    void TearDown() override
    {
        core->SetTime(0, FALSE);
        core->ResetScene();
    }

    MapperHost::ParamStructMapper MakeMapper(float lengthScale = 1.0f, Object* source = nullptr)
    {
        extended.Set(&probe);
        return MapperHost::ParamStructMapper(probe, &extended, lengthScale, &creator, source, &context);
    }

    Interface* core = nullptr;
    std::unique_ptr<TestObject, ObjectDeleter> object{new TestObject()};
    IParamBlock2* pb = object->pblock;
    ProbeOperator probe{object->pblock};
    MapperMax::Kavrilon::MaxExtendedParameterContainer extended;
    MapperMax::Kavrilon::MaxTriObjectCreator creator;
    ModContext context;
};

}  // namespace paramstructmapper_test

using paramstructmapper_test::ParamStructMapperTest;
using paramstructmapper_test::ThrownText;

TEST_F(ParamStructMapperTest, ScalarsAreNarrowedAndLengthsScaled)
{
    struct Case {
        const char* name;
        std::function<void()> set;
        std::function<void(MapperHost::ParamStructMapper&)> check;
    };
    const std::vector<Case> cases = {
        {"bool 1", [&] { pb->SetValue(Param_Bool, 0, 1); },
         [](MapperHost::ParamStructMapper& m) {
             bool out = false;
             m.MapBool(out, Param_Bool);
             EXPECT_TRUE(out);
         }},
        {"bool 2 is not true", [&] { pb->SetValue(Param_Bool, 0, 2); },
         [](MapperHost::ParamStructMapper& m) {
             bool out = true;
             EXPECT_FALSE(m.GetBool(Param_Bool, out));
             EXPECT_FALSE(out);
         }},
        {"int", [&] { pb->SetValue(Param_Int, 0, 42); },
         [](MapperHost::ParamStructMapper& m) {
             int32_t out = 0;
             m.MapInt(out, Param_Int);
             EXPECT_EQ(out, 42);
             int32_t asEnum = 0;
             m.MapEnum(asEnum, Param_Int);
             EXPECT_EQ(asEnum, 42);
         }},
        {"int16 keeps the low bits", [&] { pb->SetValue(Param_Time, 0, 0x12345); },
         [](MapperHost::ParamStructMapper& m) {
             uint16_t out = 0;
             m.MapInt16(out, Param_Time);
             EXPECT_EQ(out, 0x2345);
         }},
        {"int16 of -1", [&] { pb->SetValue(Param_Time, 0, -1); },
         [](MapperHost::ParamStructMapper& m) {
             uint16_t out = 0;
             m.MapInt16(out, Param_Time);
             EXPECT_EQ(out, 0xFFFF);
             uint32_t wide = 0;
             m.MapInt(wide, Param_Time);
             EXPECT_EQ(wide, 0xFFFFFFFFu);
         }},
        {"float unscaled, length scaled", [&] { pb->SetValue(Param_World, 0, 10.0f); },
         [](MapperHost::ParamStructMapper& m) {
             float plain = 0.0f;
             m.MapFloat(plain, Param_World);
             EXPECT_EQ(plain, 10.0f);
             float length = 0.0f;
             m.MapLength(length, Param_World);
             EXPECT_EQ(length, 10.0f * 2.54f);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.set();
        MapperHost::ParamStructMapper mapper = MakeMapper(2.54f);
        c.check(mapper);
    }
}

TEST_F(ParamStructMapperTest, StringsKeepAsciiAndMarkEveryOtherUnit)
{
    struct Case {
        const char* stored;  // UTF-8, as the host stores text
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"wavy", "wavy"},
        {"", ""},
        {"M\xC3\xBCller", "M?ller"},           // one unit above 127
        {"\xE6\x97\xA5\xE6\x9C\xAC", "??"},    // two units of three bytes each
        {"a\xF0\x9F\x98\x80" "b", "a??b"},       // a surrogate pair is two units
        {"1,3+,^2", "1,3+,^2"},
        {"\x7F~", "\x7F~"},
    };
    // The older group is an int without a range, as the modifiers' is. No older group here: the
    // pattern is the text alone.
    pb->SetValue(Param_Time, 0, 0);
    for (const Case& c : cases) {
        pb->SetValue(Param_String, 0, c.stored);
        MapperHost::ParamStructMapper mapper = MakeMapper();
        EXPECT_EQ(mapper.GetString(Param_String), c.expected) << c.stored;
        std::string mapped = "old";
        mapper.MapString(mapped, Param_String);
        EXPECT_EQ(mapped, c.expected);
        std::string pattern = "old";
        mapper.MapStrandGroupPattern(pattern, Param_String, Param_Time);
        EXPECT_EQ(pattern, c.expected) << "the pattern is the text itself";
    }

    // An empty pattern takes a non-zero older group's digits, as the modifiers do; a pattern wins.
    struct GroupCase {
        const char* pattern;
        int32_t group;
        const char* expected;
    };
    for (const GroupCase& c : std::vector<GroupCase>{{"", 3, "3"}, {"", 0, ""}, {"", -2, "-2"}, {"1,2", 3, "1,2"}}) {
        pb->SetValue(Param_String, 0, c.pattern);
        pb->SetValue(Param_Time, 0, c.group);
        MapperHost::ParamStructMapper mapper = MakeMapper();
        std::string pattern = "old";
        mapper.MapStrandGroupPattern(pattern, Param_String, Param_Time);
        EXPECT_EQ(pattern, c.expected) << c.pattern << " " << c.group;
        mapper.MapStrandGroupPattern(pattern, Param_String, -1);
        EXPECT_EQ(pattern, c.pattern) << "no older group parameter";
    }
}

TEST_F(ParamStructMapperTest, PackedChannelsDecodeByTheirFirstNonZeroByte)
{
    using Channel = MapperOps::NullableParam<MapperOps::ChannelParam>;
    using Index = MapperOps::NullableParam<uint16_t>;
    struct Case {
        int32_t packed;
        Channel channel;
        Index meshColor;
        Index strand;
    };
    const std::vector<Case> cases = {
        {0, {}, {}, {}},
        {0x000001, MapperOps::ChannelParam{0, 0}, {}, uint16_t(0)},
        {0x000300, MapperOps::ChannelParam{1, 2}, {}, {}},
        {0x020000, MapperOps::ChannelParam{2, 1}, uint16_t(1), {}},
        {0x0001FF, MapperOps::ChannelParam{0, 254}, {}, uint16_t(254)},  // byte 0 decides
        {0x050200, MapperOps::ChannelParam{1, 1}, {}, {}},
        {0x01000000, {}, {}, {}},  // nothing in the three low bytes
    };
    for (const Case& c : cases) {
        pb->SetValue(Param_Time, 0, c.packed);
        MapperHost::ParamStructMapper mapper = MakeMapper();
        Channel channel = MapperOps::ChannelParam{9, 9};
        Index meshColor = uint16_t(9);
        Index strand = uint16_t(9);
        mapper.MapChannel(channel, Param_Time);
        mapper.MapMeshColorChannel(meshColor, Param_Time);
        mapper.MapStrandChannel(strand, Param_Time);
        EXPECT_EQ(channel, c.channel) << std::hex << c.packed;
        EXPECT_EQ(meshColor, c.meshColor) << std::hex << c.packed;
        EXPECT_EQ(strand, c.strand) << std::hex << c.packed;
    }
}

TEST_F(ParamStructMapperTest, ContainerReadsFollowTheHostTimeAndTabReadsTheTimeOfSet)
{
    AnimateOn();
    pb->SetValue(Param_Float, 0, 1.0f);
    pb->SetValue(Param_Point3, 0, Point3(1, 2, 5));
    pb->SetValue(Param_Float, 100, 3.0f);
    pb->SetValue(Param_Point3, 100, Point3(3, 3, 3));
    AnimateOff();
    const std::vector<int> ids = {3, 1, 4};
    pb->SetCount(Param_IntTab, 3);
    for (int i = 0; i < 3; ++i)
        pb->SetValue(Param_IntTab, 0, ids[i], i);

    MapperHost::ParamStructMapper mapper = MakeMapper();  // Set at time 0
    core->SetTime(100, FALSE);
    float now = 0.0f;
    mapper.MapFloat(now, Param_Float);
    EXPECT_EQ(now, 3.0f) << "the container reads at the host's current time";
    float atSet = 0.0f;
    mapper.MapTabFloat(atSet, {Param_Float, 0});
    EXPECT_EQ(atSet, 1.0f) << "the extended container keeps the time of its Set";
    MapperOps::Vector3 point{};
    mapper.MapTabVector3(point, {Param_Point3, 0});
    EXPECT_EQ(point, MapperOps::Vector3(1, 2, 5));
    MapperOps::Vector2 flat{};
    mapper.MapTabVector2(flat, {Param_Point3, 0});
    EXPECT_EQ(flat, MapperOps::Vector2(1, 2));
    std::vector<int32_t> tab = {99};
    mapper.MapIntArray(tab, Param_IntTab);
    EXPECT_EQ(tab, (std::vector<int32_t>{3, 1, 4}));

    // A new Set takes the new time.
    MapperHost::ParamStructMapper later = MakeMapper();
    later.MapTabFloat(atSet, {Param_Float, 0});
    EXPECT_EQ(atSet, 3.0f);
    EXPECT_EQ(extended.GetTime(), 100);
}

TEST_F(ParamStructMapperTest, MatricesAndTabEntries)
{
    Matrix3 frame;
    frame.SetRow(0, Point3(0, 1, 0));
    frame.SetRow(1, Point3(-1, 0, 0));
    frame.SetRow(2, Point3(0, 0, 2));
    frame.SetRow(3, Point3(5, 6, 7));
    pb->SetValue(Param_Matrix3, 0, frame);
    pb->SetCount(Param_Matrix3Tab, 2);
    pb->SetValue(Param_Matrix3Tab, 0, frame, 1);
    pb->SetCount(Param_BoolTab, 3);
    pb->SetValue(Param_BoolTab, 0, 1, 0);
    pb->SetValue(Param_BoolTab, 0, 2, 1);
    MapperHost::ParamStructMapper mapper = MakeMapper();

    MapperOps::Matrix3x4 matrix{};
    mapper.MapMatrix(matrix, Param_Matrix3);
    // Host rows become columns.
    EXPECT_EQ(matrix.Column(0), MapperOps::Vector3(0, 1, 0));
    EXPECT_EQ(matrix.Column(1), MapperOps::Vector3(-1, 0, 0));
    EXPECT_EQ(matrix.Column(2), MapperOps::Vector3(0, 0, 2));
    EXPECT_EQ(matrix.Column(3), MapperOps::Vector3(5, 6, 7));
    MapperOps::Matrix3x4 entry{};
    mapper.MapTabMatrix(entry, {Param_Matrix3Tab, 1});
    EXPECT_EQ(entry, matrix);
    bool flags[3] = {false, true, true};
    for (int i = 0; i < 3; ++i)
        mapper.MapTabBool(flags[i], {Param_BoolTab, i});
    EXPECT_TRUE(flags[0]);
    EXPECT_FALSE(flags[1]) << "only 1 is true";
    EXPECT_FALSE(flags[2]);
}

TEST_F(ParamStructMapperTest, TextureMapsFillTheirFieldsOnlyWithAMap)
{
    struct Case {
        const char* name;
        bool withMap;
        int mapChannel;
        int invertedValue;
        int uvValue;
        bool ownChannel;  // MapTextureMapWithMapChannel
        int32_t invertedId;
        int32_t uvChannelId;
        MapperOps::TextureMapParam expected;  // textureMap compared as set or not
    };
    const std::vector<Case> cases = {
        {"no map leaves the rest", false, 1, 1, 5, false, Param_Bool, Param_Time, {nullptr, true, 77}},
        {"no map, own channel", false, 1, 1, 5, true, Param_Bool, -1, {nullptr, true, 77}},
        {"map, inverted, uv param", true, 1, 1, 0x10005, false, Param_Bool, Param_Time, {nullptr, true, 5}},
        {"map, not inverted, no uv param", true, 1, 0, 5, false, Param_Bool, -1, {nullptr, false, 0}},
        {"own channel", true, 3, 1, 5, true, Param_Bool, -1, {nullptr, true, 3}},
        {"own channel, no inverted param", true, 0x10004, 1, 5, true, -1, -1, {nullptr, false, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        core->ResetScene();
        auto* map = new CheckerTexmap();
        map->SetMapChannel(c.mapChannel);
        pb->SetValue(Param_Texmap, 0, c.withMap ? static_cast<ReferenceTarget*>(map) : nullptr);
        pb->SetValue(Param_Bool, 0, c.invertedValue);
        pb->SetValue(Param_Time, 0, c.uvValue);
        MapperHost::ParamStructMapper mapper = MakeMapper();
        MapperOps::TextureMapParam out{nullptr, true, 77};
        if (c.ownChannel)
            mapper.MapTextureMapWithMapChannel(out, Param_Texmap, c.invertedId);
        else
            mapper.MapTextureMap(out, Param_Texmap, c.invertedId, c.uvChannelId);
        EXPECT_EQ(out.textureMap, c.withMap ? map : nullptr);
        EXPECT_EQ(out.inverted, c.expected.inverted);
        EXPECT_EQ(out.uvChannel, c.expected.uvChannel);
        if (!c.withMap)
            map->DeleteThis();
    }
}

TEST_F(ParamStructMapperTest, MapOrChannelTakesEachHalfOnItsOwn)
{
    auto* map = new CheckerTexmap();
    pb->SetValue(Param_Texmap, 0, map);
    pb->SetValue(Param_Time, 0, 0x000300);
    MapperHost::ParamStructMapper mapper = MakeMapper();
    MapperOps::TexmapAndChannelParam out;
    mapper.MapMapOrChannel(out, Param_Texmap, Param_Time);
    EXPECT_EQ(out.textureMapOrNull, map);
    EXPECT_EQ(out.channelOrNull, (MapperOps::NullableParam<MapperOps::ChannelParam>(MapperOps::ChannelParam{1, 2})));
    map->SetMapChannel(6);
    int32_t channel = -5;
    EXPECT_EQ(extended.GetTexmap(Param_Texmap, nullptr), map) << "no channel asked";
    EXPECT_EQ(extended.GetTexmap(Param_Texmap, &channel), map);
    EXPECT_EQ(channel, 6);

    pb->SetValue(Param_Texmap, 0, static_cast<ReferenceTarget*>(nullptr));
    pb->SetValue(Param_Time, 0, 0);
    mapper.MapMapOrChannel(out, Param_Texmap, Param_Time);
    EXPECT_EQ(out.textureMapOrNull, nullptr);
    EXPECT_TRUE(out.channelOrNull.IsNull());

}

TEST_F(ParamStructMapperTest, MeshesComeFromNodesOncePerObject)
{
    TriObject* tri = CreateNewTriObject();
    tri->GetMesh().setNumVerts(3);
    INode* triNode = core->CreateObjectNode(tri, "Tri");
    auto* sphere = new paramstructmapper_test::CountingSphere();
    INode* sphereNode = core->CreateObjectNode(sphere, "Sphere");

    MapperHost::ParamStructMapper mapper = MakeMapper();
    MapperOps::NullableParam<const Mesh*> single = static_cast<const Mesh*>(&tri->GetMesh());
    mapper.MapNullableMesh(single, Param_Node);
    EXPECT_TRUE(single.IsNull()) << "no node, no mesh";

    pb->SetValue(Param_Node, 0, triNode);
    mapper.MapNullableMesh(single, Param_Node);
    ASSERT_FALSE(single.IsNull());
    EXPECT_EQ(single.Get(), &tri->GetMesh()) << "a triangle object is its own mesh";

    pb->SetCount(Param_NodeTab, 4);
    pb->SetValue(Param_NodeTab, 0, sphereNode, 0);
    pb->SetValue(Param_NodeTab, 0, triNode, 2);
    pb->SetValue(Param_NodeTab, 0, sphereNode, 3);
    std::vector<const Mesh*> meshes = {nullptr};
    mapper.MapMeshArray(meshes, Param_NodeTab);
    ASSERT_EQ(meshes.size(), 3u) << "the empty entry gives no mesh";
    EXPECT_NE(meshes[0], nullptr);
    EXPECT_GT(meshes[0]->getNumFaces(), 0);
    EXPECT_EQ(meshes[1], &tri->GetMesh());
    EXPECT_EQ(meshes[2], meshes[0]);
    EXPECT_EQ(sphere->conversions, 1) << "the sphere is converted once";

    EXPECT_EQ(ThrownText([&] {
                  const Mesh* out = nullptr;
                  mapper.MapSourceObject(out);
              }),
              "sourceMeshBaseObjectRawPtr_ != nullptr");
    MapperHost::ParamStructMapper first = MakeMapper(1.0f, sphere);
    const Mesh* source = nullptr;
    first.MapSourceObject(source);
    EXPECT_EQ(source, meshes[0]);
    EXPECT_EQ(sphere->conversions, 1);
}

TEST_F(ParamStructMapperTest, CreatorKeepsObjectsItDidNotMake)
{
    TriObject* tri = CreateNewTriObject();
    INode* node = core->CreateObjectNode(tri, "Tri");
    {
        MapperMax::Kavrilon::MaxTriObjectCreator local;
        EXPECT_EQ(local.CreateMesh(tri), &tri->GetMesh());
        EXPECT_EQ(local.CreateMesh(tri), &tri->GetMesh());
        EXPECT_EQ(local.CreateMesh(nullptr), nullptr);
    }
    // The triangle object outlived the creator.
    EXPECT_EQ(node->EvalWorldState(0).obj, tri);
    tri->GetMesh().setNumVerts(4);
    EXPECT_EQ(tri->GetMesh().getNumVerts(), 4);
}

TEST_F(ParamStructMapperTest, ParallelTabsMapElementByElement)
{
    // (ids, weights, weights): one entry of the int tab and two consecutive float entries per element.
    const std::vector<int16_t> list = {Param_IntTab, Param_FloatTab, Param_FloatTab};
    struct Element {
        int32_t id = 0;
        float first = 0.0f;
        float second = 0.0f;
    };
    auto fill = [&](int ints, int floats) {
        pb->SetCount(Param_IntTab, ints);
        pb->SetCount(Param_FloatTab, floats);
        for (int i = 0; i < ints; ++i)
            pb->SetValue(Param_IntTab, 0, 10 + i, i);
        for (int i = 0; i < floats; ++i)
            pb->SetValue(Param_FloatTab, 0, 0.5f * float(i), i);
    };
    auto mapAll = [](MapperHost::ParamStructMapper::ElementMapper& m, Element& e) {
        m.MapInt(e.id);
        m.MapFloat(e.first);
        m.MapLength(e.second);
    };
    struct Case {
        const char* name;
        int ints;
        int floats;
        std::vector<int16_t> ids;
        std::function<void(MapperHost::ParamStructMapper::ElementMapper&, Element&)> map;
        const char* failure;  // null when the mapping succeeds
    };
    auto mapTwo = [](MapperHost::ParamStructMapper::ElementMapper& m, Element& e) {
        m.MapInt(e.id);
        m.MapFloat(e.first);
    };
    auto mapPairFirst = [](MapperHost::ParamStructMapper::ElementMapper& m, Element& e) {
        m.MapFloat(e.first);
        m.MapLength(e.second);
        m.MapInt(e.id);
    };
    auto mapFour = [&](MapperHost::ParamStructMapper::ElementMapper& m, Element& e) {
        mapAll(m, e);
        m.MapFloat(e.first);
    };
    const std::vector<Case> cases = {
        {"equal shares", 3, 6, list, mapAll, nullptr},
        {"the repeated id first", 3, 6, {Param_FloatTab, Param_FloatTab, Param_IntTab}, mapPairFirst, nullptr},
        {"empty tabs", 0, 0, list, mapAll, nullptr},
        {"odd float count", 3, 5, list, mapAll, "paramLength % pair.second == 0"},
        {"too many floats", 3, 8, list, mapAll, "paramLength / pair.second == valueArrayLength"},
        {"too few floats", 3, 4, list, mapAll, "paramLength / pair.second == valueArrayLength"},
        {"no ids", 3, 6, {}, mapAll, "!paramIDs.empty()"},
        {"element maps too few fields", 3, 6, list, mapTwo, "elementMapper.paramIdx_ == int( paramIDs.size() )"},
        {"element maps too many fields", 3, 6, list, mapFour, "paramIdx_ < int( paramIDs_.size() )"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fill(c.ints, c.floats);
        MapperHost::ParamStructMapper mapper = MakeMapper(2.0f);
        std::vector<Element> out(7);
        if (c.failure != nullptr) {
            EXPECT_EQ(ThrownText([&] { mapper.MapArray(out, c.ids, c.map); }), c.failure);
            continue;
        }
        mapper.MapArray(out, c.ids, c.map);
        ASSERT_EQ(static_cast<int>(out.size()), c.ints);
        for (int j = 0; j < c.ints; ++j) {
            EXPECT_EQ(out[j].id, 10 + j);
            EXPECT_EQ(out[j].first, 0.5f * float(2 * j)) << "element j reads entries 2j";
            EXPECT_EQ(out[j].second, 2.0f * 0.5f * float(2 * j + 1)) << "and 2j + 1, length-scaled";
        }
    }
}

TEST_F(ParamStructMapperTest, CurvesBecomeTheirSavedKnots)
{
    Tavrin::Plugins::Kavrilon::CurveDiagramData curve;
    MapperHost::ParamStructMapper mapper = MakeMapper();
    MapperOps::CurveParam out;
    out.controlPoints.push_back({9, 9});
    mapper.MapCurve(out, curve);
    // The phantom knots at both ends are not saved.
    EXPECT_EQ(out.controlPoints,
              (std::vector<MapperOps::CurvePointParam>{{0.0f, 1.0f}, {0.6f, 0.4f}, {1.0f, 0.0f}}));
}

TEST_F(ParamStructMapperTest, RefusesAMissingContextAndAnOperatorWithoutABlock)
{
    extended.Set(&probe);
    EXPECT_EQ(ThrownText([&] { MapperHost::ParamStructMapper(probe, &extended, 1.0f, &creator, nullptr, nullptr); }),
              "context != nullptr");
    paramstructmapper_test::BareOperator bare;
    EXPECT_EQ(ThrownText([&] { extended.Set(&bare); }), "maxParameterContainer != nullptr");

    pb->SetValue(Param_Int, 0, 17);
    MapperHost::ParamStructMapper mapper = MakeMapper();
    paramstructmapper_test::ProbeParams params;
    probe.MapParamStruct(mapper, params);
    EXPECT_EQ(params.count, 17);
    EXPECT_EQ(probe.GetParamsType(), typeid(paramstructmapper_test::ProbeParams));
}
