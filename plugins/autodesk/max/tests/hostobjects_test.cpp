// The hair and guides objects as the host uses them: made from the plug-in's descriptors (the .so
// loaded by the plug-in directory), put on nodes, evaluated, drawn, saved and loaded.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "nativetools/parallel.h"
#include "operators/generators/meshfromstrands.h"
#include "platform/max/classes/dlldir.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/core/notify.h"
#include "platform/max/core/pathconfig.h"
#include "platform/max/maxscript/executescript.h"
#include "platform/max/maxscript/listener.h"
#include "platform/max/meshes/mesh.h"
#include "platform/max/refs/remapdir.h"
#include "platform/max/scenefile/chunkreader.h"
#include "platform/max/scenefile/chunkwriter.h"
#include "platform/max/scenefile/scenefile.h"
#include "platform/max/shapes/shapeobject.h"
#include "platform/max/viewport/graphicswindow.h"
#include "platform/max/viewport/hitregion.h"
#include "platform/max/viewport/nodedisplay.h"
#include "platform/max/viewport/rasterizer.h"
#include "platform/max/viewport/recordingpick.h"
#include "platform/max/viewport/scenedraw.h"
#include "platform/max/viewport/viewexp.h"
#include "platform/max/meshes/primitives.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pipeline/triobject.h"
#include "plugins/autodesk/max/services/settings.h"
#include "plugins/autodesk/max/kavrilon/private/bakedguidesobject.h"
#include "plugins/autodesk/max/kavrilon/private/guidesobject.h"
#include "plugins/autodesk/max/kavrilon/private/hairfpinterface.h"
#include "plugins/autodesk/max/kavrilon/private/hairobject.h"
#include "plugins/autodesk/max/tests/corpusreplay.h"
#include "plugins/autodesk/max/tests/rollouttesting.h"
#include "plugins/autodesk/max/tests/strandobjectstesting.h"

namespace Kavrilon = Tavrin::Plugins::Autodesk::Max::Kavrilon;
using Kavrilon::Guides;
using Kavrilon::GuidesObject;
using Kavrilon::Hair;
using Kavrilon::HairObject;
using Tavrin::Geometry::Vector3;

namespace {

using namespace strandobjects_testing;

// Strand s stands at x = 10s and climbs half a unit in y per point, 100 units along -z; InFront(2,
// 39) is (20, 19.5, -100). Strand 0 starts on the view's axis, which is what lets the hit tests
// find it in the middle of the window.
Vector3 InFront(int strand, int point)
{
    return Vector3(static_cast<float>(strand * 10), static_cast<float>(point) * 0.5f, -100.0f);
}

// Guides whose update can be counted; made in this program, on the plug-in's classes.
class CountingGuides : public GuidesObject {
public:
    // Takes the place of the real update, so a count of calls is a count of the times the base
    // class found its guides out of date. It fills two strands of three points, so that Display
    // and Eval have something to work on, and leaves the validity interval untouched.
    void UpdateGuides(TimeValue t, Interval&, INode*) override
    {
        ++updates;
        lastTime = t;
        FillStraight(guides, 2, 3);
    }
    int updates = 0;
    // No test asks for time -1, so this value still standing means that no update has run.
    TimeValue lastTime = -1;
};

class CountingHair : public HairObject {
public:
    // Only counts. The container stays empty, which is enough for tests that look at when the
    // update is asked for and not at what it makes.
    void UpdateHair(TimeValue) override { ++updates; }
    int updates = 0;
};

TEST(HostStrandObjects, DescriptorsMakeObjectsThatAnswerTheLookupIds)
{
    PluginSession session("UsePolygonViewportHair=0\n");
    ASSERT_TRUE(session.loaded);
    HairObject* hair = session.NewHair();
    GuidesObject* guides = session.NewGuides();
    ASSERT_NE(hair, nullptr);
    ASSERT_NE(guides, nullptr);
    MSTR name;
    hair->GetClassName(name);
    EXPECT_EQ(name, "HairObject");
    guides->GetClassName(name);
    EXPECT_EQ(name, "GuidesObject");
    EXPECT_TRUE(hair->IsSubClassOf(Kavrilon::HairObjectClassId));
    // Guides answer the hair lookup ids below and yet are no subclass of the hair object, so code
    // must not take an answered hair id as proof that it may cast to HairObject.
    EXPECT_FALSE(guides->IsSubClassOf(Kavrilon::HairObjectClassId));
    EXPECT_TRUE(guides->IsSubClassOf(Kavrilon::GuidesObjectClassId));
    // From here the objects belong to nodes in the session's scene. The tests call DeleteThis only
    // on objects that they never put on a node.
    session.core->CreateObjectNode(hair, "Hair001");
    session.core->CreateObjectNode(guides, "Guides001");

    // Hair ids on both; the guides ids on guides only.
    for (Object* object : {static_cast<Object*>(hair), static_cast<Object*>(guides)}) {
        Hair* container = HairOf(object);
        ASSERT_NE(container, nullptr);
        // The lookup returns void*, and a caller casts it straight back to the interface type
        // without any adjustment of the address. The pointer must therefore be exactly that of the
        // IHair base inside the container, which is why the expected side casts to the base before
        // it casts to void*.
        EXPECT_EQ(object->GetInterface(static_cast<ULONG>(Kavrilon::HairInterfaceId)),
                  static_cast<void*>(static_cast<Tavrin::Kavrilon::IHair*>(container)));
        auto* records = static_cast<Tavrin::Plugins::Kavrilon::IHairRenderingPropertiesContainer*>(
            object->GetInterface(static_cast<ULONG>(Kavrilon::RenderingPropertiesContainerInterfaceId)));
        ASSERT_NE(records, nullptr);
        // No group records have been added, so the single one counted here is the object's default
        // record, which is always part of the count.
        EXPECT_EQ(records->GetRenderingPropertiesCount(), 1);
        EXPECT_NE(object->GetInterface(static_cast<ULONG>(Kavrilon::LegacyRenderingPropertiesContainerInterfaceId)), nullptr);

        // The older interface is a second base: its address is not the container's.
        auto* legacy = static_cast<Kavrilon::IHair3Max__deprecated*>(
            object->GetInterface(static_cast<ULONG>(Kavrilon::LegacyMaxHairInterfaceId)));
        // The cast on the right moves the address to the second base, while the cast from void* on
        // the left moves nothing. They agree only if GetInterface did that move itself before it
        // returned the pointer.
        ASSERT_EQ(legacy, static_cast<Kavrilon::IHair3Max__deprecated*>(container));
        // Filled through the container and read through the older interface, which shows that both
        // look at the same strands. Strand index 1 is the last of the two.
        FillStraight(*container, 2, 3);
        EXPECT_EQ(legacy->GetStrandCount(), 2);
        EXPECT_EQ(legacy->StrandPointCount(1), 3);
        // The expected value is itself a comparison, so the one line covers both turns of the
        // loop: false for the hair, true for the guides.
        EXPECT_EQ(legacy->GetMaxGuidesInterface() != nullptr, object == guides) << "guides answer their guides view";
    }
    EXPECT_EQ(hair->GetInterface(static_cast<ULONG>(Kavrilon::GuidesInterfaceId)), nullptr);
    auto* view = static_cast<Tavrin::Plugins::Kavrilon::IGuides2*>(guides->GetInterface(static_cast<ULONG>(Kavrilon::GuidesInterfaceId)));
    ASSERT_NE(view, nullptr);
    // The guides view must lead back to the same IHair that the hair id gives, so that a caller
    // can go from either interface to the other and stay on one container.
    EXPECT_EQ(view->GetHair(), static_cast<Tavrin::Kavrilon::IHair*>(HairOf(guides)));
    EXPECT_NE(guides->GetInterface(static_cast<ULONG>(Kavrilon::MaxGuidesInterfaceId)), nullptr);

    // The scripting mix-ins carry their class's published description.
    auto* mixin = reinterpret_cast<FPMixinInterface*>(hair->GetInterface(Kavrilon::HairObjectInterfaceId));
    ASSERT_NE(mixin, nullptr);
    ASSERT_NE(mixin->GetDesc(), nullptr);
    EXPECT_EQ(mixin->GetDesc()->internal_name, L"HairObject");
    mixin = reinterpret_cast<FPMixinInterface*>(guides->GetInterface(Kavrilon::GuidesObjectInterfaceId));
    ASSERT_NE(mixin, nullptr);
    EXPECT_EQ(mixin->GetDesc()->internal_name, L"GuidesObject");
    // Function 0 is the one these mix-ins answer, as ScriptedContainer uses it; an id that is not
    // published comes back as a status and does not throw.
    EXPECT_EQ(mixin->Invoke(FunctionID(7), 0), FPS_NO_SUCH_FUNCTION);
}

TEST(HostStrandObjects, HairUpdatesBeforeAnsweringAndGuidesOnceUntilInvalidated)
{
    PluginSession session;
    CountingHair hair;
    hair.GetInterface(static_cast<ULONG>(Kavrilon::MaxHairInterfaceId));
    hair.GetInterface(static_cast<ULONG>(Kavrilon::HairInterfaceId));
    hair.GetInterface(static_cast<ULONG>(Kavrilon::LegacyMaxHairInterfaceId));
    EXPECT_EQ(hair.updates, 3) << "every lookup brings the hair up to date";
    // The false argument asks for the container as it stands, without an update. The other tests
    // fill hair through GetHair(false) for this reason: access by this way does not start the
    // object's own update.
    hair.GetHair(false);
    EXPECT_EQ(hair.updates, 3);

    CountingGuides guides;
    guides.GetInterface(static_cast<ULONG>(Kavrilon::GuidesInterfaceId));
    EXPECT_EQ(guides.updates, 0) << "a guides lookup does not update";
    ViewExp view;
    INode node;
    // The first Display finds the guides out of date and updates them at time 10. The Display at
    // 20 and the Eval at 30 then reuse them, so a change of time alone does not bring a new update
    // and lastTime stays 10.
    guides.Display(10, &node, &view, 0);
    guides.Display(20, &node, &view, 0);
    guides.Eval(30);
    EXPECT_EQ(guides.updates, 1);
    EXPECT_EQ(guides.lastTime, 10);
    // Invalidating only marks the guides. The update comes with the next Eval, as lastTime shows
    // by becoming 40, the time given to that Eval.
    guides.InvalidateGuides();
    guides.Eval(40);
    EXPECT_EQ(guides.updates, 2);
    EXPECT_EQ(guides.lastTime, 40);
}

TEST(HostStrandObjects, TooDeepAGuideLevelLogsOnceAndStopsAtTheDeepest)
{
    PluginSession session;
    HairObject* hair = session.NewHair();
    auto below = std::make_shared<Guides>();
    FillStraight(*below, 2, 2);
    // The hair is level 0 and these guides are level 1. The hair itself is left without strands,
    // so a root count of 2 can only have come from the level below it.
    hair->GetHair(false)->SetGuides(below);
    session.core->CreateObjectNode(hair);
    // The listener keeps text from earlier calls, so it is emptied before each count of messages.
    MaxScript::ClearListener();
    // Level 3 is asked for and level 1 is the last, so the request is brought back to 1 and
    // answers with its two roots. One message is logged for the request, not one for each level
    // passed.
    EXPECT_EQ(hair->NumRoots(3), 2) << "level 1 is the deepest";
    EXPECT_EQ(Count(MaxScript::GetListenerText(), L"Specified guide level is too deep"), 1u);
    EXPECT_EQ(hair->NumGuideLevels(0), 1);
    EXPECT_TRUE(hair->HasGuides(0));

    GuidesObject* guides = session.NewGuides();
    session.core->CreateObjectNode(guides);
    MaxScript::ClearListener();
    // Level 0 is the guides object's own, so it exists even with no strands in it: the answer is 0
    // roots and nothing is logged. Level 2 lies below what there is and logs once.
    EXPECT_EQ(guides->NumRoots(0), 0);
    EXPECT_EQ(Count(MaxScript::GetListenerText(), L"Specified guide level is too deep"), 0u);
    guides->NumRoots(2);
    EXPECT_EQ(Count(MaxScript::GetListenerText(), L"Specified guide level is too deep"), 1u);
}

TEST(HostStrandObjects, ChannelValidityKeepsFourIntervalsAndAMask)
{
    PluginSession session;
    for (Object* object : {static_cast<Object*>(session.NewHair()), static_cast<Object*>(session.NewGuides())}) {
        // Vertex colour has no interval of its own; only geometry, topology, texture mapping and
        // selection do. For other channels one bit of the mask is kept: NEVER clears it, and
        // Interval(0, 10) sets it and reads back as FOREVER, so the limits 0 and 10 are lost.
        object->SetChannelValidity(VERT_COLOR_CHAN_NUM, NEVER);
        EXPECT_EQ(object->ChannelValidity(0, VERT_COLOR_CHAN_NUM), NEVER);
        object->SetChannelValidity(VERT_COLOR_CHAN_NUM, Interval(0, 10));
        EXPECT_EQ(object->ChannelValidity(0, VERT_COLOR_CHAN_NUM), FOREVER) << "any other interval sets the bit";
        object->SetChannelValidity(TOPO_CHAN_NUM, Interval(5, 50));
        // SetChannelValidity takes a channel's number, such as GEOM_CHAN_NUM, while
        // InvalidateChannels takes a mask of channel bits, such as GEOM_CHANNEL. Both are plain
        // integers, so the compiler does not catch one given for the other.
        object->InvalidateChannels(GEOM_CHANNEL);
        EXPECT_EQ(object->ChannelValidity(0, GEOM_CHAN_NUM), NEVER);
        EXPECT_EQ(object->ChannelValidity(0, TOPO_CHAN_NUM), Interval(5, 50)) << "geometry alone was invalidated";
        EXPECT_EQ(object->ChannelValidity(0, VERT_COLOR_CHAN_NUM), FOREVER);
        object->SetChannelValidity(GEOM_CHAN_NUM, Interval(0, 100));
        object->SetChannelValidity(SELECT_CHAN_NUM, Interval(20, 30));
        // The result is the overlap of the intervals held: geometry 0 to 100, topology 5 to 50 and
        // selection 20 to 30 have 20 to 30 in common. Texture mapping was never set and does not
        // narrow it.
        EXPECT_EQ(object->ObjectValidity(0), Interval(20, 30));

        // A shallow copy takes the named channels' validity and keeps its own for the rest.
        Object* copy = object->MakeShallowCopy(GEOM_CHANNEL | VERTCOLOR_CHANNEL);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->ChannelValidity(0, GEOM_CHAN_NUM), Interval(0, 100));
        // Topology was not among the channels named, so the copy has the value it was constructed
        // with and not the source's 5 to 50.
        EXPECT_EQ(copy->ChannelValidity(0, TOPO_CHAN_NUM), FOREVER);
        copy->DeleteThis();
        object->DeleteThis();
    }
}

