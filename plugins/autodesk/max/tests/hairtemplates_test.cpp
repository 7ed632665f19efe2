// Grooms and the scene: nodes built from grooms and grooms read from nodes, with test classes
// standing in for the strand modifiers under their class ids.

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/operatordefinitionlibrary.h"
#include "core/parametercontainer.h"
#include "core/templates/template.h"
#include "core/tests/capturelog.h"
#include "geometry/native/polygonmesh.h"
#include "geometry/native/splinemesh.h"
#include "nativetools/paths.h"
#include "nativetools/stringtools.h"
#include "platform/max/classes/dlldir.h"
#include "platform/max/core/hostclassdesc.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/fp/interface.h"
#include "platform/max/maxscript/listener.h"
#include "platform/max/maxscript/primitives.h"
#include "platform/max/meshes/primitives.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "platform/max/pipeline/derivedobject.h"
#include "platform/max/pipeline/triobject.h"
#include "platform/max/shapes/shapeobject.h"
#include "platform/max/testing/testmodifiers.h"
#include "platform/max/undo/hold.h"
#include "platform/win32/user.h"
#include "plugins/autodesk/max/kavrilon/private/bakedguidesobject.h"
#include "plugins/autodesk/max/kavrilon/private/hairtemplates.h"
#include "plugins/autodesk/max/modifiers/defaultmodifier.h"
#include "plugins/autodesk/max/tests/generationtesting.h"

