// The "Hair" and "Guides" scripting interfaces, called by function id with argument lists as the
// host builds them.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hair/tests/haircapturelog.h"
#include "platform/max/classes/classdesc.h"
#include "platform/max/core/interface.h"
#include "platform/max/maxscript/exceptions.h"
#include "platform/max/maxscript/listener.h"
#include "platform/max/pipeline/triobject.h"
#include "platform/max/values/outofrange.h"
#include "platform/max/values/tab.h"
#include "plugins/autodesk/max/kavrilon/private/guides.h"
#include "plugins/autodesk/max/kavrilon/private/hair.h"
#include "plugins/autodesk/max/kavrilon/private/hairfpinterface.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {
namespace {

using CoordinateSpace = IHair::CoordinateSpace;
using Tavrin::Kavrilon::Testing::HairCaptureLog;

FPValue Int(int v) { return FPValue(TYPE_INT, v); }
// A boolean travels as an integer with its own type tag, 1 or 0.
FPValue Bool(bool v) { return FPValue(TYPE_BOOL, v ? 1 : 0); }
FPValue Float(float v) { return FPValue(TYPE_FLOAT, v); }

// Topology strands; strand s point i at (i, s, 0); surface and guide dependencies on.
template <class Container>
std::unique_ptr<Container> MakeStrands(std::initializer_list<int32_t> pointCounts)
{
    // The dependency and transform features are switched on up front because the scripting
    // functions need their storage; without it a guide entry cannot even be read.
    auto hair = std::make_unique<Container>();
    hair->SetStrandTopologyUsed(true);
    hair->SetUsesSurfaceDependency(true);
    hair->SetUsesGuideDependency(true);
    hair->SetUsesPerStrandTransformations(true);
    hair->SetMaintainsVertexStrandTable(true);
    hair->SetStrandCount(static_cast<int32_t>(pointCounts.size()));
    std::vector<StrandTopology> topologies;
    std::vector<Vector3> points;
    int32_t strand = 0;
    for (int32_t count : pointCounts) {
        // The number of points so far is the first vertex of the next strand: counts {3, 4} give
        // {0, 3} and {3, 4}. This has to come before the strand's points are added.
        topologies.push_back({static_cast<int32_t>(points.size()), count});
        for (int32_t i = 0; i < count; ++i)
            points.emplace_back(static_cast<float>(i), static_cast<float>(strand), 0.0f);
        ++strand;
    }
    hair->SetVertexCount(static_cast<int32_t>(points.size()));
    // By now strand has counted up to the number of strands, so it serves as the length here.
    hair->SetStrandTopologies(0, strand, topologies.data());
    // Written in strand space. Until a test sets a transform the strand transforms are identity,
    // so object space reads give the same numbers.
    hair->SetVertices(0, static_cast<int32_t>(points.size()), points.data(), CoordinateSpace::Strand);
    return hair;
}

// Builds an argument list even when there are no arguments, so a test for a null list has to call
// Invoke itself. Without a result pointer the answer goes into a local value and is dropped.
FPStatus Call(FPInterface& fpi, int id, std::initializer_list<FPValue> args, FPValue* result = nullptr)
{
    FPParams params(args);
    FPValue ignored;
    return fpi.Invoke(static_cast<FunctionID>(id), 0, result ? *result : ignored, &params);
}

// Compares the two descriptors with fixed ids, names and function counts, since scripts address
// the interfaces through these.
TEST(HostHairScripting, DescriptorsPublishTheTables)
{
    auto hair = std::make_unique<Hair>();
    Guides guides;
    struct Case {
        FPInterface* fpi;
        Interface_ID id;
        const wchar_t* name;
        size_t functions;
        Class_ID classId;
        const char* internalName;
    };
    const Case cases[] = {
        {hair->GetFPInterface(), Interface_ID(0x57106329, 0x6FC35473), L"Hair", 50, Class_ID(0x3D7E02F5, 0x42AE0215),
         "HairFPInterfaceWrapper"},
        {guides.GetGuidesFPInterface(), Interface_ID(0x1F7225B3, 0x346703D5), L"Guides", 29,
         Class_ID(0x12ED080B, 0x114132DE), "IKavrGuides"},
    };
    for (const Case& c : cases) {
        FPInterfaceDesc* desc = c.fpi->GetDesc();
        ASSERT_NE(desc, nullptr);
        EXPECT_EQ(desc->GetID(), c.id);
        EXPECT_EQ(desc->internal_name, c.name);
        EXPECT_EQ(desc->flags, static_cast<uint32_t>(FP_MIXIN));
        EXPECT_EQ(desc->functions.size(), c.functions);
        EXPECT_EQ(desc->cd->ClassID(), c.classId);
        EXPECT_STREQ(desc->cd->InternalName(), c.internalName);
        EXPECT_EQ(desc->cd->IsPublic(), 0);
        EXPECT_EQ(desc->cd->SuperClassID(), static_cast<SClass_ID>(0x200));
        EXPECT_EQ(static_cast<FPMixinInterface*>(c.fpi)->GetDescByID(Interface_ID(1, 2)), nullptr);
        FPValue result;
        // Ids start at 0, so the function count is itself the first id without a function: 50 for
        // Hair and 29 for Guides.
        EXPECT_EQ(Call(*c.fpi, static_cast<int>(c.functions), {}, &result), FPS_NO_SUCH_FUNCTION);
    }
    // Ids, names and types as scripts see them, for a function of each kind.
    const FPFunctionDef* setRootTM = hair->GetFPInterface()->GetDesc()->GetFunction(FunctionID{9});
    // Asserted, not expected, because the next lines go through the pointer.
    ASSERT_NE(setRootTM, nullptr);
    EXPECT_EQ(setRootTM->internal_name, L"SetRootTM");
    ASSERT_EQ(setRootTM->params.size(), 2u);
    EXPECT_EQ(setRootTM->params[1].type, TYPE_MATRIX3);
    EXPECT_EQ(hair->GetFPInterface()->GetDesc()->GetFunction(FunctionID{28})->params[0].type, TYPE_POINT3_TAB);
    EXPECT_EQ(guides.GetGuidesFPInterface()->GetDesc()->GetFunction(FunctionID{27})->result_type, TYPE_BITARRAY);

    // The descriptors create default containers.
    std::unique_ptr<Guides> created(static_cast<Guides*>(guides.GetGuidesFPInterface()->GetDesc()->cd->Create()));
    // One root data channel is the default, and also the fewest that SetRootDataCount-style calls
    // in the Guides test are allowed to leave.
    EXPECT_EQ(created->RootDataCount(), 1);
}

TEST(HostHairScripting, MissingArgumentsRaiseTheHostErrorAndChangeNothing)
{
    auto hair = MakeStrands<Hair>({3, 3});
    Matrix3 before;
    hair->GetStrandTransform(0, before);
    // Function 9 takes a root and a matrix; here the matrix is missing.
    FPParams oneArgument({Int(0)});
    FPValue result;
    // Written out instead of EXPECT_THROW because the text of the error matters as well as its
    // type.
    try {
        hair->GetFPInterface()->Invoke(FunctionID{9}, 0, result, &oneArgument);
        ADD_FAILURE() << "no error";
    } catch (const MaxSDK::OutOfRangeException& error) {
        EXPECT_STREQ(error.what(), "Argument index out of bounds, passed into a MaxSDK::Array::operator[]");
    }
    Matrix3 after;
    hair->GetStrandTransform(0, after);
    EXPECT_EQ(after, before);
    // A null argument list is treated like one that is too short, not dereferenced.
    EXPECT_THROW(hair->GetFPInterface()->Invoke(FunctionID{1}, 0, result, nullptr), MaxSDK::OutOfRangeException);
    EXPECT_EQ(hair->GetStrandCount(), 2);
}

TEST(HostHairScripting, OutOfRangeIndicesRaiseRuntimeErrorsAndChangeNothing)
{
    // Two strands of three points make roots 0 and 1 and vertices 0 to 5 valid, so 2 and 6 in the
    // cases below are the first values past the end.
    auto hair = MakeStrands<Hair>({3, 3});
    const std::vector<Vector3> before(hair->GetVertexArray()->begin(), hair->GetVertexArray()->end());
    Matrix3 tm;
    // Not an identity matrix, so a write that slipped through to strand 1 would show in the check
    // at the end.
    tm.SetTrans(Point3(5.0f, 5.0f, 5.0f));
    struct Case {
        const char* name;
        int id;
        std::vector<FPValue> args;
    };
    const Case cases[] = {
        {"GetRootGID past the end", 3, {Int(2)}},
        {"GetRootGNum negative", 4, {Int(-1)}},
        {"SetRootGID", 5, {Int(2), Int(0)}},
        {"SetRootGNum", 6, {Int(7), Int(1)}},
        {"SetRootTM", 9, {Int(2), FPValue(tm)}},
        {"GetSurfDepFace", 11, {Int(2)}},
        {"SetSurfDepBary", 14, {Int(-1), FPValue(Point3(1.0f, 0.0f, 0.0f))}},
        {"GetGuideDepCSR entry", 16, {Int(0), Int(3)}},
        {"GetGuideDepDSR entry", 17, {Int(0), Int(-1)}},
        {"SetGuideDepCSR root", 18, {Int(2), Int(0), Int(1)}},
        {"SetVertInd", 39, {Int(6), Int(0)}},
    };
    for (const Case& c : cases) {
        FPParams params;
        for (const FPValue& v : c.args)
            params.params.append(v);
        FPValue result;
        // Unlike a missing argument, a wrong index raises RuntimeError, for reads and writes
        // alike.
        EXPECT_THROW(hair->GetFPInterface()->Invoke(static_cast<FunctionID>(c.id), 0, result, &params), RuntimeError)
            << c.name;
    }
    EXPECT_EQ(std::vector<Vector3>(hair->GetVertexArray()->begin(), hair->GetVertexArray()->end()), before);
    // Strand 1 still starts at vertex 3 with three points, so the refused topology writes left it
    // alone.
    EXPECT_EQ(*hair->GetStrandTopology(1), (StrandTopology{3, 3}));
    EXPECT_TRUE(hair->StrandTransform(1).IsIdentity());

    // Without guide-dependency storage the entries cannot be read at all.
    Hair plain;
    plain.SetStrandCount(1);
    // Root 0 and entry 0 are in range here; what raises the error is that guide dependencies were
    // not switched on.
    EXPECT_THROW(Call(*plain.GetFPInterface(), 16, {Int(0), Int(0)}), RuntimeError);
}

TEST(HostHairScripting, TopologyTransformsDependenciesAndPoints)
{
    // Strand 0 owns vertices 0 to 2 and strand 1 owns 3 to 6, which is where the 3 and 4 read back
    // below come from.
    auto hair = MakeStrands<Hair>({3, 4});
    FPInterface& fpi = *hair->GetFPInterface();
    FPValue r;
    ASSERT_EQ(Call(fpi, 3, {Int(1)}, &r), FPS_OK);
    EXPECT_EQ(r.i, 3);
    Call(fpi, 4, {Int(1)}, &r);
    EXPECT_EQ(r.i, 4);
    // A changed point count moves no vertex.
    Call(fpi, 6, {Int(1), Int(2)});
    EXPECT_EQ(*hair->GetStrandTopology(1), (StrandTopology{3, 2}));
    EXPECT_EQ(*hair->GetStrandTopology(0), (StrandTopology{0, 3}));
    // Vertex 6 was the last point of strand 1. With the count cut to 2 it belongs to no strand,
    // yet its position is kept.
    EXPECT_EQ((*hair->GetVertexArray())[6], Vector3(3.0f, 1.0f, 0.0f));
    // The full count comes back because the reads below reach point 2 of this strand.
    Call(fpi, 6, {Int(1), Int(4)});

    Matrix3 tm;
    // A shift of 10 along z makes strand space and object space easy to tell apart: they differ in
    // the third number alone.
    tm.SetTrans(Point3(0.0f, 0.0f, 10.0f));
    EXPECT_EQ(Call(fpi, 9, {Int(1), FPValue(tm)}), FPS_OK);
    Call(fpi, 8, {Int(1)}, &r);
    ASSERT_EQ(r.type, TYPE_MATRIX3);
    EXPECT_EQ(r.m->GetTrans(), Point3(0.0f, 0.0f, 10.0f));
    // Object-space reads and writes go through the strand's transform.
    Call(fpi, 34, {Int(1), Int(2)}, &r);
    // Point 2 of strand 1 is stored as (2, 1, 0), and the transform adds 10 to z. The next read
    // names the same point as vertex 5, that is 3 + 2.
    EXPECT_EQ(*r.p, Point3(2.0f, 1.0f, 10.0f));
    Call(fpi, 30, {Int(5)}, &r);
    EXPECT_EQ(*r.p, Point3(2.0f, 1.0f, 10.0f));
    // Function 36 takes an object space position, so the inverse transform applies on the way in:
    // z is stored as 11 - 10 = 1, which function 33 reads back in strand space.
    Call(fpi, 36, {Int(1), Int(0), FPValue(Point3(1.0f, 1.0f, 11.0f))});
    Call(fpi, 33, {Int(1), Int(0)}, &r);
    EXPECT_EQ(*r.p, Point3(1.0f, 1.0f, 1.0f));
    // Vertex 4 is point 1 of strand 1, so a write by vertex number also has to find the owning
    // strand and undo its shift.
    Call(fpi, 32, {Int(4), FPValue(Point3(0.0f, 0.0f, 10.0f))});
    Call(fpi, 29, {Int(4)}, &r);
    EXPECT_EQ(*r.p, Point3(0.0f, 0.0f, 0.0f));
    Call(fpi, 22, {Int(1)}, &r);
    EXPECT_EQ(r.i, 3);
    Call(fpi, 23, {Int(1)}, &r);
    EXPECT_EQ(r.i, 4);

    // Guide entries and surface records are written, not only read.
    Call(fpi, 18, {Int(1), Int(0), Int(42)});
    Call(fpi, 19, {Int(1), Int(0), Float(0.5f)});
    Call(fpi, 16, {Int(1), Int(0)}, &r);
    EXPECT_EQ(r.i, 42);
    Call(fpi, 17, {Int(1), Int(0)}, &r);
    EXPECT_EQ(r.f, 0.5f);
    // A guide entry that nothing has written reads as -1.
    Call(fpi, 16, {Int(0), Int(0)}, &r);
    EXPECT_EQ(r.i, -1);
    Call(fpi, 13, {Int(0), Int(8)});
    Call(fpi, 14, {Int(0), FPValue(Point3(0.25f, 0.25f, 0.5f))});
    MeshSurfacePosition position;
    // Read through the container and not through a script function, so a matching pair of wrong
    // reads and writes could not pass.
    ASSERT_TRUE(hair->GetSurfaceDependencies(0, 1, &position));
    EXPECT_EQ(position.faceIndex, 8);
    EXPECT_EQ(position.barycentricCoordinate, Vector3(0.25f, 0.25f, 0.5f));

    // Appending takes the first num points of the table; an empty table is the host's error.
    Point3 a(7.0f, 7.0f, 7.0f), b(8.0f, 8.0f, 8.0f);
    Tab<Point3*> table;
    Point3* items[] = {&a, &b};
    table.Append(2, items);
    Call(fpi, 28, {FPValue(TYPE_POINT3_TAB, &table), Int(1)});
    // Seven vertices before and one appended, although the table holds two points.
    EXPECT_EQ(hair->GetVertexCount(), 8);
    Tab<Point3*> empty;
    EXPECT_THROW(Call(fpi, 28, {FPValue(TYPE_POINT3_TAB, &empty), Int(0)}), MaxSDK::OutOfRangeException);
    // Asking for three points of a table of two is a RuntimeError, whereas the empty table above
    // raises the host's own exception.
    EXPECT_THROW(Call(fpi, 28, {FPValue(TYPE_POINT3_TAB, &table), Int(3)}), RuntimeError);
}

// These two point reads differ from the functions that raise an error: a bad root gives a log
// message, the status FPS_OK and a zero point.
TEST(HostHairScripting, ABadRootLogsAndAnswersTheOrigin)
{
    auto hair = MakeStrands<Hair>({3, 3, 3});
    HairCaptureLog log;
    for (int id : {33, 34}) {
        FPValue r;
        ASSERT_EQ(Call(*hair->GetFPInterface(), id, {Int(3), Int(1)}, &r), FPS_OK);
        EXPECT_EQ(*r.p, Point3(0.0f, 0.0f, 0.0f));
    }
    EXPECT_TRUE(log.Logged(L"Invalid strand index 3, strand count: 3"));
}

TEST(HostHairScripting, GuidesLeadBackToTheirOwnHairInterface)
{
    auto hair = MakeStrands<Hair>({2});
    FPValue r;
    Call(*hair->GetFPInterface(), 48, {}, &r);
    EXPECT_EQ(r.type, TYPE_INTERFACE);
    // With no guides attached the answer is still of interface type, holding a null pointer that a
    // script can test.
    EXPECT_EQ(r.fpi, nullptr);

    auto guides = std::make_shared<Guides>();
    hair->SetGuides(guides);
    Call(*hair->GetFPInterface(), 48, {}, &r);
    ASSERT_EQ(r.fpi, guides->GetGuidesFPInterface());
    FPValue asHair;
    // Function 0 of the guides interface leads to the hair interface of the same Guides object,
    // not to that of the Hair it is attached to.
    Call(*r.fpi, 0, {}, &asHair);
    EXPECT_EQ(asHair.fpi, guides->GetFPInterface());
    EXPECT_NE(asHair.fpi, hair->GetFPInterface());
}

TEST(HostHairScripting, DistributionObjectsMustBeTriangleMeshes)
{
    MaxScript::SetListenerEnabled(true);
    MaxScript::ClearListener();
    auto hair = MakeStrands<Hair>({2});
    GeomObject notAMesh;
    Call(*hair->GetFPInterface(), 49, {FPValue(static_cast<ReferenceTarget*>(&notAMesh))});
    // The listener is searched because this message goes there; the refused object leaves the
    // distribution mesh null.
    EXPECT_NE(MaxScript::GetListenerText().find(L"Hair::SetDistrObj() provided object is not a triMesh"),
              std::wstring::npos);
    EXPECT_EQ(hair->GetDistributionHostMesh(), nullptr);
    TriObject tri;
    Call(*hair->GetFPInterface(), 49, {FPValue(static_cast<ReferenceTarget*>(&tri))});
    // The address is compared, so the container refers to the object's own mesh and holds no copy.
    EXPECT_EQ(hair->GetDistributionHostMesh(), &tri.GetMesh());
}

TEST(HostHairScripting, SaveAndLoadUseTheNativeFile)
{
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "kavrilon-fp-save";
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "strands.kvh").string();
    auto hair = MakeStrands<Hair>({3, 2});
    Call(*hair->GetFPInterface(), 46, {FPValue(TYPE_TSTR, path)});
    Hair back;
    back.SetStrandTopologyUsed(true);
    Call(*back.GetFPInterface(), 47, {FPValue(TYPE_TSTR, path)});
    EXPECT_EQ(back.GetVertexCount(), 5);
    EXPECT_EQ(back.GetStrandCount(), 2);
    // Quiet mode keeps the host from putting up a dialog while the load of a missing file fails;
    // it is switched off again right after.
    GetCOREInterface()->SetQuietMode(TRUE);
    EXPECT_THROW(Call(*back.GetFPInterface(), 47, {FPValue(TYPE_TSTR, (dir / "missing.kvh").string())}), RuntimeError);
    GetCOREInterface()->SetQuietMode(FALSE);
    // The failed load leaves the five points of the earlier one in place.
    EXPECT_EQ(back.GetVertexCount(), 5);
    std::filesystem::remove_all(dir);
}