TEST(HostStrandObjects, TheValidityChunkRoundTripsBitForBit)
{
    PluginSession session;
    HairObject* hair = session.NewHair();
    // Each interval differs from the others and tries an edge: a negative start, an infinite
    // start, NEVER, and a single tick. Two fields exchanged between saving and loading would show
    // up as a mismatch.
    hair->SetChannelValidity(GEOM_CHAN_NUM, Interval(-7, 123456));
    hair->SetChannelValidity(TOPO_CHAN_NUM, Interval(TIME_NegInfinity, 3));
    hair->SetChannelValidity(TEXMAP_CHAN_NUM, NEVER);
    hair->SetChannelValidity(SELECT_CHAN_NUM, Interval(9, 9));
    hair->SetChannelValidity(MTL_CHAN_NUM, NEVER);
    // Taken by value, so that the comparison does not depend on the source object still being
    // there after the round trip.
    const Kavrilon::StrandsChannelValidity before = hair->Validity();
    Object* loaded = RoundTrip(*session.core, hair);
    ASSERT_NE(loaded, nullptr);
    ASSERT_TRUE(loaded->IsSubClassOf(Kavrilon::HairObjectClassId));
    const Kavrilon::StrandsChannelValidity& after = static_cast<HairObject*>(loaded)->Validity();
    EXPECT_EQ(after.geometry, before.geometry);
    EXPECT_EQ(after.topology, before.topology);
    EXPECT_EQ(after.textureMap, before.textureMap);
    EXPECT_EQ(after.selection, before.selection);
    EXPECT_EQ(after.otherChannelsMask, before.otherChannelsMask);
    // Equal masks would also be seen if neither side had recorded anything. This checks that the
    // bit cleared by the NEVER above is really off in what was loaded.
    EXPECT_EQ(after.otherChannelsMask & MTL_CHANNEL, 0u);

    GuidesObject* guides = session.NewGuides();
    guides->SetChannelValidity(GEOM_CHAN_NUM, Interval(1, 2));
    loaded = RoundTrip(*session.core, guides);
    ASSERT_NE(loaded, nullptr);
    ASSERT_TRUE(loaded->IsSubClassOf(Kavrilon::GuidesObjectClassId));
    EXPECT_EQ(static_cast<GuidesObject*>(loaded)->Validity().geometry, Interval(1, 2));
}

TEST(HostStrandObjects, ValidityLoadsRefuseShortChunksAndKeepConstructionValuesWithoutOne)
{
    PluginSession session;
    HairObject* source = session.NewHair();
    source->SetChannelValidity(GEOM_CHAN_NUM, Interval(1, 2));
    ChunkWriter writer;
    ASSERT_EQ(source->Save(&writer), IO_OK);
    std::vector<uint8_t> full = writer.Bytes();

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        IOResult result;
        Interval geometry;
    };
    std::vector<uint8_t> shortened = full;
    // The mask is the last four bytes of the payload, so this cut removes it and leaves all four
    // intervals readable.
    shortened.resize(shortened.size() - 4);
    // A well-formed chunk whose payload lacks the mask: id, kind byte, then the payload length.
    const uint64_t shorterPayload = shortened.size() - CHUNK_HEADER_SIZE;
    // The header is 11 bytes: two for the id, one for the kind and eight for the length, which
    // thus starts at byte 3, an unaligned place that needs memcpy. Without the corrected length
    // the chunk would run past the end of the data, and the case would try the reader's bounds
    // instead of the object's own check for a missing mask.
    std::memcpy(&shortened[3], &shorterPayload, sizeof(shorterPayload));
    // In the last row the geometry interval is still present in the bytes, yet FOREVER is
    // expected: a refused load must not leave part of the chunk's values in the object. Having no
    // chunk at all counts as success and keeps the constructed values.
    const Case cases[] = {
        {"whole chunk", full, IO_OK, Interval(1, 2)},
        {"no chunk", {}, IO_OK, FOREVER},
        {"chunk cut short", shortened, IO_ERROR, FOREVER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HairObject* target = session.NewHair();
        ChunkReader reader(c.bytes);
        EXPECT_EQ(target->Load(&reader), c.result);
        EXPECT_EQ(target->Validity().geometry, c.geometry);
        target->DeleteThis();
    }

    ChunkWriter failing;
    // Eight bytes is less than the 11-byte chunk header, so the write breaks off inside the header
    // itself.
    failing.FailAfterBytes(8);
    EXPECT_EQ(source->Save(&failing), IO_ERROR) << "a failed write is not reported as success";
    source->DeleteThis();
}

TEST(HostStrandObjects, RenderRecordsByStrandGroup)
{
    PluginSession session;
    HairObject* hair = session.NewHair();
    auto record = [](uint16_t group, float radius) {
        Kavrilon::KavrRenderData data;
        data.strandGroup = group;
        data.radius = radius;
        return data;
    };
    // A radius that no record below uses, so a result of 9 can only mean that the default record
    // was chosen.
    hair->defaultRenderingProperties.radius = 9.0f;
    struct Case {
        std::vector<Kavrilon::KavrRenderData> records;
        int16_t group;
        float radius;
    };
    // The rows give the order of choice. An exact group match wins, and of two the first is taken
    // (1, not 2). With no match, the last record of group 0 stands in, so groups 0, 5, 0 asked for
    // 4 give 3. Without a group 0 record the default is used, and group -1 goes to the default
    // even where group 0 has a record.
    const Case cases[] = {
        {{}, 3, 9.0f},
        {{record(3, 1.0f), record(3, 2.0f)}, 3, 1.0f},
        {{record(0, 1.0f), record(5, 2.0f), record(0, 3.0f)}, 4, 3.0f},
        {{record(1, 1.0f)}, 4, 9.0f},
        {{record(0, 1.0f)}, -1, 9.0f},
    };
    for (const Case& c : cases) {
        hair->groupRenderingProperties = c.records;
        EXPECT_EQ(hair->GetRenderingProperties(c.group)->GetRadius(), c.radius) << "group " << c.group;
        EXPECT_EQ(hair->GetLegacyRenderingProperties(c.group)->GetRadius(), c.radius) << "group " << c.group;
        // The default record is counted along with those of the groups, so two records give 3 and
        // none gives 1.
        EXPECT_EQ(hair->GetRenderingPropertiesCount(), static_cast<int32_t>(c.records.size()) + 1);
    }
    // The last case's single record is still on the object here. Index 0 is the default and the
    // group records follow from index 1, so record i of the vector is found at i + 1.
    EXPECT_EQ(hair->GetRenderingPropertiesAt(0)->GetRadius(), 9.0f);
    EXPECT_EQ(hair->GetRenderingPropertiesAt(1)->GetRadius(), 1.0f);
    EXPECT_EQ(hair->GetRenderingPropertiesAt(2), nullptr) << "past the records";
    hair->DeleteThis();
}

TEST(HostStrandObjects, LegacyAccessRefusesIndicesOutsideTheHair)
{
    PluginSession session;
    HairObject* hair = session.NewHair();
    Hair* own = hair->GetHair(false);
    FillStraight(*own, 3, 4);
    own->SetUsesGuideDependency(true);
    Tavrin::Kavrilon::GuideDependency dependency;
    // Strand 1 is given one real entry, guide 2 at weight 0.5, so both the index and the weight
    // have a value that could not be mistaken for the refusal value -1.
    dependency.guideIndex[0] = 2;
    dependency.weight[0] = 0.5f;
    own->SetGuideDependencies(1, 1, &dependency);
    own->SetUsesStrandGroups(true);

    EXPECT_EQ(hair->GetGuideDepCSR(1, 0, 0), 2);
    EXPECT_EQ(hair->GetGuideDepDSR(1, 0, 0), 0.5f);
    for (int entry : {-1, 3})
        EXPECT_EQ(hair->GetGuideDepCSR(1, entry, 0), -1) << entry;
    EXPECT_EQ(hair->GetGuideDepCSR(3, 0, 0), -1);
    // 0x10007 is 65543; kept to 16 bits it is 7. The call still reports success, since the strand
    // is valid and only the group number was cut down.
    EXPECT_TRUE(hair->SetRootGID(2, 0x10007, 0));
    EXPECT_EQ(hair->GetRootGID(2, 0), 7) << "the low 16 bits";
    EXPECT_FALSE(hair->SetRootGID(3, 1, 0));
    MaxScript::ClearListener();
    EXPECT_EQ(hair->GetRootGID(3, 0), 0);
    // The whole text is compared, not searched, so exactly one line may be logged. The refused
    // SetRootGID came before the listener was emptied and is not part of it.
    EXPECT_EQ(MaxScript::GetListenerText(), L"Cannot access strand group: Ind 3, StrandCount 3\n");

    Point3 points[4] = {};
    EXPECT_TRUE(hair->GetPointsT(2, points, 0));
    // FillStraight without a function of its own puts point p of strand s at (s, 0, p), so the
    // last of strand 2's four points is (2, 0, 3). Many of the expected values further down rest
    // on this rule.
    EXPECT_EQ(points[3], Point3(2.0f, 0.0f, 3.0f));
    const Point3 untouched(-1.0f, -1.0f, -1.0f);
    // A marker in the buffer shows that a refused call wrote nothing, which the false it returns
    // would not show by itself.
    points[0] = untouched;
    EXPECT_FALSE(hair->GetPointsT(3, points, 0));
    EXPECT_FALSE(hair->GetPointsT(-1, points, 0));
    EXPECT_EQ(points[0], untouched);
    // Calls that return a point have no way to report failure, so an index out of range gives the
    // origin: there are 12 vertices, and point 4 of a four-point strand is one past the end.
    EXPECT_EQ(hair->GetVertT(99, 0), Point3(0.0f, 0.0f, 0.0f));
    EXPECT_EQ(hair->GetPointReference(0, 4, 0), Point3(0.0f, 0.0f, 0.0f));
    EXPECT_EQ(hair->GetPointReference(1, 2, 0), Point3(1.0f, 0.0f, 2.0f));
    // A null buffer throws, whereas a strand out of range only returns false: the first is treated
    // as an error in the calling code and the second as an ordinary answer.
    EXPECT_THROW(hair->GetPointsT(0, nullptr, 0), std::logic_error);
    hair->DeleteThis();
}

// The display of one hair object of strands strands under a settings file.
std::vector<NodeDisplay> ShowHair(const std::string& settings, int strands, HairObject** shown = nullptr,
                                  int redraws = 1, std::unique_ptr<PluginSession>* keep = nullptr)
{
    // Held by pointer so that the session, and with it the scene and the hair, can be handed on to
    // a caller who needs them after this function returns.
    auto session = std::make_unique<PluginSession>(settings);
    HairObject* hair = session->NewHair();
    FillStraight(*hair->GetHair(false), strands, 3);
    session->core->CreateObjectNode(hair, "Hair001");
    ViewExp view;
    std::vector<NodeDisplay> shownItems;
    // With redraws at 0 the hair is put on its node but nothing is built yet, which lets a caller
    // hide strands before the first mesh is made. With more than one, only the last redraw's items
    // are returned.
    for (int i = 0; i < redraws; ++i)
        shownItems = DisplayNodes(*session->core, 0, {&view});
    // The pointer is of use only while the session lives, so a caller that asks for the hair has
    // to pass keep as well; otherwise the session ends at this function's return.
    if (shown)
        *shown = hair;
    if (keep)
        *keep = std::move(session);
    return shownItems;
}