namespace hairtemplates_test {

using namespace Tavrin::Plugins::Autodesk::Max::Kavrilon;
using Tavrin::Core::OperatorTemplate;
using Tavrin::Core::Template;
using Tavrin::Core::Testing::CaptureLog;
namespace Core = Tavrin::Core;

const Core::IOperatorDefinitionLibrary& Library() { return Tavrin::Plugins::Kavrilon::OperatorDefinitionLibraryInstance(); }

// A strand modifier under the class id of an operator type: its values live in a container of
// that operator's definition.
class GroomTestModifier : public Modifier, public Tavrin::Plugins::Kavrilon::IGroomOperator {
public:
    GroomTestModifier(int16_t type, Class_ID id) : type_(type), id_(id), values_(*Library().GetDefinition(type)) {}
    Class_ID ClassID() override { return id_; }
    void GetClassName(MSTR& name, bool = true) const override { name = Library().GetDefinition(type_)->name; }
    void ModifyObject(TimeValue, ModContext&, ObjectState*, INode*) override {}
    ChannelMask ChannelsUsed() override { return 0; }
    ChannelMask ChannelsChanged() override { return 0; }
    Core::IParameterContainer* GetParameterContainer() override { return &values_; }
    void OnBeforeGroomRead() override { ++reads; }
    void OnAfterGroomWrite() override { ++writes; }
    Core::ParameterContainer& Values() { return values_; }
    int reads = 0;
    int writes = 0;

private:
    int16_t type_;
    Class_ID id_;
    Core::ParameterContainer values_;
};

// The ground strands modifier has no groom interface; parameter 0 of its block is the surface.
class GroundStrandsTestModifier : public Modifier {
public:
    explicit GroundStrandsTestModifier(ClassDesc2* desc) { desc->MakeAutoParamBlocks(this); }
    Class_ID ClassID() override { return GetOperatorClassId(Core::OperatorType_GroundStrands); }
    void ModifyObject(TimeValue, ModContext&, ObjectState*, INode*) override {}
    ChannelMask ChannelsUsed() override { return 0; }
    ChannelMask ChannelsChanged() override { return 0; }
    int NumRefs() override { return 1; }
    RefTargetHandle GetReference(int i) override { return i == 0 ? pblock : nullptr; }
    void SetReference(int i, RefTargetHandle target) override
    {
        if (i == 0)
            pblock = static_cast<IParamBlock2*>(target);
    }
    int NumParamBlocks() override { return 1; }
    IParamBlock2* GetParamBlock(int i) override { return i == 0 ? pblock : nullptr; }
    IParamBlock2* pblock = nullptr;
};

template <int16_t Type>
void* MakeGroomTestModifier(BOOL)
{
    return new GroomTestModifier(Type, GetOperatorClassId(Type));
}

ClassDesc2* GroundStrandsTestDesc();
void* MakeGroundStrandsTestModifier(BOOL) { return new GroundStrandsTestModifier(GroundStrandsTestDesc()); }

ClassDesc2* GroundStrandsTestDesc()
{
    static HostClassDesc desc("GroundStrandsTest", "GroundStrandsTest", OSM_CLASS_ID,
                              GetOperatorClassId(Core::OperatorType_GroundStrands), MakeGroundStrandsTestModifier);
    static ParamBlockDesc2* block = [] {
        auto* made = new ParamBlockDesc2(0, "params", 0, &desc, P_AUTO_CONSTRUCT, 0);
        made->AddParam(0, "surface", TYPE_INODE, 0, 0);
        return made;
    }();
    (void)block;
    return &desc;
}

// Without the loaded plug-in, the classes the scene can make for grooms: Curl, Length, Cache and
// ground strands (Frizz stays without a class, so a groom naming it cannot be built). They share
// class ids with the plug-in's own classes, are not added while those are there, and are taken
// back when the scene ends.
std::vector<ClassDesc*> RegisterGroomTestClasses()
{
    static HostClassDesc curl("CurlTest", "CurlTest", OSM_CLASS_ID, GetOperatorClassId(Core::OperatorType_Curl),
                              MakeGroomTestModifier<Core::OperatorType_Curl>);
    static HostClassDesc length("LengthTest", "LengthTest", OSM_CLASS_ID, GetOperatorClassId(Core::OperatorType_Length),
                                MakeGroomTestModifier<Core::OperatorType_Length>);
    static HostClassDesc cache("CacheTest", "CacheTest", OSM_CLASS_ID, GetOperatorClassId(Core::OperatorType_Cache),
                               MakeGroomTestModifier<Core::OperatorType_Cache>);
    DllDir& directory = GetCOREInterface()->GetDllDir();
    std::vector<ClassDesc*> added;
    for (ClassDesc* desc : {static_cast<ClassDesc*>(&curl), static_cast<ClassDesc*>(&length),
                            static_cast<ClassDesc*>(&cache), static_cast<ClassDesc*>(GroundStrandsTestDesc())})
        if (!directory.FindClass(desc->SuperClassID(), desc->ClassID())) {
            directory.AddBuiltInClass(desc);
            added.push_back(desc);
        }
    return added;
}

// Answers every message box as told and keeps the texts it was shown.
class AnsweringUser : public Win32::IUser {
public:
    explicit AnsweringUser(int answer) : answer_(answer) { previous_ = Win32::SetUser(this); }
    ~AnsweringUser() override { Win32::SetUser(previous_); }
    int AnswerMessageBox(HWND, const std::wstring& text, const std::wstring&, UINT) override
    {
        shown.push_back(text);
        return answer_;
    }
    bool AnswerFileDialog(bool, const std::wstring&, const std::wstring&, std::wstring&) override { return false; }
    void DriveDialog(HWND, int) override {}
    std::vector<std::wstring> shown;

private:
    int answer_;
    Win32::IUser* previous_ = nullptr;
};

// A fresh scene with the groom test classes, a grooms directory of its own and metres as the unit
// when asked.
class GroomScene {
public:
    GroomScene()
    {
        core = GetCOREInterface();
        core->ResetScene();
        core->SetMasterScaleCentimeters(1.0);
        testClasses_ = RegisterGroomTestClasses();
        static int scenes = 0;
        folder = std::filesystem::temp_directory_path() /
                 ("kv-grooms-" + std::to_string(::getpid()) + "-" + std::to_string(++scenes));
        std::filesystem::create_directories(folder);
        GetGroomsDirectory();
        previousDirectory_ = Library().GetDirectory();
        Tavrin::Plugins::Kavrilon::OperatorDefinitionLibraryInstance().SetDirectory(Wide(folder));
    }
    ~GroomScene()
    {
        core->ResetScene();
        for (ClassDesc* desc : testClasses_)
            core->GetDllDir().RemoveBuiltInClass(desc);
        core->SetMasterScaleCentimeters(2.54);
        Tavrin::Plugins::Kavrilon::OperatorDefinitionLibraryInstance().SetDirectory(std::move(previousDirectory_));
        SetStackRecordSerializer({});
        SetGroomListDialog({});
        SetGenerateGroomDialog({});
        SetThumbnailReader({});
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    static std::wstring Wide(const std::filesystem::path& path) { return Tavrin::Utf8ToUtf16(path.string()); }
    std::wstring In(const std::string& name) const { return Wide(folder / name); }
    void Write(const std::string& name, const std::string& text) const { std::ofstream(folder / name) << text; }
    int NodeCount() const { return CountBelow(core->GetRootNode()); }
    static int CountBelow(INode* node)
    {
        int count = 0;
        for (int i = 0; i < node->NumberOfChildren(); ++i)
            count += 1 + CountBelow(node->GetChildNode(i));
        return count;
    }

    Interface* core = nullptr;
    std::filesystem::path folder;

private:
    std::wstring previousDirectory_;
    std::vector<ClassDesc*> testClasses_;
};

IDerivedObject* StackOf(INode* node) { return dynamic_cast<IDerivedObject*>(node->GetObjectRef()); }

GroomTestModifier* ModifierAt(INode* node, int index)
{
    IDerivedObject* stack = StackOf(node);
    return stack ? dynamic_cast<GroomTestModifier*>(stack->GetModifier(index)) : nullptr;
}

float FloatValue(GroomTestModifier& modifier, const char* name)
{
    float value = 0.0f;
    modifier.Values().GetValue(modifier.Values().GetParameterIndex(name), value);
    return value;
}

INode* PolyNode(Interface* core, const char* name)
{
    auto* poly = static_cast<PolyObject*>(core->CreateInstance(GEOMOBJECT_CLASS_ID, polyObjectClassID));
    Mesh mesh;
    mesh.setNumVerts(3);
    mesh.setVert(0, Point3(0, 0, 0));
    mesh.setVert(1, Point3(1, 0, 0));
    mesh.setVert(2, Point3(0, 1, 0));
    mesh.setNumFaces(1);
    mesh.faces[0].setVerts(0, 1, 2);
    poly->mm.SetFromTri(mesh);
    poly->mm.FillInMesh();
    return core->CreateObjectNode(poly, name);
}

INode* ShapeNode(Interface* core, const char* name)
{
    auto* shape = static_cast<SplineShape*>(core->CreateInstance(SHAPE_CLASS_ID, splineShapeClassID));
    Spline3D* spline = shape->shape.NewSpline();
    spline->AddKnot(SplineKnot(KTYPE_CORNER, LTYPE_LINE, Point3(0, 0, 0), Point3(0, 0, 0), Point3(0, 0, 0)));
    spline->AddKnot(SplineKnot(KTYPE_CORNER, LTYPE_LINE, Point3(0, 0, 5), Point3(0, 0, 5), Point3(0, 0, 5)));
    shape->shape.UpdateSels();
    return core->CreateObjectNode(shape, name);
}

const char* const kCurlGroom =
    "<Groom name=\"Curly\"><Stack><Sphere radius=\"12.5\"/><Curl name=\"MyCurl\" magnitude=\"10\"/>"
    "<Length value=\"0.5\"/></Stack></Groom>";

TEST(GroomClassTables, TypesAndClassesMapBothWays)
{
    struct Case {
        int16_t type;
        Class_ID classId;
        const wchar_t* definitionName;
    };
    const Case cases[] = {
        {0, Class_ID(0x5EF76AAA, 0x1255651D), L"Curl"},
        {7, Class_ID(0x5F41E553, 0x5469622B), L"GuidesFromCurves"},
        {9, Class_ID(0x5F41E553, 0x5469622C), L"GuidesFromHair"},  // same first half as 7
        {36, Class_ID(0x0AD657A9, 0x556B0133), L"ChangeWidth"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GetOperatorClassId(c.type), c.classId) << c.type;
        EXPECT_EQ(GetOperatorTypeOfClass(c.classId), c.type) << c.type;
        EXPECT_EQ(GetDefinitionNameOfClass(c.classId), c.definitionName) << c.type;
    }
    EXPECT_EQ(GetOperatorClassId(17), Class_ID(0xFFFFFFFF, 0xFFFFFFFF));
    EXPECT_EQ(GetOperatorTypeOfClass(Class_ID(0x5EF76AAA, 0)), UnsupportedOperatorType);
    EXPECT_EQ(GetOperatorTypeOfClass(testing_host::kPassThroughModClassID), UnsupportedOperatorType);
    EXPECT_EQ(GetDefinitionNameOfClass(testing_host::kPassThroughModClassID), L"");
}

TEST(CreateGroom, GroomTextIsANamePathOrXml)
{
    GroomScene scene;
    scene.Write("Curly.kvgroom", kCurlGroom);
    std::filesystem::create_directories(scene.folder / "sub");
    scene.Write("sub/Other.kvgroom", kCurlGroom);
    scene.Write("Upper.KVGROOM", kCurlGroom);
    struct Case {
        std::wstring groom;
        bool built;
    };
    const Case cases[] = {
        {L"Curly", true},                                    // bare name: grooms directory, suffix added
        {L"Curly.kvgroom", true},                            // suffix kept
        {scene.In("sub/Other"), true},                       // a path is used as given, suffix added
        {scene.In("sub/Other.kvgroom"), true},
        {L"Other", false},                                   // not in the grooms directory
        {L"Upper.KVGROOM", false},                           // suffix compared exactly: Upper.KVGROOM.kvgroom
        {Tavrin::Utf8ToUtf16(kCurlGroom), true},             // XML text as it is
        {L"Missing", false},
    };
    for (const Case& c : cases) {
        const int before = scene.NodeCount();
        EXPECT_EQ(CreateGroom(c.groom.c_str(), nullptr, 1.0f, 1.0f), c.built) << Tavrin::Utf16ToUtf8(c.groom);
        EXPECT_EQ(scene.NodeCount(), before + (c.built ? 1 : 0)) << Tavrin::Utf16ToUtf8(c.groom);
    }
    std::filesystem::create_directories(scene.folder / "Dir.kvgroom");
    EXPECT_FALSE(CreateGroom(L"Dir", nullptr, 1.0f, 1.0f)) << "a directory is no groom file";
}

TEST(CreateGroom, BuildsTheSphereAndTheOperatorsInOrderWithScaledValues)
{
    GroomScene scene;
    scene.core->SetMasterScaleCentimeters(100.0);  // metres
    ASSERT_TRUE(CreateGroom(Tavrin::Utf8ToUtf16(kCurlGroom).c_str(), nullptr, 2.0f, 1.0f));
    INode* node = scene.core->GetINodeByName("Curly");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(scene.core->GetSelNodeCount(), 1);
    EXPECT_EQ(scene.core->GetSelNode(0), node);
    IDerivedObject* stack = StackOf(node);
    ASSERT_NE(stack, nullptr);
    ASSERT_EQ(stack->NumModifiers(), 2);
    GroomTestModifier* length = ModifierAt(node, 0);  // the last operator is on top
    GroomTestModifier* curl = ModifierAt(node, 1);
    ASSERT_TRUE(length && curl);
    EXPECT_EQ(std::string(curl->GetName().data()), "MyCurl");
    EXPECT_EQ(curl->writes, 1);
    // A stored length of 10 cm at world scale 2 in metres: 10 * 2 / 100.
    EXPECT_FLOAT_EQ(FloatValue(*curl, "magnitude"), 0.2f);
    EXPECT_FLOAT_EQ(FloatValue(*length, "value"), 0.5f) << "a fraction is not scaled";
    auto* sphere = dynamic_cast<SphereObject*>(stack->GetObjRef());
    ASSERT_NE(sphere, nullptr);
    EXPECT_FLOAT_EQ(sphere->GetParamBlock(0)->GetFloat(sphere_radius), 12.5f);
    EXPECT_EQ(sphere->GetParamBlock(0)->GetInt(sphere_segs), 32);

    // A first value that is not the radius leaves the default radius.
    ASSERT_TRUE(CreateGroom(L"<Groom name=\"S\"><Stack><Sphere optional=\"1\"/></Stack></Groom>", nullptr, 1, 1));
    auto* other = dynamic_cast<SphereObject*>(StackOf(scene.core->GetINodeByName("S"))->GetObjRef());
    ASSERT_NE(other, nullptr);
    EXPECT_FLOAT_EQ(other->GetParamBlock(0)->GetFloat(sphere_radius), 50.0f);
}

TEST(CreateGroom, OptionalAndReferencedBases)
{
    GroomScene scene;
    Template groom;
    OperatorTemplate& base = groom.AddNode();
    base.type = Core::OperatorType_PolygonMesh;
    base.polygonMesh = std::make_unique<Tavrin::Geometry::PolygonMesh>();
    const Vector3 corners[] = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}};
    const int32_t counts[] = {3}, indices[] = {0, 1, 2};
    ASSERT_TRUE(base.polygonMesh->Set(corners, 3, counts, 1, indices, nullptr, 0, nullptr));
    base.isOptional = true;
    groom.SetName(L"Fur");
    groom.AddNode().type = Core::OperatorType_Length;