// Vertex data, names, flags, root data and selection are checked on one object, so later steps run
// on what earlier ones set up.
TEST(HostGuidesScripting, DataChannelsFlagsAndSelection)
{
    auto guides = MakeStrands<Guides>({3, 3});
    FPInterface& fpi = *guides->GetGuidesFPInterface();
    FPValue r;
    Call(fpi, 6, {Int(2), Bool(true)});
    EXPECT_EQ(guides->VertexDataCount(), 2);
    // Written by vertex alone and read back from channel 0, so this function works on the first
    // channel.
    Call(fpi, 23, {Int(4), Float(0.75f)});
    Call(fpi, 7, {Int(0), Int(4)}, &r);
    EXPECT_EQ(r.f, 0.75f);
    Call(fpi, 22, {Int(4)}, &r);
    EXPECT_EQ(r.f, 0.75f);
    // A point of a strand is the vertex at the strand's first vertex plus the point.
    Call(fpi, 9, {Int(0), Int(1), Int(1)}, &r);
    // Strand 1 starts at vertex 3, so its point 1 is vertex 4, which was given 0.75 above.
    EXPECT_EQ(r.f, 0.75f);
    Call(fpi, 10, {Int(1), Int(0), Int(2), Float(0.5f)});
    EXPECT_EQ(guides->GetVertexValue(1, 2), 0.5f);
    // The second argument is the strand, and 2 is one past the last. The error type here is
    // std::logic_error.
    EXPECT_THROW(Call(fpi, 9, {Int(0), Int(2), Int(0)}, &r), std::logic_error);

    Call(fpi, 11, {Int(1), FPValue(TYPE_TSTR, "a very long channel name")});
    Call(fpi, 12, {Int(1)}, &r);
    // Channel names are cut to 15 characters.
    EXPECT_STREQ(r.s, "a very long cha");

    Call(fpi, 24, {Int(0x8)});
    Call(fpi, 25, {Int(0x18)}, &r);
    // Just 0x8 of the two bits in 0x18 is set, so the test answers 1 as soon as one of the asked
    // bits is on.
    EXPECT_EQ(r.i, 1);
    Call(fpi, 26, {Int(0x8)});
    Call(fpi, 25, {Int(0x18)}, &r);
    EXPECT_EQ(r.i, 0);

    {
        // The scope ends the capture right after the refused call, which would have taken the root
        // data channels down to 0.
        HairCaptureLog log;
        Call(fpi, 14, {Int(0), Bool(false)});
        EXPECT_TRUE(log.Logged(L"RootDataCount: Can't have fewer than GuidesPerRootDataIndex_User channels!"));
        EXPECT_EQ(guides->RootDataCount(), 1);
    }
    Call(fpi, 21, {Int(1), Float(0.25f)});
    Call(fpi, 20, {Int(1)}, &r);
    EXPECT_EQ(r.f, 0.25f);

    BitArray selection(2);
    selection.Set(1);
    Call(fpi, 28, {FPValue(selection)});
    Call(fpi, 27, {}, &r);
    ASSERT_EQ(r.type, TYPE_BITARRAY);
    EXPECT_EQ(*r.bits, selection);

    EXPECT_THROW(Call(fpi, 5, {FPValue(selection)}), RuntimeError);
    Call(fpi, 2, {FPValue(selection)});
    // Function 2 removes the strands marked in the selection: bit 1 is set, so one of the two
    // strands is left.
    EXPECT_EQ(guides->GetStrandCount(), 1);
}

}  // namespace
}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