TEST(HostStrandObjects, DisplayIsRequestedByModeAndStrandCount)
{
    struct Case {
        const char* settings;
        int strands;
        int requirement;
        bool perNodeMesh;
        bool perViewMesh;
    };
    // The limit counts the strands and includes 100: at 100 a mesh is made for each view, and at
    // 101 a single one is made for the node. The settings key in the last row raises the limit,
    // which puts 101 back among the per-view cases. Mode 0 draws the old way at a count that would
    // otherwise be per view.
    const Case cases[] = {
        {"UsePolygonViewportHair=0\n", 100, MaxSDK::Graphics::ObjectDisplayRequireLegacyDisplayMode, false, false},
        {"UsePolygonViewportHair=1\n", 100, MaxSDK::Graphics::ObjectDisplayRequireUpdatePerViewItems, false, true},
        {"UsePolygonViewportHair=1\n", 101, MaxSDK::Graphics::ObjectDisplayRequireDefault, true, false},
        {"UsePolygonViewportHair=1\nMaxPolygonViewportHairFaceCameraKey=200\n", 101,
         MaxSDK::Graphics::ObjectDisplayRequireUpdatePerViewItems, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.settings) + std::to_string(c.strands));
        std::unique_ptr<PluginSession> session;
        const std::vector<NodeDisplay> shown = ShowHair(c.settings, c.strands, nullptr, 1, &session);
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].requirement, c.requirement);
        EXPECT_EQ(shown[0].legacyDrawn, c.requirement == MaxSDK::Graphics::ObjectDisplayRequireLegacyDisplayMode);
        EXPECT_EQ(shown[0].perNodeItems.GetNumberOfRenderItems(), c.perNodeMesh ? 1u : 0u);
        // A node that asks for no per-view items may have no list for the view at all, so the size
        // is looked at before the first element.
        const size_t perView = shown[0].perViewItems.empty() ? 0 : shown[0].perViewItems[0].GetNumberOfRenderItems();
        EXPECT_EQ(perView, c.perViewMesh ? 1u : 0u);
        for (const MaxSDK::Graphics::RenderItemHandleArray* items : {&shown[0].perNodeItems})
            for (size_t i = 0; i < items->GetNumberOfRenderItems(); ++i)
                EXPECT_GT(items->GetRenderItem(i).GetMesh()->getNumFaces(), 0);
    }
}

// The mode that builds no items is only ever held in memory (the file keeps 0 or 1), so it is set
// on this program's copy of the settings and shown on an object made here.
TEST(HostStrandObjects, TheModeThatBuildsNoItemsBuildsNone)
{
    PluginSession session;
    Kavrilon::ResetViewportSettings();
    Kavrilon::GetUsePolygonViewportHair();
    Kavrilon::SetUsePolygonViewportHair(2);
    for (int strands : {100, 101}) {
        auto* hair = new HairObject();
        FillStraight(*hair->GetHair(false), strands, 3);
        session.core->CreateObjectNode(hair);
        // What the object asks for still follows the limit of 100 strands, although this mode
        // builds nothing. Asking for items and building them are separate decisions, and the loop
        // below checks the second.
        EXPECT_EQ(hair->GetObjectDisplayRequirement(), strands == 100 ? MaxSDK::Graphics::ObjectDisplayRequireUpdatePerViewItems
                                                                      : MaxSDK::Graphics::ObjectDisplayRequireDefault);
    }
    ViewExp view;
    for (const NodeDisplay& shown : DisplayNodes(*session.core, 0, {&view})) {
        EXPECT_FALSE(shown.legacyDrawn);
        EXPECT_EQ(shown.perNodeItems.GetNumberOfRenderItems(), 0u);
        for (const auto& items : shown.perViewItems)
            EXPECT_EQ(items.GetNumberOfRenderItems(), 0u);
    }
    // The setting holds for the whole program, so it is put back or later tests would run in mode
    // 2. The scene is emptied first, while the mode its objects were shown under still holds. The
    // checks above are EXPECTs, which do not leave the test early, so these lines are reached even
    // when one fails.
    session.core->ResetScene();
    Kavrilon::ResetViewportSettings();
}

TEST(HostStrandObjects, LegacyDrawingShowsEveryStrandAndNothingWhenSwitchedOff)
{
    PluginSession session;
    HairObject* hair = session.NewHair();
    FillStraight(*hair->GetHair(false), 3, 4);
    INode* node = session.core->CreateObjectNode(hair, "Hair001");
    ViewExp view;
    hair->Display(0, node, &view, 0);
    // Strands this short are drawn with one call each, so three calls mean that all three strands
    // were drawn.
    EXPECT_EQ(view.getGW()->Recording().calls.size(), 3u);
    view.getGW()->ClearRecording();
    // Switching the display off also stops hit testing, checked below: what is not drawn cannot be
    // picked. The bounding box is not affected, and the box read at the end of this test is taken
    // with the display still off.
    hair->SetViewportDisplayDisabled(true);
    hair->Display(0, node, &view, 0);
    EXPECT_TRUE(view.getGW()->Recording().calls.empty());
    IPoint2 at(0, 0);
    EXPECT_EQ(hair->HitTest(0, node, POINT_RGN, 0, 0, &at, &view), 0);

    HairObject* empty = session.NewHair();
    INode* emptyNode = session.core->CreateObjectNode(empty, "Empty");
    Box3 box;
    empty->GetWorldBoundBox(0, emptyNode, &view, box);
    // Hair without strands leaves the box empty. A box around the origin would instead pull the
    // scene's extents towards a point where nothing is.
    EXPECT_TRUE(box.IsEmpty());
    hair->GetWorldBoundBox(0, node, &view, box);
    EXPECT_EQ(box.pmax, Point3(2.0f, 0.0f, 3.0f));
}

// Shifts the strands along x without changing their number or their points, so the mesh needed
// afterwards has the same size as before. Points are read and written in object space, so dx is in
// the object's units whatever transforms the strands carry.
void MoveStrands(Hair& hair, float dx)
{
    std::vector<Vector3> points(static_cast<size_t>(hair.GetVertexCount()));
    hair.GetVertices(0, hair.GetVertexCount(), points.data(), Tavrin::Kavrilon::IHair::CoordinateSpace::Object);
    for (Vector3& p : points)
        p.x() += dx;
    hair.SetVertices(0, hair.GetVertexCount(), points.data(), Tavrin::Kavrilon::IHair::CoordinateSpace::Object);
    // The strand transforms and the bounding box were worked out for the old positions and have to
    // be dropped once the points are written.
    hair.InvalidateStrandTransformsAndBoundingBox();
}

float SmallestX(const Mesh& mesh)
{
    // Larger than any coordinate used here. A mesh with no vertices gives this value back, so a
    // check that the result is above some limit means something only along with a check that the
    // mesh has faces.
    float smallest = 1e9f;
    for (const Point3& p : mesh.verts)
        smallest = std::min(smallest, p.x);
    return smallest;
}

TEST(HostStrandObjects, ThePolygonMeshIsUpdatedInPlaceWhileItsSizeHolds)
{
    HairObject* hair = nullptr;
    std::unique_ptr<PluginSession> session;
    // The items returned are thrown away here, so the object alone holds its mesh and may rewrite
    // it where it lies. The next test keeps the items and expects a new mesh instead.
    ShowHair("UsePolygonViewportHair=1\n", 20, &hair, 1, &session);
    ASSERT_NE(hair, nullptr);
    EXPECT_FALSE(hair->IsViewportMeshBuilt()) << "the first build does not mark the mesh";
    const int vertices = hair->GetViewportMesh().getNumVerts();
    ASSERT_GT(vertices, 0);
    // Kept for comparison only and never read through. The same address after the redraw means
    // that the vertex array was not allocated again.
    const Point3* storage = hair->GetViewportMesh().verts.data();

    // Move the strands: the next redraw rewrites the same mesh.
    MoveStrands(*hair->GetHair(false), 10.0f);
    ViewExp view;
    DisplayNodes(*session->core, 0, {&view});
    EXPECT_TRUE(hair->IsViewportMeshBuilt());
    EXPECT_EQ(hair->GetViewportMesh().getNumVerts(), vertices);
    EXPECT_EQ(hair->GetViewportMesh().verts.data(), storage) << "updated in place";
    float minimumX = 1e9f;
    for (const Point3& p : hair->GetViewportMesh().verts)
        minimumX = std::min(minimumX, p.x);
    // The strands began at x = 0 to 19 and moved by 10, so their lowest x is 10. The ribbons reach
    // a little to either side of their strands, hence 9 and not 10.
    EXPECT_GT(minimumX, 9.0f) << "the vertices follow the strands";
}