    // Optional base over a node holding an Editable Poly: the node's object is shared, no new base.
    INode* head = PolyNode(scene.core, "Head");
    head->SetWireColor(0x123456);
    Matrix3 at;
    at.SetTrans(Point3(5, 0, 0));
    head->SetNodeTM(0, at);
    ASSERT_TRUE(CreateGroom(Tavrin::Utf8ToUtf16(groom.SaveToString(Library())).c_str(), head, 1, 1));
    INode* fur = scene.core->GetINodeByName("Fur");
    ASSERT_NE(fur, nullptr);
    EXPECT_EQ(StackOf(fur)->GetObjRef(), head->GetObjectRef());
    EXPECT_EQ(fur->GetParentNode(), head);
    EXPECT_EQ(fur->GetWireColor(), 0x123456u);
    EXPECT_EQ(fur->GetNodeTM(0).GetTrans(), Point3(5, 0, 0));

    // Optional base over a shape: not compatible, so a new Editable Poly is built under the shape.
    INode* curve = ShapeNode(scene.core, "Curve");
    ASSERT_TRUE(CreateGroom(Tavrin::Utf8ToUtf16(groom.SaveToString(Library())).c_str(), curve, 1, 1));
    INode* second = curve->GetChildNode(0);
    ASSERT_NE(second, nullptr);
    auto* built = dynamic_cast<PolyObject*>(StackOf(second)->GetObjRef());
    ASSERT_NE(built, nullptr);
    EXPECT_EQ(built->mm.numv, 3);

    // Referenced base without a node: "<name>_Base" holds the base, the hair node is its child.
    groom.nodes[0].isReferenced = true;
    scene.core->ResetScene();
    ASSERT_TRUE(CreateGroom(Tavrin::Utf8ToUtf16(groom.SaveToString(Library())).c_str(), nullptr, 1, 1));
    INode* baseNode = scene.core->GetINodeByName("Fur_Base");
    ASSERT_NE(baseNode, nullptr);
    INode* hairNode = scene.core->GetINodeByName("Fur");
    ASSERT_NE(hairNode, nullptr);
    EXPECT_EQ(hairNode->GetParentNode(), baseNode);
    EXPECT_EQ(StackOf(hairNode)->GetObjRef(), baseNode->GetObjectRef());
}

TEST(CreateGroom, GroundStrandsGetsTheTargetNodeAsItsSurface)
{
    GroomScene scene;
    INode* head = PolyNode(scene.core, "Head");
    ASSERT_TRUE(CreateGroom(L"<Groom name=\"G\"><Stack><Sphere/><GroundStrands/></Stack></Groom>", head, 1, 1));
    INode* node = scene.core->GetINodeByName("G");
    ASSERT_NE(node, nullptr);
    auto* ground = dynamic_cast<GroundStrandsTestModifier*>(StackOf(node)->GetModifier(0));
    ASSERT_NE(ground, nullptr);
    EXPECT_EQ(ground->pblock->GetINode(0), head);
}

TEST(CreateGroom, AFailureLeavesTheSceneAsItWasAndUndoTakesAGroomOut)
{
    GroomScene scene;
    INode* head = PolyNode(scene.core, "Head");
    struct Case {
        const char* groom;
        const wchar_t* logged;
    };
    const Case failures[] = {
        // Frizz has no class here: the build stops after the base and the curl.
        {"<Groom name=\"F\"><Stack><Sphere/><Curl/><Frizz/></Stack></Groom>", L"modifier != nullptr"},
        {"<Groom name=\"F\"><Stack><Sphere referenced=\"true\"/><Curl/><Frizz/></Stack></Groom>", L"modifier != nullptr"},
        {"<Groom name=\"F\"><Stack><Sphere/><Curl magnitude=\"many\"/></Stack></Groom>", L"SetParameterValues"},
        {"<Groom name=\"F\"><Stack><PolylineMesh/></Stack></Groom>", L"Invalid base object type 10002"},
        {"<Groom name=\"F\"><Stack/></Groom>", L"Groom does not contain any operators"},
        {"<Groom name=\"F\"><Stack><Bogus/></Stack></Groom>", L"Could not load groom"},
    };
    for (const Case& c : failures) {
        CaptureLog log;
        const int nodes = scene.NodeCount();
        const int steps = theHold.NumUndoSteps();
        EXPECT_FALSE(CreateGroom(Tavrin::Utf8ToUtf16(c.groom).c_str(), nullptr, 1, 1)) << c.groom;
        EXPECT_TRUE(log.Logged(c.logged)) << c.groom;
        EXPECT_EQ(scene.NodeCount(), nodes) << c.groom;
        EXPECT_EQ(scene.core->GetINodeByName("F"), nullptr) << c.groom;
        EXPECT_EQ(scene.core->GetINodeByName("F_Base"), nullptr) << c.groom;
        EXPECT_EQ(theHold.NumUndoSteps(), steps) << c.groom;
        EXPECT_FALSE(theHold.Holding()) << c.groom;
    }

    const int nodes = scene.NodeCount();
    ASSERT_TRUE(CreateGroom(L"<Groom name=\"U\"><Stack><Sphere referenced=\"1\"/><Curl/></Stack></Groom>", nullptr, 1, 1));
    EXPECT_EQ(scene.NodeCount(), nodes + 2);
    ASSERT_TRUE(theHold.Undo());
    EXPECT_EQ(scene.NodeCount(), nodes);
    EXPECT_EQ(scene.core->GetINodeByName("U"), nullptr);
    EXPECT_EQ(scene.core->GetSelNodeCount(), 0);
    ASSERT_TRUE(theHold.Redo());
    ASSERT_NE(scene.core->GetINodeByName("U"), nullptr);
    EXPECT_EQ(scene.core->GetINodeByName("U")->GetParentNode(), scene.core->GetINodeByName("U_Base"));
    (void)head;
}

TEST(CreateGroom, TheGroomListChoosesAndIsFilteredForATargetNode)
{
    GroomScene scene;
    // Optional curves fit a shape; an optional mesh fits only with ground strands and a cache.
    scene.Write("curves.kvgroom", "<Groom name=\"C\"><Stack><Curves optional=\"true\"><Splines/></Curves></Stack></Groom>");
    scene.Write("mesh.kvgroom", "<Groom><Stack><PolygonMesh optional=\"true\"/></Stack></Groom>");
    scene.Write("cached.kvgroom",
                "<Groom><Stack><PolygonMesh optional=\"true\"/><GroundStrands/><Cache/></Stack></Groom>");
    scene.Write("grounded.kvgroom", "<Groom><Stack><PolygonMesh optional=\"true\"/><GroundStrands/></Stack></Groom>");
    scene.Write("fixed.kvgroom", "<Groom><Stack><Curves/></Stack></Groom>");
    scene.Write("broken.kvgroom", "<Groom>");
    INode* curve = ShapeNode(scene.core, "Curve");
    std::vector<std::wstring> listed;
    bool filtered = false;
    SetGroomListDialog([&](const std::wstring& directory, const std::function<bool(const std::wstring&)>* filter,
                           GroomListChoice& choice) {
        filtered = filter != nullptr;
        for (const char* name : {"curves", "mesh", "cached", "grounded", "fixed", "broken"}) {
            const std::wstring path = Tavrin::CombinePaths(directory, Tavrin::Utf8ToUtf16(name) + L".kvgroom");
            if (!filter || (*filter)(path))
                listed.push_back(Tavrin::Utf8ToUtf16(name));
        }
        choice.groomPath = Tavrin::CombinePaths(directory, L"curves.kvgroom");
        choice.directory = directory;
        choice.scale = 1.0f;
        choice.detail = 1.0f;
        return true;
    });
    ASSERT_TRUE(CreateGroom(nullptr, curve, 1, 1));
    EXPECT_TRUE(filtered);
    EXPECT_EQ(listed, (std::vector<std::wstring>{L"curves", L"cached"}));
    ASSERT_NE(scene.core->GetINodeByName("C"), nullptr);
    EXPECT_EQ(StackOf(scene.core->GetINodeByName("C"))->GetObjRef(), curve->GetObjectRef());

    listed.clear();
    ASSERT_TRUE(CreateGroom(L"", nullptr, 1, 1));
    EXPECT_FALSE(filtered) << "without a node the list is not filtered";
    EXPECT_EQ(listed.size(), 6u);

    SetGroomListDialog([](const std::wstring&, const std::function<bool(const std::wstring&)>*, GroomListChoice&) {
        return false;
    });
    const int nodes = scene.NodeCount();
    EXPECT_FALSE(CreateGroom(nullptr, curve, 1, 1));
    EXPECT_EQ(scene.NodeCount(), nodes);
    SetGroomListDialog({});
    CaptureLog log;
    EXPECT_FALSE(CreateGroom(nullptr, nullptr, 1, 1));
    EXPECT_TRUE(log.Logged(L"not part of this build"));
}