// A render item holds the object's mesh itself, not a copy; an item kept past a change of the
// object's mesh (the strands moved, more strands built anew, the mesh freed) still draws the mesh
// it was made from, whole and as it was, and the object's next items show the change.
TEST(HostStrandObjects, AKeptRenderItemDrawsTheMeshItWasMadeFrom)
{
    struct Case {
        const char* change;
        std::function<void(HairObject&)> apply;
        int faces;  // the object's mesh after the change and a redraw, -1: more than before
        // Zero or less means that x is not checked; only the moved strands have a limit, by the
        // same reckoning as 9 in the test before.
        float smallestX;
    };
    // A face count of 0 here stands for the same number as before the change. Going from 20 to 30
    // strands is the one change that alters the size of the mesh; the freed mesh is rebuilt from
    // strands that did not change.
    const Case cases[] = {
        {"strands moved", [](HairObject& hair) { MoveStrands(*hair.GetHair(false), 10.0f); }, 0, 9.0f},
        {"strands added", [](HairObject& hair) { FillStraight(*hair.GetHair(false), 30, 3); }, -1, -1.0f},
        {"mesh freed", [](HairObject& hair) { hair.InvalidateMeshCache(true); }, 0, -1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        HairObject* hair = nullptr;
        std::unique_ptr<PluginSession> session;
        // Keeping this vector alive is the point of the test: its item shares the mesh, so the
        // object cannot rewrite that mesh in place without changing what the item draws.
        const std::vector<NodeDisplay> first = ShowHair("UsePolygonViewportHair=1\n", 20, &hair, 1, &session);
        ASSERT_EQ(first.size(), 1u);
        ASSERT_EQ(first[0].perViewItems.size(), 1u);
        const MaxSDK::Graphics::RenderItemHandleArray& keptItems = first[0].perViewItems[0];
        ASSERT_EQ(keptItems.GetNumberOfRenderItems(), 1u);
        const Mesh* kept = keptItems.GetRenderItem(0).GetMesh();
        EXPECT_EQ(kept, &hair->GetViewportMesh()) << "the item holds the object's mesh";
        // Copied by value, as kept points at the live mesh and comparing it with itself would
        // prove nothing.
        const std::vector<Point3> vertices = kept->verts;
        const int faces = kept->getNumFaces();
        ASSERT_GT(faces, 0);

        c.apply(*hair);
        ViewExp view;
        const std::vector<NodeDisplay> next = DisplayNodes(*session->core, 0, {&view});
        EXPECT_TRUE(kept->verts == vertices) << "the kept item's mesh is as it was";
        EXPECT_EQ(kept->getNumFaces(), faces);
        ASSERT_EQ(next.size(), 1u);
        ASSERT_EQ(next[0].perViewItems.size(), 1u);
        const Mesh* shown = next[0].perViewItems[0].GetRenderItem(0).GetMesh();
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(shown, &hair->GetViewportMesh());
        // The address shows that the object moved on to a mesh of its own. Even where the strands
        // are unchanged, as after the freed mesh, the rebuilt one is another object while the item
        // still holds the first.
        EXPECT_NE(shown, kept);
        if (c.faces < 0) {
            EXPECT_GT(shown->getNumFaces(), faces);
        } else {
            EXPECT_EQ(shown->getNumFaces(), faces);
        }
        if (c.smallestX > 0.0f) {
            EXPECT_GT(SmallestX(*shown), c.smallestX) << "the new item follows the strands";
        }

        // Drawn now, the kept item gives its own faces.
        GraphicsWindow gw;
        gw.setRndLimits(GW_ILLUM | GW_Z_BUFFER);
        MaxSDK::Graphics::DrawRenderItems(keptItems, gw);
        ASSERT_EQ(gw.Recording().meshes.size(), 1u);
        // The window records the mesh by pointer, so this shows that the kept item hands over the
        // mesh it held and does not look up the object's present one.
        EXPECT_EQ(gw.Recording().meshes[0].get(), kept);
    }
}

// Strands hidden or shown again after the polygon mesh was built: the redrawn mesh is the one a
// fresh object with those strands hidden builds (the count of all strands alone does not change).
TEST(HostStrandObjects, TheViewportMeshFollowsStrandsHiddenAfterItWasBuilt)
{
    struct Case {
        const char* change;
        std::vector<int32_t> before, after;
    };
    // The rows cover hiding, showing again, and replacing one set by another. The total of 12
    // strands is the same in all of them, so a mesh that is judged out of date by that total alone
    // would be left as it was.
    const Case cases[] = {
        {"hidden after the build", {}, {2, 7}},
        {"shown again", {2, 7}, {}},
        {"another set hidden", {2, 7}, {3}},
    };
    // Each call gives the complete set and replaces the one before it, so an empty list shows all
    // strands again.
    const auto hide = [](HairObject& hair, const std::vector<int32_t>& ids) {
        hair.GetHair(false)->SetHiddenStrandIds(ids.data(), static_cast<int32_t>(ids.size()));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        HairObject* hair = nullptr;
        std::unique_ptr<PluginSession> session;
        // No redraw yet, so that the first mesh is built with the first set of hidden strands
        // already in place.
        ShowHair("UsePolygonViewportHair=1\n", 12, &hair, 0, &session);
        hide(*hair, c.before);
        ViewExp view;
        DisplayNodes(*session->core, 0, {&view});
        hide(*hair, c.after);
        DisplayNodes(*session->core, 0, {&view});
        // The vertices are copied because the hair and its mesh go away with the session a few
        // lines below.
        const std::vector<Point3> shown = hair->GetViewportMesh().verts;
        const int shownFaces = hair->GetViewportMesh().getNumFaces();
        session.reset();  // one scene at a time

        HairObject* fresh = nullptr;
        ShowHair("UsePolygonViewportHair=1\n", 12, &fresh, 0, &session);
        hide(*fresh, c.after);
        DisplayNodes(*session->core, 0, {&view});
        const Mesh& expected = fresh->GetViewportMesh();
        ASSERT_GT(expected.getNumFaces(), 0);
        EXPECT_EQ(shown.size(), expected.verts.size());
        EXPECT_EQ(shownFaces, expected.getNumFaces());
        // The vectors are compared inside EXPECT_TRUE so that a mismatch does not print every
        // point; the two size checks before it tell which kind of difference there is.
        EXPECT_TRUE(shown == expected.verts);
    }
}

// A render evaluates the stack anew beside the hair drawn before it: the hair lets go of its viewport
// mesh (its memory, not only its contents), the next redraw builds the same mesh again, and an item
// kept over a render still draws what it held.
TEST(HostStrandObjects, ARenderLetsGoOfTheViewportMeshUntilTheNextRedraw)
{
    HairObject* hair = nullptr;
    std::unique_ptr<PluginSession> session;
    // A weak pointer watches the mesh without keeping it alive, so its expiry shows that the last
    // owner let go and the memory was returned, and not merely that the mesh was emptied.
    std::weak_ptr<const Mesh> held;
    std::vector<Point3> vertices;
    {
        // The inner scope ends the items before the notification is sent. An item still alive
        // would share the mesh, and the weak pointer could then not expire.
        const std::vector<NodeDisplay> first = ShowHair("UsePolygonViewportHair=1\n", 20, &hair, 1, &session);
        ASSERT_EQ(first.size(), 1u);
        ASSERT_EQ(first[0].perViewItems.size(), 1u);
        held = first[0].perViewItems[0].GetRenderItem(0).SharedMesh();
        vertices = hair->GetViewportMesh().verts;
    }
    ASSERT_FALSE(held.expired()) << "the object holds its mesh";
    ASSERT_FALSE(vertices.empty());
    const int builds = hair->viewportMeshBuilds;
    TimeValue frame = 0;
    // Sent as a render would send it, with the address of the frame's time as its data. The hair
    // responds within the call, as the checks that follow without a redraw show.
    BroadcastNotification(NOTIFY_RENDER_PREEVAL, &frame);
    EXPECT_TRUE(held.expired()) << "the mesh's memory is given back";
    EXPECT_EQ(hair->GetViewportMesh().getNumVerts(), 0);
    EXPECT_EQ(hair->GetViewportMesh().getNumFaces(), 0);

    ViewExp view;
    const std::vector<NodeDisplay> kept = DisplayNodes(*session->core, 0, {&view});
    // Exactly one more build: the redraw makes the mesh again once, and its vertices equal those
    // copied before the render.
    EXPECT_EQ(hair->viewportMeshBuilds, builds + 1);
    EXPECT_TRUE(hair->GetViewportMesh().verts == vertices);
    ASSERT_EQ(kept.size(), 1u);
    ASSERT_EQ(kept[0].perViewItems.size(), 1u);
    // Sent a second time with an item still held. The object's own mesh is empty afterwards, but
    // the item is an owner too, so the mesh it drew from stays whole.
    BroadcastNotification(NOTIFY_RENDER_PREEVAL, &frame);
    EXPECT_EQ(hair->GetViewportMesh().getNumFaces(), 0);
    EXPECT_TRUE(kept[0].perViewItems[0].GetRenderItem(0).GetMesh()->verts == vertices) << "a kept item draws what it held";
}

Vector3 BentStrandPoint(int strand, int point)
{
    // The square term bends the strand in x and the sine shifts it in y, so segments point in
    // different directions and a ribbon's turn towards the view changes along it. Point 3 of
    // strand 2 is (4 + 2.7, sin 5, 4.5).
    const float p = static_cast<float>(point);
    return Vector3(static_cast<float>(strand) * 2.0f + 0.3f * p * p, std::sin(static_cast<float>(strand) + p), p * 1.5f);
}

// The viewport mesh is the generator's mesh of the strands, vertex for vertex and face for face with
// their material ids, as first built and as moved to the strands again: for ribbons, tubes, hidden
// strands and ids of their own, facing the view they are drawn for.
TEST(HostStrandObjects, TheViewportMeshIsTheGeneratorsMeshOfTheStrands)
{
    using Tavrin::Plugins::Kavrilon::MeshFromHairGenerator;
    using Tavrin::Plugins::Kavrilon::StrandMesh;
    struct Case {
        const char* name;
        int strands;  // over 100: drawn per node, facing the active view
        std::vector<int32_t> hidden;
        std::function<void(MeshFromHairGenerator&)> configure;
        bool ownIds = false;  // the strands' faces take ids of their own
    };
    // 120 strands is over the limit of 100 and takes the per-node path, whose mesh faces the
    // active view and not the view being drawn; the other rows stay on the per-view path.
    const Case cases[] = {
        {"ribbons", 12, {}, [](MeshFromHairGenerator&) {}},
        {"ribbons of three segments", 12, {}, [](MeshFromHairGenerator& g) { g.SetSideCount(3); }},
        {"tubes", 12, {},
         [](MeshFromHairGenerator& g) {
             g.SetMeshType(Tavrin::Plugins::Kavrilon::MeshType_Cylindrical);
             g.SetSideCount(5);
         }},
        {"hidden strands", 12, {2, 7}, [](MeshFromHairGenerator&) {}},
        {"random material ids", 12, {},
         [](MeshFromHairGenerator& g) {
             g.materialIDs.scatterRandomly = true;
             g.materialIDs.count = 6;
         },
         true},
        {"drawn per node", 120, {4}, [](MeshFromHairGenerator&) {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PluginSession session("UsePolygonViewportHair=1\n");
        HairObject* hair = session.NewHair();
        FillStraight(*hair->GetHair(false), c.strands, 4, BentStrandPoint);
        hair->GetHair(false)->SetHiddenStrandIds(c.hidden.data(), static_cast<int32_t>(c.hidden.size()));
        c.configure(hair->GetMeshGenerator());
        session.core->CreateObjectNode(hair, "Hair001");
        ViewExp view;
        ViewCamera camera = view.getGW()->getCamera();
        camera.viewTM.SetTrans(Point3(-3.0f, 4.0f, -60.0f));
        view.SetCamera(camera);
        // The active view, which hair drawn per node faces, looks from there too while the case runs.
        struct ActiveCamera {
            ViewExp& view;
            ViewCamera was;
            // Puts the active view's camera back from a destructor because the ASSERTs in the loop
            // leave the test at once, and a plain statement at the end would then be skipped. The
            // struct is declared after the session, so it is destroyed first, while the view it
            // refers to still exists.
            ~ActiveCamera() { view.SetCamera(was); }
        } active{session.core->GetActiveViewExp(), session.core->GetActiveViewExp().getGW()->getCamera()};
        active.view.SetCamera(camera);
        // The view matrix takes the world to the camera, so the translation of its inverse is
        // where the eye stands. For a matrix that only translates by (-3, 4, -60) the eye is at
        // (3, -4, 60). Ribbons are turned towards this point, so a wrong eye would change every
        // vertex.
        Matrix3 eye = camera.viewTM;
        eye.Invert();
        const Vector3 viewPoint(eye.GetTrans().x, eye.GetTrans().y, eye.GetTrans().z);

        for (const char* step : {"first built", "moved"}) {
            SCOPED_TRACE(step);
            // The second step works on the hair that the first one drew, so it goes through the
            // update of an existing mesh and not through a first build.
            if (std::string(step) == "moved")
                MoveStrands(*hair->GetHair(false), 5.0f);
            DisplayNodes(*session.core, 0, {&view});
            // A generator of the test's own, set up by the same function as the hair's, so any
            // difference found lies in how the object carries the result over into its viewport
            // mesh.
            MeshFromHairGenerator expected;
            c.configure(expected);
            expected.SetHair(hair->GetHair(false), hair);
            ASSERT_TRUE(expected.Prepare());
            const std::unordered_set<int32_t> hidden(c.hidden.begin(), c.hidden.end());
            StrandMesh strands;
            // No hidden strands are passed as a null pointer and not as an empty set.
            expected.GenerateMesh(strands, &viewPoint, hidden.empty() ? nullptr : &hidden);
            const Mesh& mesh = hair->GetViewportMesh();
            ASSERT_GT(strands.GetTriangleCount(), 0);
            ASSERT_EQ(mesh.getNumVerts(), strands.GetVertexCount());
            ASSERT_EQ(mesh.getNumFaces(), strands.GetTriangleCount());
            for (int v = 0; v < mesh.getNumVerts(); ++v) {
                const Vector3& p = strands.vertices[static_cast<size_t>(v)];
                // Compared exactly and not within a tolerance: both sides come from the same
                // generator and the same input, and the object is expected only to copy the
                // numbers.
                ASSERT_EQ(mesh.verts[static_cast<size_t>(v)], Point3(p.x(), p.y(), p.z())) << "vertex " << v;
            }
            std::set<int> ids;
            for (int f = 0; f < mesh.getNumFaces(); ++f) {
                const Face& face = mesh.faces[static_cast<size_t>(f)];
                // The generator keeps its corners in one flat array, three to a triangle, so
                // corner 2 of face 4 is element 14.
                for (int corner = 0; corner < 3; ++corner)
                    ASSERT_EQ(static_cast<int32_t>(face.v[corner]), strands.triangles[static_cast<size_t>(3 * f + corner)])
                        << "face " << f;
                ASSERT_EQ(face.getMatID(), strands.materialIds[static_cast<size_t>(f)]) << "face " << f;
                ids.insert(face.getMatID());
            }
            if (c.ownIds) {
                // Six ids can be handed out. Finding more than two in use tells that they were
                // scattered over the strands, which equality with the generator alone would not
                // make plain.
                EXPECT_GT(ids.size(), 2u) << "the ids are the strands' own";
            }
        }
    }
}

// Strand s of the crowded layer: collinear ribbons along x on the line under the eye, all at one
// depth, so that where they overlap the face drawn last keeps the pixel.
Vector3 CrowdedPoint(int strand, int point)
{
    // Strand 1 starts at 3.7 - 10 = -6.3 and is 2 + 4 = 6 long, so its fourth point is at -0.3. As
    // 37 and 200 share no factor, 200 different starts come up before they repeat, and 6000
    // strands put 30 on each. The division by 3 makes four points span the whole length.
    const float start = static_cast<float>((strand * 37) % 200) * 0.1f - 10.0f;
    const float length = 2.0f + static_cast<float>((strand * 11) % 7);
    return Vector3(start + length * static_cast<float>(point) / 3.0f, 0.0f, 0.0f);
}

// The picture of hair drawn as a mesh, whose item hands the viewport its mesh a run of strands at a
// time, is the picture of the whole viewport mesh drawn at once, byte for byte and in both styles,
// with the same bounds.
TEST(HostStrandObjects, TheHairsPictureDrawnInChunksIsTheWholeMeshsPicture)
{
    using Tavrin::Plugins::Kavrilon::MeshFromHairGenerator;
    struct Hairs {
        std::vector<int> counts;  // points of each strand
        std::function<Vector3(int, int)> at;
        std::vector<int32_t> hidden;
    };
    struct Case {
        const char* name;
        std::vector<Hairs> nodes;
        std::function<void(MeshFromHairGenerator&)> configure;
        Point3 eye;
        bool manyChunks = false;  // the mesh of a node takes more than one chunk
    };
    const auto even = [](int strands, int points) { return std::vector<int>(static_cast<size_t>(strands), points); };
    const auto bent = [](int s, int p) { return BentStrandPoint(s, p); };
    const auto crowded = [](int s, int p) { return CrowdedPoint(s, p); };
    std::vector<int> mixed;
    // The pattern repeats every six strands, giving 60 strands with 90 points between them. A
    // strand of no points or one has no segment to draw, but it still takes up a strand index,
    // which the division into chunks has to step over correctly.
    for (int s = 0; s < 60; ++s)
        mixed.push_back(std::vector<int>{2, 0, 1, 3, 2, 1}[static_cast<size_t>(s % 6)]);
    const auto none = [](MeshFromHairGenerator&) {};
    // In the crowded rows all the strands lie at one depth, so the picture depends on the order in
    // which faces are drawn; chunks in the wrong order would show there. The hidden strands 5 and
    // 2800 are far apart, so leaving strands out is tried near the start and well into the mesh.
    const Case cases[] = {
        {"ribbons facing the view", {{even(12, 4), bent, {}}}, none, Point3(12.0f, 0.0f, 40.0f)},
        {"ribbons of three segments", {{even(12, 4), bent, {}}}, [](MeshFromHairGenerator& g) { g.SetSideCount(3); },
         Point3(12.0f, 0.0f, 40.0f)},
        {"tubes",
         {{even(12, 4), bent, {}}},
         [](MeshFromHairGenerator& g) {
             g.SetMeshType(Tavrin::Plugins::Kavrilon::MeshType_Cylindrical);
             g.SetSideCount(5);
         },
         Point3(12.0f, 0.0f, 40.0f)},
        {"hidden strands", {{even(12, 4), bent, {2, 7}}}, none, Point3(12.0f, 0.0f, 40.0f)},
        {"strands of none, one and two points", {{mixed, bent, {}}}, none, Point3(40.0f, 0.0f, 60.0f)},
        {"random material ids",
         {{even(12, 4), bent, {}}},
         [](MeshFromHairGenerator& g) {
             g.materialIDs.scatterRandomly = true;
             g.materialIDs.count = 6;
         },
         Point3(12.0f, 0.0f, 40.0f)},
        {"a crowded layer over several chunks", {{even(6000, 4), crowded, {5, 2800}}}, none, Point3(0.0f, 0.0f, 30.0f), true},
        {"several nodes",
         {{even(6000, 4), crowded, {}}, {even(12, 4), bent, {3}}, {mixed, bent, {}}},
         none,
         Point3(0.0f, 0.0f, 30.0f),
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PluginSession session("UsePolygonViewportHair=1\n");
        int index = 0;
        for (const Hairs& hairs : c.nodes) {
            HairObject* hair = session.NewHair();
            FillCounts(*hair->GetHair(false), hairs.counts, hairs.at);
            hair->GetHair(false)->SetHiddenStrandIds(hairs.hidden.data(), static_cast<int32_t>(hairs.hidden.size()));
            c.configure(hair->GetMeshGenerator());
            session.core->CreateObjectNode(hair, ("Hair00" + std::to_string(++index)).c_str());
        }
        ViewExp view;
        view.SetSize(240, 180);
        ViewCamera camera = view.getGW()->getCamera();
        camera.perspective = true;
        camera.viewTM = Matrix3();
        // An identity matrix moved by minus the eye's position looks along -z from that position,
        // which puts the hair near the origin in front of the camera.
        camera.viewTM.SetTrans(-c.eye);
        view.SetCamera(camera);
        view.getGW()->setRndLimits(GW_ILLUM | GW_Z_BUFFER);
        ASSERT_EQ(DrawScene(view, 0), static_cast<int>(c.nodes.size()));
        const GraphicsRecording& drawn = view.getGW()->Recording();
        EXPECT_TRUE(drawn.meshes.empty()) << "no whole mesh is drawn";
        ASSERT_EQ(drawn.chunkedMeshes.size(), c.nodes.size());
        size_t mostChunks = 0;
        for (const auto& chunks : drawn.chunkedMeshes)
            mostChunks = std::max(mostChunks, chunks->GetChunkCount());
        // The two sides are compared as booleans, so the small cases must stay within one chunk
        // just as the crowded ones must go beyond it. Otherwise a row would no longer try what it
        // is there for.
        EXPECT_EQ(mostChunks > 1, c.manyChunks);

        // The bounds and pictures of the chunked drawing are taken before any whole mesh is asked
        // for below, so they are made from the chunks alone.
        const Box3 drawnBounds = RecordingBounds(*view.getGW());
        std::vector<RasterImage> pictures;
        for (ViewportStyle style : {ViewportStyle::FlatShaded, ViewportStyle::Wireframe})
            pictures.push_back(RenderRecording(*view.getGW(), style));

        // The same calls, each hair's as its whole viewport mesh.
        GraphicsWindow whole;
        whole.setWinSize(240, 180);
        whole.setCamera(camera);
        // The calls are repeated in the order they were recorded, since at equal depth the later
        // face keeps the pixel. Transform, material and colours are set again for each mesh
        // because a recorded call refers to the state it was made under, and several nodes differ
        // in it.
        for (const DrawCall& call : drawn.calls) {
            whole.setRndLimits(call.rndLimits);
            if (call.kind == DrawCall::MeshFaces && call.chunked) {
                whole.setTransform(drawn.transforms[call.transform]);
                whole.setMaterial(drawn.materials[call.material]);
                whole.setColor(LINE_COLOR, call.lineColor);
                whole.setColor(FILL_COLOR, call.fillColor);
                whole.meshFaces(drawn.chunkedMeshes[call.mesh]->GetWholeMesh());
            } else {
                ReplayCall(drawn, call, whole);
            }
        }
        // Makes certain that the comparison window holds only whole meshes, one for each node. If
        // a chunked one had been carried over, the test would compare the chunks with themselves.
        ASSERT_TRUE(whole.Recording().chunkedMeshes.empty());
        ASSERT_EQ(whole.Recording().meshes.size(), c.nodes.size());
        const Box3 wholeBounds = RecordingBounds(whole);
        EXPECT_EQ(drawnBounds.pmin, wholeBounds.pmin);
        EXPECT_EQ(drawnBounds.pmax, wholeBounds.pmax);
        int style = 0;
        for (ViewportStyle shown : {ViewportStyle::FlatShaded, ViewportStyle::Wireframe}) {
            SCOPED_TRACE(style == 0 ? "shaded" : "wireframe");
            const RasterImage expected = RenderRecording(whole, shown);
            // The index follows the order in which the pictures were stored, so both loops must go
            // through the styles in the same order.
            const RasterImage& picture = pictures[static_cast<size_t>(style++)];
            ASSERT_EQ(picture.rgba.size(), expected.rgba.size());
            size_t differing = 0;
            size_t lit = 0;
            for (size_t i = 0; i < picture.rgba.size(); i += 4) {
                // Four bytes make a pixel, and a pixel counts once however many of its bytes
                // differ.
                differing += std::equal(picture.rgba.begin() + i, picture.rgba.begin() + i + 4, expected.rgba.begin() + i) ? 0 : 1;
                // The first pixel, in a corner, stands for the background, and a pixel counts as
                // lit when its red or green differs from that one's.
                lit += expected.rgba[i] != expected.rgba[0] || expected.rgba[i + 1] != expected.rgba[1] ? 1 : 0;
            }
            // Two blank pictures would be equal as well, so some hair must be seen before the
            // equality below means anything.
            EXPECT_GT(lit, 100u) << "the hair is in the picture";
            EXPECT_EQ(differing, 0u) << "pixels that differ from the whole mesh's picture";
        }
    }
}

// A drawing kept past a change of the hair it reads its chunks from (its channels freed or copied
// anew, the object deleted) pictures no hair, rather than strands read from arrays that are gone.
TEST(HostStrandObjects, ADrawingKeptPastTheHairsChangePicturesNoHair)
{
    struct Case {
        const char* change;
        std::function<void(PluginSession&, INode*, HairObject&)> apply;
    };
    // The session and the node are passed along with the hair because deletion goes through the
    // scene. After the last row's change the hair is gone, so nothing past that call may use the
    // reference.
    const Case cases[] = {
        {"channels freed", [](PluginSession&, INode*, HairObject& hair) { hair.FreeChannels(ALL_CHANNELS); }},
        {"channels copied anew", [](PluginSession&, INode*, HairObject& hair) { hair.NewAndCopyChannels(ALL_CHANNELS); }},
        {"object deleted", [](PluginSession& session, INode* node, HairObject&) { session.core->DeleteNode(node); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        PluginSession session("UsePolygonViewportHair=1\n");
        HairObject* hair = session.NewHair();
        FillStraight(*hair->GetHair(false), 3000, 4, CrowdedPoint);
        INode* node = session.core->CreateObjectNode(hair, "Hair001");
        ViewExp view;
        view.SetSize(120, 90);
        ViewCamera camera = view.getGW()->getCamera();
        camera.viewTM = Matrix3();
        camera.viewTM.SetTrans(Point3(0.0f, 0.0f, -30.0f));
        view.SetCamera(camera);
        view.getGW()->setRndLimits(GW_ILLUM | GW_Z_BUFFER);
        GraphicsWindow empty;
        empty.setWinSize(120, 90);
        empty.setCamera(camera);
        // The picture of an empty window with the same size and camera is what a drawing without
        // hair must equal, so the background colour does not have to be known here.
        const RasterImage nothing = RenderRecording(empty, ViewportStyle::FlatShaded);
        ASSERT_EQ(DrawScene(view, 0), 1);
        ASSERT_FALSE(RenderRecording(*view.getGW(), ViewportStyle::FlatShaded).rgba == nothing.rgba) << "the hair was drawn";

        c.apply(session, node, *hair);
        // The scene is not drawn again. The old recording is turned into a picture once more, and
        // since it asks the hair for its chunks only then, it does so after the change.
        EXPECT_TRUE(RenderRecording(*view.getGW(), ViewportStyle::FlatShaded).rgba == nothing.rgba);
    }
}

// Three guides of four points, with strand ids 10, 11, 12 and root weights.
GuidesObject* ThreeGuides(PluginSession& session)
{
    GuidesObject* object = session.NewGuides();
    Guides& guides = object->GetOwnGuides();
    FillStraight(guides, 3, 4);
    guides.SetUsesStrandIds(true);
    const int32_t ids[] = {10, 11, 12};
    guides.SetStrandIds(0, 3, ids);
    guides.SetRootDataCount(1);
    // The root weights come out as 0.25, 0.5 and 0.75, different for each strand, so a value read
    // back tells which strand it came from.
    for (int s = 0; s < 3; ++s)
        guides.SetRootData(0, s, 0.25f * static_cast<float>(s + 1));
    guides.SetStrandChannelCount(Tavrin::Kavrilon::IHair::StrandDataType::PerVertex, 1);
    // Each vertex holds its own index as its value. With four points to a strand, vertex 5 is
    // point 1 of strand 1.
    for (int v = 0; v < 12; ++v)
        guides.SetVertexValue(0, v, static_cast<float>(v));
    return object;
}

TEST(HostStrandObjects, GuidesSelectionFollowsDisplayModeAndRootWeights)
{
    PluginSession session;
    GuidesObject* object = ThreeGuides(session);
    Guides& guides = object->GetOwnGuides();
    session.core->CreateObjectNode(object);
    // With nothing selected, every point counts as selected at full weight, so a deformer acts on
    // the whole object. One vertex from each strand is tried.
    for (int v : {0, 5, 11}) {
        EXPECT_EQ(object->PointSelection(v), 1.0f) << "no strand selected";
        EXPECT_TRUE(object->IsPointSelected(v));
    }
    // The selection is made by strand id and not by index: id 11 belongs to strand 1, and the
    // checks below ask for strand 1.
    const int32_t selected[] = {11};
    guides.SetSelectedStrandIds(selected, 1);
    // In mode 0 the selection is stored but not counted; the same selection gives 1 as soon as the
    // mode is set to 1.
    EXPECT_EQ(object->NumSelected(0), 0) << "display mode 0";
    object->SetSubSelState(1);
    EXPECT_EQ(object->GetSubselState(), 1u);
    EXPECT_EQ(object->NumSelected(0), 1);
    EXPECT_TRUE(object->StrandSel(1, 0));
    EXPECT_FALSE(object->StrandSel(0, 0));
    // Vertex 5 lies on strand 1, whose root weight is 0.25 * 2 = 0.5. The selected point thus gets
    // the weight of its root and not a plain 1.
    EXPECT_FLOAT_EQ(object->PointSelection(5), 0.5f) << "strand 1's root weight";
    EXPECT_TRUE(object->IsPointSelected(5));
    EXPECT_FALSE(object->IsPointSelected(0));
    // Strand 3 is one past the end. Here an index out of range throws, unlike the hair's older
    // calls that answer false or the origin.
    EXPECT_THROW(object->StrandSel(3, 0), std::logic_error);
}

// The function-publishing interface an object's scripting function answers.
FPInterface* ScriptedContainer(BaseInterface* mixin, TimeValue t = 0)
{
    FPValue result;
    // The order matters: the mix-in is tested before it is called, and the result's type is read
    // only after the call has reported success. Every failure ends in null, so callers need a
    // single check.
    if (!mixin || reinterpret_cast<FPMixinInterface*>(mixin)->Invoke(FunctionID(0), t, result) != FPS_OK ||
        result.type != TYPE_INTERFACE)
        return nullptr;
    return result.fpi;
}

TEST(HostStrandObjects, ScriptingFunctionsLeadToTheContainersInterfaces)
{
    PluginSession session;
    HairObject* hair = session.NewHair();
    FillStraight(*hair->GetHair(false), 3, 4);
    session.core->CreateObjectNode(hair, "Hair001");
    FPInterface* scripted = ScriptedContainer(hair->GetInterface(Kavrilon::HairObjectInterfaceId));
    ASSERT_NE(scripted, nullptr);
    EXPECT_EQ(scripted, static_cast<FPInterface*>(hair->GetHair(false)->GetFPInterface()));
    FPValue value;
    ASSERT_EQ(scripted->Invoke(L"NumRoots", 0, value), FPS_OK);
    EXPECT_EQ(value.i, 3);
    // The vertex number runs on through all the strands: 5 is point 1 of strand 1 in strands of
    // four points. The values are passed in the order of the function's parameters, index first
    // and then position.
    FPParams moved{FPValue(TYPE_INT, 5), FPValue(Point3(7.0f, 8.0f, 9.0f))};
    ASSERT_EQ(scripted->Invoke(L"SetVert", 0, value, &moved), FPS_OK);
    EXPECT_EQ(hair->GetVert(5, 0), Point3(7.0f, 8.0f, 9.0f)) << "a write through the script reaches the object's hair";

    GuidesObject* guides = ThreeGuides(session);
    session.core->CreateObjectNode(guides, "Guides001");
    scripted = ScriptedContainer(guides->GetInterface(Kavrilon::GuidesObjectInterfaceId));
    ASSERT_NE(scripted, nullptr);
    EXPECT_EQ(scripted, static_cast<FPInterface*>(guides->GetOwnGuides().GetGuidesFPInterface()));
    // Channel 0 and strand 1, whose weight ThreeGuides set to 0.5.
    FPParams root{FPValue(TYPE_INT, 0), FPValue(TYPE_INT, 1)};
    ASSERT_EQ(scripted->Invoke(L"GetRootData", 0, value, &root), FPS_OK);
    EXPECT_FLOAT_EQ(value.f, 0.5f);
    // The guides' scripting interface is not the hair one, so a script goes through this function
    // to reach the hair functions of the same container.
    ASSERT_EQ(scripted->Invoke(L"AsHair", 0, value), FPS_OK);
    ASSERT_EQ(value.type, TYPE_INTERFACE);
    EXPECT_EQ(value.fpi, static_cast<FPInterface*>(guides->GetOwnGuides().GetFPInterface()));
}

TEST(HostStrandObjects, GetHairUpdatesTheHairAndGetGuidesDoesNot)
{
    PluginSession session;
    CountingHair hair;
    FPInterface* scripted = ScriptedContainer(hair.GetInterface(Kavrilon::HairObjectInterfaceId));
    ASSERT_NE(scripted, nullptr);
    // The lookup and the function call together make one update, so just one of the two steps
    // brings the hair up to date.
    EXPECT_EQ(hair.updates, 1);
    CountingGuides guides;
    ASSERT_NE(ScriptedContainer(guides.GetInterface(Kavrilon::GuidesObjectInterfaceId)), nullptr);
    EXPECT_EQ(guides.updates, 0);
}

// Compares what an object drew on its node with what its container draws into a window set up alike.
void ExpectSameDrawing(const GraphicsWindow& drawn, const GraphicsWindow& expected)
{
    const GraphicsRecording& a = drawn.Recording();
    const GraphicsRecording& b = expected.Recording();
    // An ASSERT, because the loop takes its length from the first recording and uses it to index
    // the second.
    ASSERT_EQ(a.calls.size(), b.calls.size());
    for (size_t i = 0; i < a.calls.size(); ++i) {
        const DrawCall& x = a.calls[i];
        const DrawCall& y = b.calls[i];
        SCOPED_TRACE("call " + std::to_string(i));
        EXPECT_EQ(x.kind, y.kind);
        ASSERT_EQ(x.count, y.count);
        ASSERT_EQ(x.hasNormals, y.hasNormals);
        EXPECT_EQ(x.lineColor, y.lineColor);
        for (uint32_t j = 0; j < x.count; ++j) {
            // The points of all calls lie in one array for each recording, and a call names where
            // its own begin. Each side therefore uses its own offset, and normals have another
            // offset of their own.
            EXPECT_EQ(a.points[x.first + j], b.points[y.first + j]) << j;
            if (x.hasNormals) {
                EXPECT_EQ(a.normals[x.normalFirst + j], b.normals[y.normalFirst + j]) << j;
            }
        }
    }
}

TEST(HostStrandObjects, ObjectsDrawOnTheirNodeWhatTheirContainersDraw)
{
    PluginSession session;
    const Point3 wire(1.0f, 0.0f, 0.0f);
    HairObject* hair = session.NewHair();
    // 40 points: the container draws pieces of 31 points with normals facing the view.
    FillStraight(*hair->GetHair(false), 3, 40, InFront);
    INode* node = session.core->CreateObjectNode(hair, "Hair001");
    // A packed colour has red in its lowest byte, so 0x0000FF is pure red, the (1, 0, 0) that the
    // comparison window is given.
    node->SetWireColor(0x0000FF);
    ViewExp view;
    const Matrix3 viewTM = view.GetAffineTM();
    hair->Display(0, node, &view, 0);
    GraphicsWindow expected;
    // The object is expected to set the node's transform and wire colour before it lets its
    // container draw. The same is done by hand here, so what remains to compare is the drawing
    // itself.
    expected.setTransform(node->GetObjectTM(0));
    expected.setColor(LINE_COLOR, wire);
    hair->GetHair(false)->DisplayStrands(expected, &viewTM);
    // Three strands in two pieces each. Checking the number first keeps two empty recordings from
    // passing as equal.
    ASSERT_EQ(expected.Recording().calls.size(), 6u);
    ExpectSameDrawing(*view.getGW(), expected);
    view.getGW()->ClearRecording();
    hair->GetHair(false)->SetLegacyDisplayFlagB(true);
    hair->Display(0, node, &view, 0);
    EXPECT_TRUE(view.getGW()->Recording().calls.empty()) << "the container's flag silences the object";

    // Guides in their own colours, without the hidden strand.
    GuidesObject* object = ThreeGuides(session);
    Guides& guides = object->GetOwnGuides();
    const int32_t hidden[] = {10};
    const int32_t selected[] = {11};
    guides.SetHiddenStrandIds(hidden, 1);
    guides.SetSelectedStrandIds(selected, 1);
    guides.displayMode = 1;
    guides.SetDisplayFlags(Guides::DisplaySelectionBlue);
    INode* guidesNode = session.core->CreateObjectNode(object, "Guides001");
    guidesNode->SetWireColor(0x0000FF);
    ViewExp guidesView;
    object->Display(0, guidesNode, &guidesView, 0);
    GraphicsWindow expectedGuides;
    expectedGuides.setTransform(guidesNode->GetObjectTM(0));
    expectedGuides.setColor(LINE_COLOR, wire);
    guides.DisplayStrands(expectedGuides, &viewTM);
    // Id 10 is hidden, which leaves two of the three strands, and at four points each strand is a
    // single piece.
    ASSERT_EQ(expectedGuides.Recording().calls.size(), 2u);
    ExpectSameDrawing(*guidesView.getGW(), expectedGuides);
}

TEST(HostStrandObjects, HitTestingGoesThroughTheContainers)
{
    struct Case {
        const char* name;
        bool guides;
        bool hideStrandZero;
        bool flagB;
        bool movedOff;  // the node carries the strands away from the cursor
        int hit;
    };
    // Flag B stops the picking of hair but not of guides, so the two kinds of object must not
    // share that check. Guides instead stop answering when the strand under the cursor is hidden.
    const Case cases[] = {
        {"hair", false, false, false, false, 1},
        {"hair with flag B", false, false, true, false, 0},
        {"hair on a moved node", false, false, false, true, 0},
        {"guides", true, false, false, false, 1},
        {"guides, the strand under the cursor hidden", true, true, false, false, 0},
        {"guides with flag B", true, false, true, false, 1},
        {"guides on a moved node", true, false, false, true, 0},
    };
    PluginSession session;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Object* object = nullptr;
        Hair* container = nullptr;
        if (c.guides) {
            GuidesObject* guides = session.NewGuides();
            container = &guides->GetOwnGuides();
            object = guides;
        } else {
            HairObject* hair = session.NewHair();
            container = hair->GetHair(false);
            object = hair;
        }
        FillStraight(*container, 2, 5, InFront);
        if (c.hideStrandZero) {
            // These strands were given no ids of their own, so strand 0 is named by its index.
            const int32_t hidden[] = {0};
            container->SetHiddenStrandIds(hidden, 1);
        }
        container->SetLegacyDisplayFlagB(c.flagB);
        INode* node = session.core->CreateObjectNode(object);
        if (c.movedOff) {
            Matrix3 tm;
            // The strands stand 10 apart, so a shift of 5 puts them at x = 5 and 15 and leaves
            // neither under the cursor. A shift by the whole distance could have brought another
            // strand there.
            tm.SetTrans(Point3(5.0f, 0.0f, 0.0f));
            node->SetNodeTM(0, tm);
        }
        ViewExp view;
        // The place where the default view shows the axis, and thus strand 0 of InFront. The hit
        // tests below depend on the window keeping its default size.
        IPoint2 at(320, 240);
        EXPECT_EQ(object->HitTest(0, node, POINT_RGN, 1, 0, &at, &view), c.hit);
        // A point far from every strand.
        IPoint2 away(20, 20);
        EXPECT_EQ(object->HitTest(0, node, POINT_RGN, 1, 0, &away, &view), 0);
    }
}

// Moves every point up by one along z.
class Lift : public Deformer {
public:
    // Keeps no state of its own, since with the parallel switch on it may be called from several
    // threads. The index is not used, so every point handed over moves by the same amount.
    Point3 Map(int, Point3 p) override { return p + Point3(0.0f, 0.0f, 1.0f); }
};

TEST(HostStrandObjects, DeformMovesTheSelectedStrandsAloneSerialOrParallel)
{
    PluginSession session;
    struct Case {
        bool withSelection;
        int useSel;
        std::vector<int> moved;  // strands expected to move
    };
    // Asking for the selection when there is none moves all the strands, which agrees with
    // PointSelection giving 1 in that case. With useSel at 0 an existing selection is ignored.
    const Case cases[] = {
        {false, 1, {0, 1, 2}},
        {true, 0, {0, 1, 2}},
        {true, 1, {1}},
    };
    // The switch is global to the program, so its value is kept here and put back at the end. No
    // ASSERT stands between the two places, so a failed check does not skip the restoring.
    const bool parallel = Tavrin::ParallelForEnabled;
    for (bool parallelOn : {false, true}) {
        Tavrin::ParallelForEnabled = parallelOn;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(parallelOn) + " " + std::to_string(c.withSelection) + std::to_string(c.useSel));
            GuidesObject* object = ThreeGuides(session);
            if (c.withSelection) {
                const int32_t selected[] = {11};
                object->GetOwnGuides().SetSelectedStrandIds(selected, 1);
            }
            Lift lift;
            object->Deform(&lift, c.useSel);
            for (int s = 0; s < 3; ++s) {
                const bool moves = std::find(c.moved.begin(), c.moved.end(), s) != c.moved.end();
                // Vertex 4s + 2 is point 2 of strand s and starts at z = 2. Strand 1 moves by the
                // full 1 although its root weight is 0.5: the selection decides whether a strand
                // moves, not how far.
                EXPECT_EQ(object->GetPoint(4 * s + 2).z, moves ? 3.0f : 2.0f) << "strand " << s;
            }
            object->DeleteThis();
        }
    }
    Tavrin::ParallelForEnabled = parallel;
}

TEST(HostStrandObjects, GuidesConvertToSplinesAndToHair)
{
    PluginSession session;
    GuidesObject* object = ThreeGuides(session);
    session.core->CreateObjectNode(object);
    EXPECT_TRUE(object->CanConvertToType(splineShapeClassID));
    EXPECT_TRUE(object->CanConvertToType(Kavrilon::StrandsInputTypeClassId));
    // Guides already serve as strands input, so the same object comes back. A caller must compare
    // the result with the source before deleting it, or it would delete the source; the two
    // conversions below do make new objects.
    EXPECT_EQ(object->ConvertToType(0, Kavrilon::StrandsInputTypeClassId), object);

    auto* shape = static_cast<SplineShape*>(object->ConvertToType(0, splineShapeClassID));
    ASSERT_NE(shape, nullptr);
    ASSERT_EQ(shape->shape.splineCount, 3);
    for (int s = 0; s < 3; ++s) {
        Spline3D* spline = shape->shape.GetSpline(s);
        EXPECT_FALSE(spline->Closed());
        ASSERT_EQ(spline->KnotCount(), 4);
        EXPECT_EQ(spline->GetKnotPoint(3), Point3(static_cast<float>(s), 0.0f, 3.0f));
    }
    shape->DeleteThis();

    // Given to the guides just before the conversion, so that the hair's interval can be seen to
    // come from its source and not from its constructor.
    object->SetChannelValidity(GEOM_CHAN_NUM, Interval(3, 4));
    Object* converted = object->ConvertToType(0, Kavrilon::HairObjectClassId);
    ASSERT_NE(converted, nullptr);
    ASSERT_TRUE(converted->IsSubClassOf(Kavrilon::HairObjectClassId));
    Hair* hair = HairOf(converted);
    EXPECT_EQ(hair->GetStrandCount(), 3);
    EXPECT_EQ(hair->GetVertexCount(), 12);
    EXPECT_EQ(hair->GetStrandChannelCount(Tavrin::Kavrilon::IHair::StrandDataType::PerStrand), 0) << "no channel data";
    EXPECT_EQ(static_cast<HairObject*>(converted)->GetPointT(2, 3, 0), Point3(2.0f, 0.0f, 3.0f));
    EXPECT_EQ(converted->ChannelValidity(0, GEOM_CHAN_NUM), Interval(3, 4));
    converted->DeleteThis();
}

TEST(HostStrandObjects, GuidesChannelQueries)
{
    PluginSession session;
    GuidesObject* object = ThreeGuides(session);
    session.core->CreateObjectNode(object);
    // The first argument chooses the kind of channel: 0 is root data, 1 is vertex data and 2 is
    // the maps of the distribution mesh.
    EXPECT_EQ(object->NumChannels(0, 0), 1);
    EXPECT_EQ(object->NumChannels(1, 0), 1);
    EXPECT_EQ(object->NumChannels(2, 0), 0) << "no distribution mesh";
    // For vertex data the fourth argument is the point along the strand. The expected side reads
    // the container directly, where strand 2 holds the values 8 to 11.
    for (int point = 0; point < 4; ++point)
        EXPECT_EQ(object->GetPointData(1, 0, 2, point, 0), object->GetOwnGuides().GetVertexData(0, 2, point));
    EXPECT_FLOAT_EQ(object->GetPointData(0, 0, 1, 0, 0), 0.5f);
    MaxScript::ClearListener();
    // Root 3 is one past the last. The call answers 0, which could also be a real weight, so the
    // logged message is what tells the two apart.
    EXPECT_EQ(object->GetPointData(0, 0, 3, 0, 0), 0.0f);
    EXPECT_NE(MaxScript::GetListenerText().find(L"GuidesObject::GetPointData() Root index is invalid."), std::wstring::npos);

    Mesh mesh;
    mesh.setNumVerts(3);
    mesh.setNumFaces(1);
    mesh.faces[0].setVerts(0, 1, 2);
    mesh.setNumMaps(2);
    mesh.setMapSupport(1);
    mesh.setNumMapVerts(1, 3);
    mesh.setNumMapFaces(1, 1);
    // The x values are 1, 2, 3 and the y values ten times as large, so a result shows at once
    // which component was read.
    mesh.Map(1).tv = {Point3(1.0f, 10.0f, 0.0f), Point3(2.0f, 20.0f, 0.0f), Point3(3.0f, 30.0f, 0.0f)};
    mesh.Map(1).tf[0].setTVerts(0, 1, 2);
    object->distributionMesh = &mesh;
    // Both names are 15 characters long; the shorter is filled up with spaces, and a comparison
    // with it has to include them.
    EXPECT_EQ(std::wstring(object->ChannelName(2, 0, 0)), L"Vertex Color   ");
    EXPECT_EQ(std::wstring(object->ChannelName(2, 1, 0)), L"Mapping Channel");
    MaxScript::ClearListener();
    EXPECT_EQ(object->ChannelName(2, 5, 0), nullptr);
    EXPECT_EQ(MaxScript::GetListenerText(), L"ChannelName(): Cannot access mesh channel info (5)\n");

    Guides& guides = object->GetOwnGuides();
    guides.SetUsesSurfaceDependency(true);
    // Barycentric weights on face 0 for the root of strand 0. The map value there is 0.5 * 1 +
    // 0.25 * 2 + 0.25 * 3 = 1.75 in x and 17.5 in y.
    Tavrin::Kavrilon::MeshSurfacePosition at{0, Vector3(0.5f, 0.25f, 0.25f)};
    guides.SetSurfaceDependencies(0, 1, &at);
    EXPECT_FLOAT_EQ(object->GetPointData(2, 1, 0, 0, 0), 0.5f * 1.0f + 0.25f * 2.0f + 0.25f * 3.0f);
    EXPECT_FLOAT_EQ(object->GetPointData(2, 1, 0, 1, 0), 0.5f * 10.0f + 0.25f * 20.0f + 0.25f * 30.0f);
    EXPECT_FLOAT_EQ(object->GetPointData(2, 1, 0, 7, 0), object->GetPointData(2, 1, 0, 0, 0)) << "7 reads component 0";
    // The mesh is a local, and the guides belong to a session that outlives it, so the raw pointer
    // is taken back before the mesh goes.
    object->distributionMesh = nullptr;
}

TEST(HostStrandObjects, ChannelPrimitivesCheckTheirArgumentsAndTheNode)
{
    PluginSession session;
    GuidesObject* object = ThreeGuides(session);
    object->GetOwnGuides().SetVertexDataChannelName(0, L"weight");
    session.core->CreateObjectNode(object, "Guides001");
    session.core->CreateObjectNode(session.NewHair(), "Hair001");
    struct Case {
        const char* script;
        const wchar_t* expected;  // the listener's text, in part
    };
    // The boolean chooses between root data (true) and vertex data (false): "weight" was given to
    // vertex channel 0 and is found with false. The remaining rows fail by the number of
    // arguments, by a node that holds hair and not guides, and by a channel that does not exist.
    // Each shows as text in the listener and does not end the test.
    const Case cases[] = {
        {"print (KvGetStrandChannelCount $Guides001 true)", L"1"},
        {"print (KvGetStrandChannelName $Guides001 false 0)", L"\"weight\""},
        {"KvGetStrandChannelCount $Guides001 true 1", L"Argument count error: KvGetStrandChannelCount wanted 2, got 3"},
        {"KvGetStrandChannelName $Guides001 true", L"Argument count error: KvGetStrandChannelName wanted 3, got 2"},
        {"KvGetStrandChannelCount $Hair001 true", L"Runtime error"},
        {"KvGetStrandChannelName $Guides001 true 4", L"Runtime error"},
    };
    for (const Case& c : cases) {
        MaxScript::ClearListener();
        ExecuteMAXScriptScript(c.script, FALSE);
        EXPECT_NE(MaxScript::GetListenerText().find(c.expected), std::wstring::npos)
            << c.script;
    }
}

TEST(HostStrandObjects, ClonesAndCopiesShareOrCopyAsTheStackNeeds)
{
    PluginSession session;
    HairObject* hair = session.NewHair();
    FillStraight(*hair->GetHair(false), 2, 3);
    hair->groupRenderingProperties.resize(2);
    hair->groupRenderingProperties[1].radius = 4.0f;
    hair->SetChannelValidity(GEOM_CHAN_NUM, Interval(0, 5));
    RemapDir remap;
    auto* clone = static_cast<HairObject*>(static_cast<Object*>(hair->Clone(remap)));
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(HairOf(clone)->GetVertexCount(), 6);
    EXPECT_FALSE(HairOf(clone)->SharesArraysWith(*HairOf(hair), Kavrilon::GeometryChannel)) << "a deep copy";
    // The two group records and the default one.
    EXPECT_EQ(clone->GetRenderingPropertiesCount(), 3);
    EXPECT_EQ(clone->ChannelValidity(0, GEOM_CHAN_NUM), FOREVER) << "validity is not cloned";

    Object* shallow = hair->MakeShallowCopy(GEOM_CHANNEL | TOPO_CHANNEL);
    ASSERT_NE(shallow, nullptr);
    EXPECT_TRUE(HairOf(shallow)->SharesArraysWith(*HairOf(hair), Kavrilon::GeometryChannel));
    EXPECT_EQ(static_cast<HairObject*>(shallow)->GetRenderingPropertiesCount(), 3);
    // Gives the copy geometry arrays of its own. This has to be done before anything writes to a
    // shallow copy, whose arrays are otherwise those of the source.
    shallow->NewAndCopyChannels(GEOM_CHANNEL);
    EXPECT_FALSE(HairOf(shallow)->SharesArraysWith(*HairOf(hair), Kavrilon::GeometryChannel));
    shallow->DeleteThis();
    EXPECT_EQ(HairOf(hair)->GetVertexCount(), 6) << "the source keeps what it shared";
    // The source goes before the clone is read again, so arrays that were still shared without
    // being owned would show here.
    hair->DeleteThis();
    EXPECT_EQ(HairOf(clone)->GetVertexCount(), 6);
    clone->DeleteThis();

    GuidesObject* guides = ThreeGuides(session);
    guides->SetSubSelState(2);
    auto* guidesClone = static_cast<GuidesObject*>(static_cast<Object*>(guides->Clone(remap)));
    ASSERT_NE(guidesClone, nullptr);
    EXPECT_EQ(guidesClone->GetOwnGuides().GetStrandCount(), 3);
    EXPECT_EQ(guidesClone->GetSubselState(), 2u) << "display members come along";
    // The clone has the strands but is not marked as updated, so its first use brings an update of
    // its own and does not rely on the source's state.
    EXPECT_FALSE(guidesClone->IsGuidesUpdated());
    guidesClone->DeleteThis();
    guides->DeleteThis();
}

Kavrilon::BakedGuidesObject* NewBaked(PluginSession& session)
{
    return static_cast<Kavrilon::BakedGuidesObject*>(
        static_cast<Object*>(session.core->CreateInstance(GEOMOBJECT_CLASS_ID, Kavrilon::BakedGuidesObjectClassId)));
}

// Baked guides holding something in every stored array.
Kavrilon::BakedGuidesObject* FullBaked(PluginSession& session)
{
    Kavrilon::BakedGuidesObject* baked = NewBaked(session);
    Guides& g = baked->GetOwnGuides();
    g.SetUsesStrandTopology(true);
    g.SetUsesPerStrandTransformations(true);
    g.SetUsesSurfaceDependency(true);
    g.SetUsesGuideDependency(true);
    FillStraight(g, 3, 4);
    Tavrin::Geometry::Matrix34 moved;
    // Elements 0, 4 and 8 are the diagonal of the 3 by 3 part, which makes it the identity; the
    // translation follows in elements 9 to 11. Setting element 9 to 5 moves strand 1 by 5 along x.
    for (int i = 0; i < 12; ++i)
        moved[i] = i % 4 == 0 ? 1.0f : 0.0f;
    moved[9] = 5.0f;
    g.SetStrandToObjectTransforms(1, 1, &moved);
    const Tavrin::Kavrilon::MeshSurfacePosition positions[3] = {{0, Vector3(1, 0, 0)}, {1, Vector3(0, 1, 0)}, {2, Vector3(0.5f, 0.5f, 0)}};
    g.SetSurfaceDependencies(0, 3, positions);
    Tavrin::Kavrilon::GuideDependency dependency;
    dependency.guideIndex[0] = 2;
    dependency.weight[0] = 0.75f;
    g.SetGuideDependencies(2, 1, &dependency);
    g.SetUsesStrandIds(true);
    const int32_t ids[] = {40, 41, 42};
    g.SetStrandIds(0, 3, ids);
    g.SetUsesStrandGroups(true);
    // The groups differ from the strand indices and from the ids, so an array loaded into
    // another's place would be noticed.
    const int32_t groups[] = {3, 0, 7};
    g.SetStrandGroups(0, 3, groups);
    g.SetRootDataCount(2);
    g.SetRootData(1, 2, 0.125f);
    // A letter outside ASCII, so that a name cut down to single bytes on its way to the file would
    // not come back equal.
    g.SetRootDataChannelName(1, L"painted\u00e9");
    g.SetStrandChannelCount(Tavrin::Kavrilon::IHair::StrandDataType::PerVertex, 1);
    g.SetVertexValue(0, 7, 0.5f);
    g.SetVertexDataChannelName(0, L"weight");
    BitArray bits(3);
    bits.Set(1);
    g.SetStrandSelection(bits);
    // In these two arrays a set bit means visible and unfrozen, so clearing bit 2 hides strand 2
    // and clearing bit 0 freezes strand 0. A different strand is used for the selection, the
    // hidden bit and the frozen bit, which keeps them from being confused.
    BitArray visible(3);
    visible.SetAll();
    visible.Clear(2);
    g.SetVisibleStrands(visible);
    BitArray unfrozen(3);
    unfrozen.SetAll();
    unfrozen.Clear(0);
    g.SetUnfrozenStrands(unfrozen);
    return baked;
}

TEST(HostBakedGuides, EveryChunkRoundTripsThroughTheScene)
{
    PluginSession session;
    Kavrilon::BakedGuidesObject* baked = FullBaked(session);
    const Guides before = baked->GetOwnGuides();
    Object* loadedObject = RoundTrip(*session.core, baked);
    ASSERT_NE(loadedObject, nullptr);
    ASSERT_TRUE(loadedObject->IsSubClassOf(Kavrilon::BakedGuidesObjectClassId));
    EXPECT_TRUE(loadedObject->IsSubClassOf(Kavrilon::GuidesObjectClassId));
    const Guides& after = static_cast<Kavrilon::BakedGuidesObject*>(loadedObject)->GetOwnGuides();

    ASSERT_EQ(after.GetStrandCount(), 3);
    ASSERT_EQ(after.GetVertexCount(), 12);
    std::vector<Vector3> a(12), b(12);
    // Read in strand space, that is, as stored. In object space strand 1's transform would be
    // mixed in, and a fault in the transforms could not be told from one in the points.
    before.GetVertices(0, 12, a.data(), Tavrin::Kavrilon::IHair::CoordinateSpace::Strand);
    after.GetVertices(0, 12, b.data(), Tavrin::Kavrilon::IHair::CoordinateSpace::Strand);
    EXPECT_EQ(a, b);
    Tavrin::Geometry::Matrix34 transform;
    ASSERT_TRUE(after.GetStrandToObjectTransforms(1, 1, &transform));
    EXPECT_EQ(transform[9], 5.0f);
    Tavrin::Kavrilon::MeshSurfacePosition position;
    ASSERT_TRUE(after.GetSurfaceDependencies(2, 1, &position));
    EXPECT_EQ(position.faceIndex, 2);
    EXPECT_EQ(position.barycentricCoordinate[1], 0.5f);
    Tavrin::Kavrilon::GuideDependency dependency;
    ASSERT_TRUE(after.GetGuideDependencies(2, 1, &dependency));
    EXPECT_EQ(dependency.guideIndex[0], 2);
    EXPECT_EQ(dependency.weight[0], 0.75f);
    int32_t ids[3] = {}, groups[3] = {};
    after.GetStrandIds(0, 3, ids);
    after.GetStrandGroups(0, 3, groups);
    EXPECT_EQ(ids[2], 42);
    EXPECT_EQ(groups[2], 7);
    EXPECT_EQ(after.RootDataCount(), 2);
    EXPECT_EQ(after.GetRootData(1, 2), 0.125f) << "root data channels survive";
    EXPECT_EQ(std::wstring(after.GetRootDataChannelName(1).name), L"painted\u00e9");
    EXPECT_EQ(after.GetVertexValue(0, 7), 0.5f) << "vertex weights survive";
    EXPECT_EQ(std::wstring(after.GetVertexDataChannelName(0).name), L"weight");
    EXPECT_EQ(after.GetStrandSelection()[1], 1);
    EXPECT_EQ(after.GetStrandSelection()[0], 0);
    EXPECT_EQ(after.GetVisibleStrands()[2], 0);
    EXPECT_EQ(after.GetVisibleStrands()[1], 1);
    EXPECT_EQ(after.GetUnfrozenStrands()[0], 0);
    EXPECT_EQ(after.GetUnfrozenStrands()[1], 1);
}

TEST(HostBakedGuides, OlderVersionsInvertTheHiddenAndFrozenBitsAndShortChunksFail)
{
    PluginSession session;
    Kavrilon::BakedGuidesObject* baked = NewBaked(session);
    FillStraight(baked->GetOwnGuides(), 3, 2);
    ChunkWriter writer;
    ASSERT_EQ(baked->Save(&writer), IO_OK);
    std::vector<uint8_t> bytes = writer.Bytes();
    // The version chunk comes first: its payload follows the 11-byte header.
    ASSERT_EQ(bytes[CHUNK_HEADER_SIZE], 3);
    // Only the number is changed; the bits in the file stay as version 3 wrote them. All three
    // strands were written as visible and unfrozen, so a reader that takes the bits in the older
    // sense finds all three hidden and frozen.
    bytes[CHUNK_HEADER_SIZE] = 2;
    Kavrilon::BakedGuidesObject* older = NewBaked(session);
    ChunkReader reader(bytes);
    ASSERT_EQ(older->Load(&reader), IO_OK);
    const Guides& guides = older->GetOwnGuides();
    EXPECT_EQ(guides.GetStrandCount(), 3);
    for (int s = 0; s < 3; ++s) {
        EXPECT_EQ(guides.GetVisibleStrands()[s], 0) << "hidden in a version 2 file";
        EXPECT_EQ(guides.GetUnfrozenStrands()[s], 0);
    }

    // Every cut of the file fails and leaves the guides as they were.
    const std::vector<uint8_t>& whole = writer.Bytes();
    // The cuts fall inside the first header, inside the vertex chunk's header (which covers bytes
    // 30 to 40), at the middle, and one byte before the end.
    for (size_t cut : {size_t(5), size_t(40), whole.size() / 2, whole.size() - 1}) {
        Kavrilon::BakedGuidesObject* target = NewBaked(session);
        // Five vertices, while the file holds 3 * 2 = 6, so a count of 5 after the failed load
        // shows that the target still has its own strands.
        FillStraight(target->GetOwnGuides(), 1, 5);
        std::vector<uint8_t> part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
        ChunkReader cutReader(part);
        EXPECT_NE(target->Load(&cutReader), IO_OK) << cut;
        EXPECT_EQ(target->GetOwnGuides().GetVertexCount(), 5) << cut;
        target->DeleteThis();
    }
    // A whole file whose vertex chunk claims far more points than it holds.
    std::vector<uint8_t> lying = whole;
    // Two chunks with four bytes of payload come first, 15 bytes each with their headers. The
    // vertex chunk thus starts at 30 and its payload, which opens with the point count, at 41. The
    // ASSERT below guards this reckoning should the order of saving change.
    const size_t countAt = 2 * (CHUNK_HEADER_SIZE + 4) + CHUNK_HEADER_SIZE;
    ASSERT_EQ(lying[countAt - CHUNK_HEADER_SIZE], 0x40) << "the vertex chunk's id";
    // About 4.29 billion points, some 51 GB at three floats each. The load has to be refused with
    // an error code, leaving the target's strands alone.
    const uint32_t huge = 0xFFFFFFF0u;
    std::memcpy(&lying[countAt], &huge, sizeof(huge));
    Kavrilon::BakedGuidesObject* target = NewBaked(session);
    FillStraight(target->GetOwnGuides(), 1, 5);
    ChunkReader lyingReader(lying);
    EXPECT_EQ(target->Load(&lyingReader), IO_ERROR);
    EXPECT_EQ(target->GetOwnGuides().GetVertexCount(), 5);
    target->DeleteThis();

    ChunkWriter failing;
    // Thirty bytes are just the two small chunks, so the failure comes with the vertex chunk and
    // not with the first write.
    failing.FailAfterBytes(30);
    EXPECT_EQ(baked->Save(&failing), IO_ERROR);
    older->DeleteThis();
    baked->DeleteThis();
}

TEST(HostBakedGuides, TheDistributionObjectIsValidatedAndBecomesTheSurface)
{
    PluginSession session;
    Kavrilon::BakedGuidesObject* baked = NewBaked(session);
    FillStraight(baked->GetOwnGuides(), 2, 3);
    INode* guidesNode = session.core->CreateObjectNode(baked, "Baked");
    auto* plane = static_cast<Object*>(session.core->CreateInstance(GEOMOBJECT_CLASS_ID, triObjectClassID));
    ASSERT_NE(plane, nullptr);
    Mesh& mesh = static_cast<TriObject*>(plane)->GetMesh();
    mesh.setNumVerts(3);
    mesh.setNumFaces(1);
    mesh.verts = {Point3(0, 0, 0), Point3(1, 0, 0), Point3(0, 1, 0)};
    mesh.faces[0].setVerts(0, 1, 2);
    INode* surface = session.core->CreateObjectNode(plane, "Surface");
    INode* empty = session.core->CreateNode("Empty");
    IParamBlock2* block = baked->GetParamBlock(0);
    ASSERT_NE(block, nullptr);

    // Validation is asked about a value that is not set yet, so these calls leave the block as it
    // is, and the surface can still be accepted as new further down.
    PB2Value candidate;
    candidate.r = surface;
    EXPECT_TRUE(block->Validate(Kavrilon::BakedGuidesObject::Parameter_DistrObj, candidate));
    candidate.r = empty;
    EXPECT_FALSE(block->Validate(Kavrilon::BakedGuidesObject::Parameter_DistrObj, candidate)) << "no mesh";
    candidate.r = guidesNode;
    EXPECT_FALSE(block->Validate(Kavrilon::BakedGuidesObject::Parameter_DistrObj, candidate)) << "guides are no mesh";

    // Setting the parameter does more than store a reference: it also makes the surface the parent
    // of the guides' node, so that moving the surface carries the guides along.
    block->SetValue(Kavrilon::BakedGuidesObject::Parameter_DistrObj, 0, surface);
    EXPECT_EQ(guidesNode->GetParentNode(), surface) << "the guides follow their surface";
    candidate.r = surface;
    EXPECT_FALSE(block->Validate(Kavrilon::BakedGuidesObject::Parameter_DistrObj, candidate)) << "already set";
    // The surface's mesh is fetched during evaluation and not when the parameter is set, so Eval
    // has to run before the mesh is looked at.
    baked->Eval(0);
    EXPECT_EQ(baked->GetSurfaceMesh().getNumFaces(), 1);
    EXPECT_TRUE(static_cast<bool>(baked->GetOwnGuides().GetDistributionMesh()));

    // The conversion time is kept and changes nothing shown.
    std::vector<Vector3> before(6), after(6);
    // Taken after the evaluation that brought in the surface, so any difference afterwards could
    // only come from the conversion time.
    baked->GetOwnGuides().GetVertices(0, 6, before.data(), Tavrin::Kavrilon::IHair::CoordinateSpace::Object);
    const Interval validBefore = baked->ObjectValidity(0);
    block->SetValue(Kavrilon::BakedGuidesObject::Parameter_ConvTime, 0, 480);
    baked->Eval(0);
    baked->GetOwnGuides().GetVertices(0, 6, after.data(), Tavrin::Kavrilon::IHair::CoordinateSpace::Object);
    EXPECT_EQ(before, after);
    EXPECT_EQ(baked->ObjectValidity(0), validBefore);
    EXPECT_EQ(block->GetInt(Kavrilon::BakedGuidesObject::Parameter_ConvTime, 0), 480);
}

// The modify panel opens the "Guides Settings" rollout over the block and closes it again; the
// rollout's controls are the ones its parameters are bound to.
TEST(HostBakedGuides, EditingOpensTheGuidesSettingsRolloutOverTheBlock)
{
    PluginSession session;
    Kavrilon::BakedGuidesObject* baked = NewBaked(session);
    session.core->CreateObjectNode(baked, "Baked");
    IParamBlock2* block = baked->GetParamBlock(0);
    ASSERT_NE(block, nullptr);
    const ParamMapSpec* spec = block->GetDesc()->GetMap(0);
    ASSERT_NE(spec, nullptr);
    EXPECT_EQ(spec->dialogId, 119);
    EXPECT_EQ(spec->titleStringId, 61);

    EXPECT_FALSE(baked->IsEditing());
    baked->BeginEditParams(session.core, 0, nullptr);
    EXPECT_TRUE(baked->IsEditing());
    ASSERT_NE(block->GetMap(0), nullptr) << "the rollout's parameter map";
    {
        // The scope ends this helper before EndEditParams closes the dialog it looks into.
        rollout_testing::PanelRollout rollout(block, 0, 119);
        ASSERT_NE(rollout.dialog, nullptr) << "dialog 119 among the plug-in's resources";
        EXPECT_EQ(block->GetMap(0)->GetHWnd(), rollout.dialog);
        struct Control {
            int id;
            const wchar_t* text;
            ParamID bound;
        };
        // Controls 1279 and 1280 are both bound to the conversion time, so more than one control
        // may lead to the same parameter and the lookup goes from control to parameter.
        for (const Control& c : {Control{1057, L"Dist Obj", Kavrilon::BakedGuidesObject::Parameter_DistrObj},
                                 Control{1278, L"Topology-Based", Kavrilon::BakedGuidesObject::Parameter_TopoOrient},
                                 Control{1279, L"", Kavrilon::BakedGuidesObject::Parameter_ConvTime},
                                 Control{1280, L"", Kavrilon::BakedGuidesObject::Parameter_ConvTime}}) {
            SCOPED_TRACE(c.id);
            HWND control = GetDlgItem(rollout.dialog, c.id);
            ASSERT_NE(control, nullptr);
            wchar_t text[64] = {};
            GetWindowTextW(control, text, 64);
            EXPECT_EQ(std::wstring(text), c.text);
            EXPECT_EQ(block->GetDesc()->ParamForControl(0, c.id), c.bound);
        }
    }
    baked->EndEditParams(session.core, 0, nullptr);
    EXPECT_FALSE(baked->IsEditing());
    EXPECT_EQ(block->GetMap(0), nullptr) << "closed with the panel";
}

TEST(HostBakedGuides, CollapsingGuidesBakesThemWithoutDisplayFlagsOrSurface)
{
    PluginSession session;
    GuidesObject* object = ThreeGuides(session);
    // Set to something other than its default, as is the surface after it, so that the checks at
    // the end see them dropped and not simply never there.
    object->GetOwnGuides().displayFlags = Guides::DisplayChannels;
    object->GetOwnGuides().SetDistributionMesh(
        Tavrin::Plugins::Kavrilon::TriangleMeshAccessHandle(std::make_shared<Tavrin::Plugins::TriangleMesh>()));
    session.core->CreateObjectNode(object);
    Object* collapsed = object->CollapseObject();
    ASSERT_NE(collapsed, nullptr);
    ASSERT_TRUE(collapsed->IsSubClassOf(Kavrilon::BakedGuidesObjectClassId));
    const Guides& baked = static_cast<GuidesObject*>(collapsed)->GetOwnGuides();
    EXPECT_EQ(baked.GetStrandCount(), 3);
    // The weight of strand 2 is 0.25 * 3 = 0.75: the strands' own data goes into the baked guides,
    // while what belongs to display and surface stays behind.
    EXPECT_EQ(baked.GetRootData(0, 2), 0.75f);
    EXPECT_EQ(baked.displayFlags, 0);
    EXPECT_FALSE(static_cast<bool>(baked.GetDistributionMesh()));
    collapsed->DeleteThis();
}

// Replays the fuzzing corpus of the objects' scene chunks: every input loads or is refused without
// a crash, and what loads saves and loads again. The chunks the objects wrote themselves must load.
TEST(HostStrandObjects, SceneChunkCorpusReplays)
{
    const std::filesystem::path corpus =
        std::filesystem::path(KAVRILON_SOURCE_DIR) / "plugins/autodesk/max/tests/data/objectscorpus";
    if (!std::filesystem::exists(corpus))
        GTEST_SKIP() << "no corpus";
    PluginSession session;
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        const std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        std::ifstream in(entry.path(), std::ios::binary);
        // The extra parentheses around the first iterator keep the line from being read as the
        // declaration of a function.
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto newBakedHair = [&session] {
            return static_cast<Object*>(session.core->CreateInstance(GEOMOBJECT_CLASS_ID, Kavrilon::BakedHairObjectClassId));
        };
        // Each input is offered to all four kinds of object, whichever of them wrote it. The
        // second set receives what the first one saves, so a loaded object is not loaded into
        // twice.
        Object* objects[] = {session.NewHair(), session.NewGuides(), NewBaked(session), newBakedHair()};
        Object* again[] = {session.NewHair(), session.NewGuides(), NewBaked(session), newBakedHair()};
        int loads = 0;
        for (int i = 0; i < 4; ++i) {
            // A reader moves forward as it is used, so each object gets one that starts at the
            // beginning of the bytes.
            ChunkReader reader(bytes);
            const IOResult loaded = objects[i]->Load(&reader);
            // Run whether or not the load succeeded, so that callbacks registered by a load that
            // was then refused are tried as well.
            reader.RunPostLoadCallbacks();
            if (loaded == IO_OK) {
                // The baked hair is loaded and saved like the rest but not counted, so a
                // "written-" input has to load into the hair, the guides and the baked guides to
                // reach the 3 expected below.
                if (i < 3)
                    ++loads;
                ChunkWriter writer;
                ASSERT_EQ(objects[i]->Save(&writer), IO_OK) << i;
                ChunkReader back(writer.Bytes());
                EXPECT_EQ(again[i]->Load(&back), IO_OK) << i;
                back.RunPostLoadCallbacks();
            }
            objects[i]->DeleteThis();
            again[i]->DeleteThis();
        }
        if (name.starts_with("written-")) {
            EXPECT_EQ(loads, 3);
        }
        ++files;
    }
    // A corpus directory that exists but is empty fails here, while one that is absent skips the
    // test above.
    EXPECT_GT(files, 0);
}

// Replays the corpus of whole scene files read with the plug-in loaded (the seeds are scenes the
// example scenes saved): each loads whole, and an input named "bad-" loads or is refused, never
// crashes.
TEST(HostStrandObjects, WholeSceneCorpusReplaysWithThePlugin)
{
    const auto files = ReadCorpus("pluginsceneload");
    if (!files)
        GTEST_SKIP() << "no corpus";
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    for (const CorpusFile& file : *files) {
        SCOPED_TRACE(file.name);
        std::string error;
        // All the files go through one session, so each scene is read into a core that has already
        // taken the ones before it, refused ones included.
        const IOResult result = LoadSceneFromBytes(*session.core, file.bytes, error);
        if (!file.name.starts_with("bad-")) {
            EXPECT_EQ(result, IO_OK) << error;
            // A success code alone could also come from a scene with nothing in it, so at least
            // one node must stand under the root.
            EXPECT_GT(session.core->GetRootNode()->NumberOfChildren(), 0);
        }
    }
    EXPECT_FALSE(files->empty());
}

}  // namespace