TEST(GenerateGroom, ReadsBaseAndSupportedModifiersAndRecreatesTheSameValues)
{
    GroomScene scene;
    INode* curve = ShapeNode(scene.core, "Strands");
    IDerivedObject* stack = scene.core->CreateDerivedObject(curve->GetObjectRef());
    curve->SetObjectRef(stack);
    auto* curl = static_cast<GroomTestModifier*>(MakeGroomTestModifier<Core::OperatorType_Curl>(FALSE));
    curl->Values().SetValue(curl->Values().GetParameterIndex("magnitude"), 4.0f);
    curl->SetName(MSTR("Curl Here"));
    stack->AddModifier(curl);
    stack->AddModifier(static_cast<Modifier*>(testing_host::GetPassThroughModDesc()->Create(FALSE)));
    scene.core->SetMasterScaleCentimeters(10.0);

    CaptureLog log;
    Template groom;
    GenerateGroom(curve, groom, true, nullptr);
    EXPECT_TRUE(log.Logged(L"Modifier 'Pass Through' is not supported for groom templates, it was skipped"));
    EXPECT_EQ(groom.name, L"Strands");
    ASSERT_EQ(groom.nodes.size(), 2u);
    EXPECT_EQ(groom.nodes[0].type, Core::OperatorType_Curves);
    EXPECT_TRUE(groom.nodes[0].isOptional);
    EXPECT_FALSE(groom.nodes[0].isReferenced);
    ASSERT_NE(groom.nodes[0].curves, nullptr);
    EXPECT_EQ(groom.nodes[0].curves->GetKnotCount(0), 2u);
    EXPECT_EQ(groom.nodes[1].type, Core::OperatorType_Curl);
    EXPECT_EQ(groom.nodes[1].name, L"Curl Here");
    EXPECT_EQ(curl->reads, 1);
    // Lengths are kept in centimetres: 4 units of 10 cm. Defaults of other lengths differ from
    // their default once in centimetres, so they are written too.
    EXPECT_EQ(groom.nodes[1].parameterValues,
              (std::vector<std::pair<std::string, std::wstring>>{{"magnitude", L"40"}, {"phase", L"20"}, {"noiseScale", L"30"}}));

    // Built again in a scene of the same units at scale 1, detail 1: the same values.
    ASSERT_TRUE(CreateGroom(Tavrin::Utf8ToUtf16(groom.SaveToString(Library())).c_str(), nullptr, 1, 1));
    INode* rebuilt = nullptr;
    for (int i = 0; i < scene.core->GetRootNode()->NumberOfChildren(); ++i)
        if (scene.core->GetRootNode()->GetChildNode(i) != curve)
            rebuilt = scene.core->GetRootNode()->GetChildNode(i);
    ASSERT_NE(rebuilt, nullptr);
    GroomTestModifier* again = ModifierAt(rebuilt, 0);
    ASSERT_NE(again, nullptr);
    EXPECT_FLOAT_EQ(FloatValue(*again, "magnitude"), 4.0f);
    Template regenerated;
    GenerateGroom(rebuilt, regenerated, false, L"Other");
    EXPECT_EQ(regenerated.name, L"Other");
    ASSERT_EQ(regenerated.nodes.size(), 2u);
    EXPECT_EQ(regenerated.nodes[1].parameterValues, groom.nodes[1].parameterValues);
}

// With the loaded plug-in a groom of its strand modifiers is built from their real classes, each
// value through its parameter block, and generated back with the same values.
TEST(GenerateGroom, TheStrandModifiersOfThePlugInBuildAndGenerateBackTheirValues)
{
    generation_testing::GenerationSession session;
    ASSERT_TRUE(session.loaded);
    GroomScene scene;
    struct Step {
        const char* element;
        int16_t type;
        Class_ID id;
        const char* parameter;
        const wchar_t* value;
    };
    const Step steps[] = {
        {"Length", Core::OperatorType_Length, Class_ID(0x5E543A67, 0x33C4C202), "value", L"0.5"},
        {"Frizz", Core::OperatorType_Frizz, Class_ID(0x5B92CD54, 0x185520A4), "amount", L"3"},
        {"Curl", Core::OperatorType_Curl, Class_ID(0x5EF76AAA, 0x1255651D), "magnitude", L"2"},
        {"ChangeWidth", Core::OperatorType_ChangeWidth, Class_ID(0x0AD657A9, 0x556B0133), "width", L"0.3"},
        {"RenderSettings", Core::OperatorType_RenderSettings, Class_ID(0x192DFD3B, 0x7BE1047B), "radius", L"0.2"},
        {"GuideCluster", Core::OperatorType_GuideCluster, Class_ID(0x261C2745, 0x5662059E), "clusterAmount", L"0.4"},
        {"PushAwayFromSurface", Core::OperatorType_PushAwayFromSurface, Class_ID(0x081BDB58, 0x29445DA9), "distance",
         L"0.25"},
        {"SurfaceComb", Core::OperatorType_SurfaceComb, Class_ID(0x0CF69E6E, 0x1AA4A36B), "chaos", L"0.35"},
        // The object-replacing and scene-reading modifiers.
        {"Detail", Core::OperatorType_Detail, Class_ID(0x14757498, 0x3FAAE6BF), "viewCount", L"7"},
        {"Multiplier", Core::OperatorType_Multiplier, Class_ID(0x04BA813C, 0x81DB91AC), "copies", L"5"},
        {"RotateStrands", Core::OperatorType_RotateStrands, Class_ID(0x3113AE8B, 0x0D03D2E3), "globalAngle", L"0.5"},
        {"GenerateStrandData", Core::OperatorType_GenerateStrandData, Class_ID(0xC5A720C1, 0x24093253), "randomSeed", L"4"},
        {"Cache", Core::OperatorType_Cache, Class_ID(0x7CF7496B, 0x4A0DE0B4), "strandCount", L"0"},
    };
    std::wstring xml = L"<Groom name=\"Styled\"><Stack><Sphere radius=\"12.5\"/>";
    for (const Step& step : steps)
        xml += Tavrin::Utf8ToUtf16(std::string("<") + step.element + " " + step.parameter + "=\"") + step.value + L"\"/>";
    xml += L"</Stack></Groom>";
    ASSERT_TRUE(CreateGroom(xml.c_str(), nullptr, 1.0f, 1.0f));
    INode* node = scene.core->GetINodeByName("Styled");
    ASSERT_NE(node, nullptr);
    IDerivedObject* stack = StackOf(node);
    ASSERT_NE(stack, nullptr);
    ASSERT_EQ(stack->NumModifiers(), static_cast<int>(std::size(steps)));
    for (size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(steps[i].element);
        Modifier* mod = stack->GetModifier(static_cast<int>(std::size(steps) - 1 - i));  // the last on top
        EXPECT_EQ(mod->ClassID(), steps[i].id) << "the plug-in's own class";
        EXPECT_EQ(mod->NumParamBlocks(), 1);
    }

    Template groom;
    GenerateGroom(node, groom, true, nullptr);
    ASSERT_EQ(groom.nodes.size(), std::size(steps) + 1);
    for (size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(steps[i].element);
        const auto& generated = groom.nodes[i + 1];
        EXPECT_EQ(generated.type, steps[i].type);
        bool found = false;
        for (const auto& [name, value] : generated.parameterValues)
            if (name == steps[i].parameter) {
                found = true;
                EXPECT_EQ(std::stof(value), std::stof(steps[i].value));
            }
        EXPECT_TRUE(found) << steps[i].parameter;
    }
}

TEST(GenerateGroom, BakedGuidesAndObjectsWithoutAStack)
{
    GroomScene scene;
    auto* baked = new BakedGuidesObject();
    INode* guides = scene.core->CreateObjectNode(scene.core->CreateDerivedObject(baked), "Baked");
    Template groom;
    GenerateGroom(guides, groom, false, nullptr);
    ASSERT_EQ(groom.nodes.size(), 2u);
    EXPECT_EQ(groom.nodes[0].type, Core::OperatorType_Curves);
    EXPECT_EQ(groom.nodes[1].type, Core::OperatorType_GuidesFromCurves);
    EXPECT_EQ(groom.nodes[1].parameterValues,
              (std::vector<std::pair<std::string, std::wstring>>{{"pointCount", L"2"}}));

    CaptureLog log;
    INode* plain = PolyNode(scene.core, "Plain");
    Template bare;
    GenerateGroom(plain, bare, false, nullptr);
    EXPECT_EQ(bare.name, L"Plain");
    EXPECT_TRUE(bare.nodes.empty());
    EXPECT_TRUE(log.Logged(L"Groom cannot be generated when object reference is Editable Poly, class id(1500980321, 1517194514)"));
}

// A records writer standing in for the operator-stack serializer: the class names of what it is given.
StackRecordSerializer NamingSerializer(std::vector<std::string>* seen = nullptr)
{
    StackRecordSerializer serializer;
    serializer.isSerializable = [](Modifier* modifier) { return dynamic_cast<GroomTestModifier*>(modifier) != nullptr; };
    serializer.serialize = [seen](Object* base, const std::vector<Modifier*>& operators,
                                  const std::vector<ModContext*>& contexts, bool asText, float, std::string& output) {
        MSTR name;
        base->GetClassName(name);
        output = std::string(asText ? "text " : "bytes ") + name.data();
        for (size_t i = 0; i < operators.size(); ++i) {
            operators[i]->GetClassName(name);
            output += std::string(" ") + name.data() + (contexts[i] ? "" : "(no context)");
        }
        if (seen)
            seen->push_back(output);
        return true;
    };
    return serializer;
}

std::string ReadText(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// A stack of a curl and an unsupported modifier over an Editable Poly.
INode* CurledNode(Interface* core, const char* name)
{
    INode* node = PolyNode(core, name);
    IDerivedObject* stack = core->CreateDerivedObject(node->GetObjectRef());
    node->SetObjectRef(stack);
    stack->AddModifier(static_cast<Modifier*>(MakeGroomTestModifier<Core::OperatorType_Curl>(FALSE)));
    stack->AddModifier(static_cast<Modifier*>(testing_host::GetPassThroughModDesc()->Create(FALSE)));
    return node;
}

TEST(GroomFiles, TheSuffixChoosesGroomOrRecordsAndBareNamesGoToTheGroomsDirectory)
{
    GroomScene scene;
    INode* node = CurledNode(scene.core, "Hairy");
    SetStackRecordSerializer(NamingSerializer());
    struct Case {
        std::wstring path;
        std::filesystem::path written;
        const char* startsWith;
    };
    const Case cases[] = {
        {L"plain", scene.folder / "plain.kvgroom", "<?xml"},
        {L"kept.kvgroom", scene.folder / "kept.kvgroom", "<?xml"},
        {L"upper.KVGROOM", scene.folder / "upper.KVGROOM.kvgroom", "<?xml"},  // exact suffix only
        {scene.In("given"), scene.folder / "given.kvgroom", "<?xml"},
        {L"stack.full.txt", scene.folder / "stack.full.txt", "text Editable Poly Curl"},
        {L"STACK.FULL.TXT", scene.folder / "STACK.FULL.TXT", "text "},  // record suffixes ignore case
        {scene.In("stack.Full.Bin"), scene.folder / "stack.Full.Bin", "bytes Editable Poly Curl"},
    };
    for (const Case& c : cases) {
        CaptureLog log;
        ASSERT_TRUE(GenerateGroomFile(node, c.path)) << Tavrin::Utf16ToUtf8(c.path);
        const std::string text = ReadText(c.written);
        EXPECT_EQ(text.rfind(c.startsWith, 0), 0u) << Tavrin::Utf16ToUtf8(c.path) << ": " << text;
    }
    EXPECT_NE(ReadText(scene.folder / "plain.kvgroom").find("<Curl"), std::string::npos);
    CaptureLog log;
    ASSERT_TRUE(GenerateGroomFile(node, L"again.full.bin"));
    EXPECT_TRUE(log.Logged(L"Modifier 'Pass Through' is not supported for full serialization, it was skipped"));
    EXPECT_EQ(ReadText(scene.folder / "again.full.bin"), "bytes Editable Poly Curl");
}

TEST(GroomFiles, OverwritingAsksFirstAndRecordsNeedAStackAndASerializer)
{
    GroomScene scene;
    INode* node = CurledNode(scene.core, "Hairy");
    scene.Write("old.kvgroom", "old");
    {
        AnsweringUser no(IDNO);
        EXPECT_FALSE(GenerateGroomFile(node, L"old"));
        ASSERT_EQ(no.shown.size(), 1u);
        EXPECT_EQ(no.shown[0], L"File " + scene.In("old.kvgroom") + L" already exists, overwrite?");
        EXPECT_EQ(ReadText(scene.folder / "old.kvgroom"), "old");
    }
    {
        AnsweringUser yes(IDYES);
        EXPECT_TRUE(GenerateGroomFile(node, L"old"));
        EXPECT_NE(ReadText(scene.folder / "old.kvgroom"), "old");
    }
    {
        CaptureLog log;
        EXPECT_FALSE(GenerateGroomFile(node, L"none.full.txt"));
        EXPECT_TRUE(log.Logged(L"Full serialization is not part of this build"));
        EXPECT_FALSE(std::filesystem::exists(scene.folder / "none.full.txt"));
    }
    SetStackRecordSerializer(NamingSerializer());
    CaptureLog log;
    EXPECT_FALSE(FullSerialization(PolyNode(scene.core, "Bare"), true, scene.In("bare.full.txt")));
    EXPECT_TRUE(log.Logged(L"Groom cannot be generated when object reference is Editable Poly"));
    EXPECT_FALSE(FullSerialization(node, true, scene.In("no/such/folder/x.full.txt")));
}

// A 1 x 1 or 64 x 64 PNG: only the header's size is read.
void WritePngHeader(const std::filesystem::path& path, uint32_t width, uint32_t height)
{
    unsigned char bytes[33] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    for (int i = 0; i < 4; ++i) {
        bytes[16 + i] = static_cast<unsigned char>(width >> (24 - 8 * i));
        bytes[20 + i] = static_cast<unsigned char>(height >> (24 - 8 * i));
    }
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes), sizeof(bytes));
}

TEST(GroomFiles, TheGenerateDialogNamesTheGroomAndItsThumbnail)
{
    GroomScene scene;
    INode* node = CurledNode(scene.core, "Hairy");
    WritePngHeader(scene.folder / "square.png", 64, 64);
    WritePngHeader(scene.folder / "wide.png", 128, 64);
    scene.Write("text.png", "not a picture");
    std::filesystem::create_directories(scene.folder / "chosen");
    std::wstring thumbnail;
    std::wstring askedFor;
    SetGenerateGroomDialog([&](const std::wstring& nodeName, const std::wstring&, GenerateGroomChoice& choice) {
        askedFor = nodeName;
        choice.name = L"Mine";
        choice.directory = scene.In("chosen");
        choice.isBaseObjectOptional = false;
        choice.thumbnailPath = thumbnail;
        return true;
    });
    struct Case {
        const char* thumbnail;
        int answer;
        bool stored;
        const wchar_t* shown;
    };
    const Case cases[] = {
        {"square.png", IDNO, true, nullptr},
        {"wide.png", IDYES, true, L"Thumbnail image size is not 64x64, use it anyway?"},
        {"wide.png", IDNO, false, L"Thumbnail image size is not 64x64, use it anyway?"},
        {"text.png", IDYES, false, L"Could not load thumbnail file, generating groom without thumbnail"},
        {"missing.png", IDYES, false, L"Could not load thumbnail file, generating groom without thumbnail"},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(scene.folder / "chosen" / "Mine.kvgroom");
        thumbnail = scene.In(c.thumbnail);
        AnsweringUser user(c.answer);
        ASSERT_TRUE(GenerateGroomFile(node, L"")) << c.thumbnail;
        EXPECT_EQ(askedFor, L"Hairy");
        const std::wstring written = scene.In("chosen/Mine.kvgroom");
        EXPECT_EQ(!Template::LoadThumbnailPngBase64(written, "Groom").empty(), c.stored) << c.thumbnail;
        EXPECT_EQ(user.shown, c.shown ? std::vector<std::wstring>{c.shown} : std::vector<std::wstring>{}) << c.thumbnail;
        Template loaded;
        ASSERT_TRUE(loaded.Load(written, Library()));
        EXPECT_EQ(loaded.name, L"Mine");
        EXPECT_FALSE(loaded.nodes[0].isOptional);
    }
    EXPECT_EQ(Template::LoadThumbnailPngBase64(scene.In("chosen/Mine.kvgroom"), "Groom"), "");
    thumbnail = scene.In("square.png");
    ASSERT_TRUE(GenerateGroomFile(node, L""));
    // Base64 of the 33 header bytes.
    EXPECT_EQ(Template::LoadThumbnailPngBase64(scene.In("chosen/Mine.kvgroom"), "Groom"),
              "iVBORw0KGgoAAAANSUhEUgAAAEAAAABAAAAAAAAAAAAA");
    EXPECT_EQ(GetGroomsDirectory(), scene.In("chosen"));
    SetGenerateGroomDialog([](const std::wstring&, const std::wstring&, GenerateGroomChoice&) { return false; });
    EXPECT_FALSE(GenerateGroomFile(node, L""));
}

TEST(GroomFiles, XmlOfANodeIsItsGroomWithTheNodesName)
{
    GroomScene scene;
    INode* node = CurledNode(scene.core, "Hairy");
    const std::wstring xml = GenerateGroomXml(node);
    Template groom;
    ASSERT_TRUE(groom.Load(xml, Library()));
    EXPECT_EQ(groom.name, L"Hairy");
    ASSERT_EQ(groom.nodes.size(), 2u);
    EXPECT_FALSE(groom.nodes[0].isOptional);
    EXPECT_EQ(groom.nodes[1].type, Core::OperatorType_Curl);
}

const char* const kRendererScene =
    "// exported\n"
    "GeomMayaHair hairMesh@1 {\n"
    "  num_hair_vertices=ListInt(4);\n"
    "}\n"
    "Node Hairy@node_1 {\n"
    "  transform=Transform(Matrix());\n"
    "  geometry=hairMesh@1;\n"
    "}\n"
    "GeomMayaHair hairMesh@1 {\n"
    "  again;\n"
    "}\n"
    "Node Hairy@node_2 {\n"
    "  geometry=other@2;\n"
    "}\n"
    "SettingsOutput {\n"
    "}\n";

TEST(RendererSceneRewrite, HairGeometryBecomesOneRecordsBlockPerMeshAndNodesAreExported)
{
    GroomScene scene;
    CurledNode(scene.core, "Hairy");
    std::vector<std::string> serialized;
    SetStackRecordSerializer(NamingSerializer(&serialized));
    scene.Write("in.vrscene", kRendererScene);
    std::filesystem::create_directories(scene.folder / "out");
    CaptureLog log;
    ASSERT_TRUE(ChangeVRaySceneFileToStandalone(scene.In("in.vrscene"), scene.In("out/scene.vrscene")));
    EXPECT_EQ(ReadText(scene.folder / "out/scene.vrscene"),
              "// exported\n"
              "GeomKavrilon hairMesh@1 {\n"
              "  fileName=\"hairMesh@1.full.bin\";\n"
              "  asText=0;\n"
              "}\n"
              "Node Hairy@node_1 {\n"
              "  transform=Transform(Matrix());\n"
              "  geometry=hairMesh@1;\n"
              "}\n"
              "Node Hairy@node_2 {\n"
              "  geometry=other@2;\n"
              "}\n"
              "SettingsOutput {\n"
              "}\n");
    EXPECT_EQ(ReadText(scene.folder / "out/hairMesh@1.full.bin"), "bytes Editable Poly Curl");
    EXPECT_EQ(serialized.size(), 1u);
    EXPECT_TRUE(log.Logged(L"Export node Hairy to file \"" + scene.In("out/hairMesh@1.full.bin") + L"\""));

    const std::string plain = "Camera {\n  fov=1;\n}\n\nNodeless line\n";
    scene.Write("plain.vrscene", plain);
    ASSERT_TRUE(ChangeVRaySceneFileToStandalone(scene.In("plain.vrscene"), scene.In("out/plain.vrscene")));
    EXPECT_EQ(ReadText(scene.folder / "out/plain.vrscene"), plain);
}

TEST(RendererSceneRewrite, BadLinesHostileNamesAndMissingFilesAreRefused)
{
    GroomScene scene;
    CurledNode(scene.core, "Hairy");
    SetStackRecordSerializer(NamingSerializer());
    std::filesystem::create_directories(scene.folder / "out");
    struct Case {
        std::string text;
        const wchar_t* logged;
    };
    const Case cases[] = {
        {"GeomMayaHair {\n", L"can't find mesh name"},
        {"GeomMayaHair ../../escape {\n}\n", L"Invalid line detected"},
        {"GeomMayaHair sub/name {\n}\n", L"Invalid line detected"},
        {"GeomMayaHair sub\\name {\n}\n", L"Invalid line detected"},
        {"GeomMayaHair C:name {\n}\n", L"Invalid line detected"},
        {"GeomMayaHair na*me {\n}\n", L"Invalid line detected"},
        {"Node nothing {\n", L"atPos == npos"},
        {"Node @x {\n", L"node: "},
        {"GeomMayaHair mesh@1 {\n}\nNode Hairy@n {\n  geometry=\n", L"can't find mesh name"},
        {"GeomMayaHair mesh@1 {\n}\nNode Ghost@n {\n  geometry=mesh@1;\n}\n", L"Can't find node: Ghost"},
    };
    for (const Case& c : cases) {
        scene.Write("bad.vrscene", c.text);
        CaptureLog log;
        EXPECT_FALSE(ChangeVRaySceneFileToStandalone(scene.In("bad.vrscene"), scene.In("out/bad.vrscene"))) << c.text;
        EXPECT_TRUE(log.Logged(c.logged)) << c.text;
    }
    EXPECT_FALSE(std::filesystem::exists(scene.folder.parent_path() / "escape.full.bin"));
    EXPECT_FALSE(std::filesystem::exists(scene.folder / "out" / "sub"));
    CaptureLog log;
    EXPECT_FALSE(ChangeVRaySceneFileToStandalone(scene.In("missing.vrscene"), scene.In("out/x.vrscene")));
    EXPECT_TRUE(log.Logged(L"Could not open input file: "));
    scene.Write("ok.vrscene", "x\n");
    EXPECT_FALSE(ChangeVRaySceneFileToStandalone(scene.In("ok.vrscene"), scene.In("no/folder/x.vrscene")));
    EXPECT_TRUE(log.Logged(L"Could not open output file: "));

    // The same file as input and output is read whole before it is replaced; a rewrite that fails
    // leaves the output it would have replaced as it was.
    scene.Write("same.vrscene", "a line\nanother line\n");
    ASSERT_TRUE(ChangeVRaySceneFileToStandalone(scene.In("same.vrscene"), scene.In("same.vrscene")));
    EXPECT_EQ(ReadText(scene.folder / "same.vrscene"), "a line\nanother line\n");
    scene.Write("bad.vrscene", "GeomMayaHair na*me {\n}\n");
    EXPECT_FALSE(ChangeVRaySceneFileToStandalone(scene.In("bad.vrscene"), scene.In("same.vrscene")));
    EXPECT_EQ(ReadText(scene.folder / "same.vrscene"), "a line\nanother line\n");
}

TEST(RendererSceneRewrite, PlainFileNames)
{
    const std::pair<const wchar_t*, bool> names[] = {
        {L"hairMesh@1", true}, {L"a.b", true},  {L"", false},    {L".", false},    {L"..", false},
        {L"a..b", false},      {L"a/b", false}, {L"a\\b", false}, {L"c:", false},   {L"a\nb", false},
        {L"a?b", false},       {L"a\"b", false}, {L"a|b", false}, {L"a<b>", false},
    };
    for (const auto& [name, plain] : names) {
        EXPECT_EQ(IsPlainFileName(name), plain) << Tavrin::Utf16ToUtf8(name);
        EXPECT_TRUE(IsPlainFileName(ToPlainFileName(name))) << Tavrin::Utf16ToUtf8(name);
    }
    EXPECT_EQ(ToPlainFileName(L"../a/b:c"), L"___a_b_c");
    EXPECT_EQ(ToPlainFileName(L""), L"Hair");
}

// The fuzzing corpus and lines mixed from it at random: every input is rewritten or refused, and a
// records file only ever appears inside the output folder.
TEST(RendererSceneRewrite, CorpusAndMixedLinesStayInsideTheOutputFolder)
{
    GroomScene scene;
    CurledNode(scene.core, "Hairy");
    SetStackRecordSerializer(NamingSerializer());
    const std::filesystem::path corpus =
        std::filesystem::path(KAVRILON_SOURCE_DIR) / "plugins/autodesk/max/fuzz/corpus/rendererscene";
    if (!std::filesystem::exists(corpus))
        GTEST_SKIP() << "no corpus";
    std::vector<std::string> inputs, lines;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        inputs.push_back(ReadText(entry.path()));
        std::istringstream text(inputs.back());
        for (std::string line; std::getline(text, line);)
            lines.push_back(line);
    }
    ASSERT_FALSE(lines.empty());
    lines.insert(lines.end(), {"}", "  geometry=hairMesh@1;", "  geometry=../x;", "GeomMayaHair .. {", "Node @ {", ""});
    uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    for (int mix = 0; mix < 300; ++mix) {
        std::string input;
        for (uint32_t n = next() % 12; n > 0; --n)
            input += lines[next() % lines.size()] + "\n";
        inputs.push_back(input);
    }
    const std::filesystem::path out = scene.folder / "out";
    std::filesystem::create_directories(out);
    CaptureLog quiet;
    for (const std::string& input : inputs) {
        std::istringstream in(input);
        std::ostringstream written;
        RewriteRendererSceneLines(in, written, GroomScene::Wide(out));
        for (const auto& entry : std::filesystem::directory_iterator(scene.folder))
            EXPECT_TRUE(entry.path() == out || entry.path().filename() == "in.vrscene") << entry.path() << "\n" << input;
        for (const auto& entry : std::filesystem::directory_iterator(out)) {
            EXPECT_TRUE(entry.is_regular_file()) << entry.path() << "\n" << input;
            std::filesystem::remove_all(entry.path());
        }
    }
}

}  // namespace hairtemplates_test
