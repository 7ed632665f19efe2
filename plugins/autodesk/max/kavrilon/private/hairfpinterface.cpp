/*
 * Exposes hair and guide objects to 3ds Max scripting through two published function tables,
 * "Hair" and "Guides". A script call arrives at _dispatch_fn as a numeric id plus positional
 * arguments; the Arguments helper unpacks them, a virtual method runs, and a typed FPValue carries
 * the answer back. The wrapper classes implement those methods by forwarding to the Hair or Guides
 * object they hold, adding range checks, record copies and space conversions where a script needs
 * them. Descriptor tables and dispatch switches are tied together only by id and argument
 * position, so the two must be edited together. GetGuides and AsHair let a script cross from one
 * interface to the other.
 */
#include "plugins/autodesk/max/kavrilon/private/hairfpinterface.h"

#include <string>

#include "nativetools/log.h"
#include "nativetools/stringtools.h"
#include "platform/max/classes/classdesc.h"
#include "platform/max/maxscript/exceptions.h"
#include "platform/max/maxscript/listener.h"
#include "platform/max/pipeline/triobject.h"
#include "platform/max/values/outofrange.h"
#include "platform/max/values/tab.h"
#include "plugins/autodesk/max/services/publishedinterfaces.h"
#include "plugins/autodesk/max/kavrilon/private/guides.h"
#include "plugins/autodesk/max/kavrilon/private/hair.h"
#include "plugins/autodeskmaxtypes.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace {

constexpr SClass_ID ReferenceTargetSuperClass = 0x200;

// Owners of the two descriptors; not among the plug-in's registered classes.
template <class Container>
class ContainerClassDesc final : public ClassDesc {
public:
    // Neither caller passes anything but a string literal here, which matters because only the
    // pointer is kept.
    ContainerClassDesc(Class_ID id, const char* internalName) : id_(id), internalName_(internalName) {}
    // Zero keeps the class out of the host's lists of classes a user can create.
    int IsPublic() override { return 0; }
    // Returns a fresh heap object that the caller takes over; the descriptor keeps no reference to
    // it.
    void* Create(BOOL) override { return new Container(); }
    const MCHAR* ClassName() override { return ""; }
    SClass_ID SuperClassID() override { return ReferenceTargetSuperClass; }
    Class_ID ClassID() override { return id_; }
    const MCHAR* Category() override { return ""; }
    const MCHAR* InternalName() override { return internalName_; }

private:
    Class_ID id_;
    // Not owned and not copied, so the text must outlive the descriptor, which itself lives until
    // the module unloads.
    const char* internalName_;
};

// The local static is built on the first call and keeps one address afterwards, so the function
// descriptor can hold the pointer for good. Building it on demand also avoids depending on the
// order in which static objects of different source files are initialised.
ClassDesc* HairClassDesc()
{
    static ContainerClassDesc<Hair> desc(Class_ID(0x3D7E02F5, 0x42AE0215), "HairFPInterfaceWrapper");
    return &desc;
}

ClassDesc* GuidesClassDesc()
{
    static ContainerClassDesc<Guides> desc(Class_ID(0x12ED080B, 0x114132DE), "IKavrGuides");
    return &desc;
}

// Positional arguments; a missing one raises the host array's error before anything runs.
struct Arguments {
    // Borrowed from the host for the length of one dispatch. It may be null, for instance when a
    // function is called without arguments, and At turns that into an error only if an argument is
    // actually requested.
    FPParams* params;

    // Central access point for the typed readers below. The index is the zero-based position in
    // the descriptor's parameter list, so SetRootGID reads its root at 0 and its gid at 1. Because
    // C++ evaluates arguments before entering the called method, an error raised here leaves the
    // hair unchanged.
    const FPValue& At(int i) const
    {
        if (!params)
            throw MaxSDK::OutOfRangeException("Argument index out of bounds, passed into a MaxSDK::Array::operator[]");
        return params->params[static_cast<size_t>(i)];
    }
    // The typed readers pick a member of the value without looking at its type tag. They rely on
    // the descriptor having declared the same type at that position, so changing a TYPE_ entry
    // means changing the reader in the switch too.
    int Int(int i) const { return At(i).i; }
    // Integers and booleans share the same member; any nonzero value counts as true.
    bool Bool(int i) const { return At(i).i != 0; }
    float Float(int i) const { return At(i).f; }
    // Point, Matrix and Bits hand out references into the host's argument storage, not copies. A
    // method that wants to keep the value beyond the call has to copy it.
    const Point3& Point(int i) const { return *At(i).p; }
    const Matrix3& Matrix(int i) const { return *At(i).m; }
    const BitArray& Bits(int i) const { return *At(i).bits; }
    // The pointer is passed on as it is, null included; TablePoints does the checking.
    Tab<Point3*>* PointTab(int i) const { return At(i).p3_tab; }
    // A null string becomes an empty one, so the methods receive a valid wide string in either
    // case.
    std::wstring Text(int i) const { return Utf8ToUtf16(At(i).s ? At(i).s : ""); }
    // Null is passed through and is handled by SetDistrObj.
    ReferenceTarget* Target(int i) const { return At(i).r; }
};

// These helpers state the type tag explicitly, so that the value returned to the script carries
// the type promised in the descriptor.
FPValue IntResult(int value) { return FPValue(TYPE_INT, value); }
FPValue BoolResult(bool value) { return FPValue(TYPE_BOOL, value ? 1 : 0); }
FPValue FloatResult(float value) { return FPValue(TYPE_FLOAT, value); }
// Reverses the conversion done by Arguments::Text, since the host side holds UTF-8 and the methods
// work with wide strings.
FPValue TextResult(const std::wstring& value) { return FPValue(TYPE_TSTR, Utf16ToUtf8(value)); }

// Builds the message and raises it as a script error. For example, function "GetRootGID", what
// "root", index 12 and size 10 give "GetRootGID: root 12 is out of range (10)". Since it does not
// return, callers need no else branch after their check.
[[noreturn]] void OutOfRange(const char* function, const char* what, int index, int size)
{
    const std::string text = std::string(function) + ": " + what + " " + std::to_string(index) +
                             " is out of range (" + std::to_string(size) + ")";
    throw RuntimeError(text.c_str());
}

// The host's table of point references as the values AppendVerts takes.
std::vector<Point3> TablePoints(Tab<Point3*>* verts, int num)
{
    // A null table is tested first because the next statement already calls a method on it.
    if (!verts)
        throw RuntimeError("AppendVerts: no point table");
    verts->Addr(0);  // an empty table raises the host's table error
    // A count below the table size is allowed and takes the leading entries: 3 from a table of 5
    // copies entries 0 to 2. Zero gives an empty vector, provided the table itself is not empty.
    // The test must come before the cast below, where a negative count would turn into a huge
    // size.
    if (num < 0 || num > verts->Count())
        OutOfRange("AppendVerts", "count", num, verts->Count());
    std::vector<Point3> points(static_cast<size_t>(num));
    // The table stores pointers to points, and Addr returns the address of such a pointer, hence
    // the double dereference. Copying the values yields the contiguous array that AppendVerts
    // reads.
    for (int i = 0; i < num; ++i)
        points[static_cast<size_t>(i)] = **verts->Addr(i);
    return points;
}

}  // namespace

// ---- "Hair" ----

FPInterfaceDesc* HairFPInterface::Descriptor()
{
    // The leading number of each row is the id that _dispatch_fn switches on, and the order of the
    // parameters is the index used to read them. Row 35, SetPoint, lists root, ind and vert, which
    // case 35 reads as Int(0), Int(1) and Point(2). Adding or moving a row therefore needs the
    // matching case. The table is built once, on the first call.
    static FPInterfaceDesc desc(HairFPInterfaceId, L"Hair", 0, HairClassDesc(), FP_MIXIN, Functions({
        {0, L"NumRoots", TYPE_INT, {}},
        {1, L"SetNumRoots", TYPE_VOID, {{L"count", TYPE_INT}, {L"keep", TYPE_BOOL}}},
        {2, L"UsesStrandTopology", TYPE_BOOL, {}},
        {3, L"GetRootGID", TYPE_INT, {{L"root", TYPE_INT}}},
        {4, L"GetRootGNum", TYPE_INT, {{L"root", TYPE_INT}}},
        {5, L"SetRootGID", TYPE_VOID, {{L"root", TYPE_INT}, {L"gid", TYPE_INT}}},
        {6, L"SetRootGNum", TYPE_VOID, {{L"root", TYPE_INT}, {L"gnum", TYPE_INT}}},
        {7, L"HasRootTM", TYPE_BOOL, {}},
        {8, L"GetRootTM", TYPE_MATRIX3, {{L"root", TYPE_INT}}},
        {9, L"SetRootTM", TYPE_VOID, {{L"root", TYPE_INT}, {L"tm", TYPE_MATRIX3}}},
        {10, L"HasSurfDep", TYPE_BOOL, {}},
        {11, L"GetSurfDepFace", TYPE_INT, {{L"root", TYPE_INT}}},
        {12, L"GetSurfDepBary", TYPE_POINT3, {{L"root", TYPE_INT}}},
        {13, L"SetSurfDepFace", TYPE_VOID, {{L"root", TYPE_INT}, {L"face", TYPE_INT}}},
        {14, L"SetSurfDepBary", TYPE_VOID, {{L"root", TYPE_INT}, {L"bary", TYPE_POINT3}}},
        {15, L"HasGuideDep", TYPE_BOOL, {}},
        {16, L"GetGuideDepCSR", TYPE_INT, {{L"root", TYPE_INT}, {L"ind", TYPE_INT}}},
        {17, L"GetGuideDepDSR", TYPE_FLOAT, {{L"root", TYPE_INT}, {L"ind", TYPE_INT}}},
        {18, L"SetGuideDepCSR", TYPE_VOID, {{L"root", TYPE_INT}, {L"ind", TYPE_INT}, {L"csr", TYPE_INT}}},
        {19, L"SetGuideDepDSR", TYPE_VOID, {{L"root", TYPE_INT}, {L"ind", TYPE_INT}, {L"dsr", TYPE_FLOAT}}},
        {20, L"ComputeRootTM", TYPE_MATRIX3, {{L"root", TYPE_INT}}},
        {21, L"UpdateStrandTransformationsFromDistributionMesh", TYPE_VOID, {{L"from", TYPE_INT}, {L"num", TYPE_INT}}},
        {22, L"VertId", TYPE_INT, {{L"root", TYPE_INT}}},
        {23, L"NumPts", TYPE_INT, {{L"root", TYPE_INT}}},
        {24, L"GetGlobSegNum", TYPE_INT, {}},
        {25, L"SetGlobSegNum", TYPE_VOID, {{L"num", TYPE_INT}}},
        {26, L"NumVerts", TYPE_INT, {}},
        {27, L"SetNumVerts", TYPE_VOID, {{L"num", TYPE_INT}, {L"keep", TYPE_BOOL}}},
        {28, L"AppendVerts", TYPE_VOID, {{L"verts", TYPE_POINT3_TAB}, {L"num", TYPE_INT}}},
        {29, L"GetVert", TYPE_POINT3, {{L"ind", TYPE_INT}}},
        {30, L"GetVertT", TYPE_POINT3, {{L"ind", TYPE_INT}}},
        {31, L"SetVert", TYPE_VOID, {{L"ind", TYPE_INT}, {L"vert", TYPE_POINT3}}},
        {32, L"SetVertT", TYPE_VOID, {{L"ind", TYPE_INT}, {L"vert", TYPE_POINT3}}},
        {33, L"GetPoint", TYPE_POINT3, {{L"root", TYPE_INT}, {L"ind", TYPE_INT}}},
        {34, L"GetPointT", TYPE_POINT3, {{L"root", TYPE_INT}, {L"ind", TYPE_INT}}},
        {35, L"SetPoint", TYPE_VOID, {{L"root", TYPE_INT}, {L"ind", TYPE_INT}, {L"vert", TYPE_POINT3}}},
        {36, L"SetPointT", TYPE_VOID, {{L"root", TYPE_INT}, {L"ind", TYPE_INT}, {L"vert", TYPE_POINT3}}},
        {37, L"HasVertInd", TYPE_BOOL, {}},
        {38, L"GetVertInd", TYPE_INT, {{L"ind", TYPE_INT}}},
        {39, L"SetVertInd", TYPE_VOID, {{L"ind", TYPE_INT}, {L"vind", TYPE_INT}}},
        {40, L"RemapVertInd", TYPE_VOID, {}},
        {41, L"GetPointUVW", TYPE_POINT3, {{L"strandIndex", TYPE_INT}, {L"pointIndex", TYPE_INT}}},
        {42, L"GetVertUVW", TYPE_POINT3, {{L"ind", TYPE_INT}}},
        {43, L"UpdateBoundingBox", TYPE_VOID, {}},
        {44, L"GetBoundingBoxMin", TYPE_POINT3, {}},
        {45, L"GetBoundingBoxMax", TYPE_POINT3, {}},
        {46, L"Save", TYPE_VOID, {{L"filename", TYPE_TSTR}}},
        {47, L"Load", TYPE_VOID, {{L"filename", TYPE_TSTR}}},
        {48, L"GetGuides", TYPE_INTERFACE, {}},
        {49, L"SetDistrObj", TYPE_VOID, {{L"obj", TYPE_REFTARG}}},
    }));
    return &desc;
}

// An id other than this interface's own yields null instead of a descriptor for something else.
FPInterfaceDesc* HairFPInterface::GetDescByID(Interface_ID id) { return id == HairFPInterfaceId ? Descriptor() : nullptr; }

// Translates a published function id into a method call. The time argument is unnamed because none
// of these functions depends on it. Script errors raised by the methods are not caught here and
// pass through to the caller.
FPStatus HairFPInterface::_dispatch_fn(FunctionID fid, TimeValue, FPValue& result, FPParams* params)
{
    const Arguments a{params};
    // Results are collected here and copied to the caller only after the switch. An unknown id or
    // an exception thus leaves the caller's result as it was, and functions without a return value
    // deliver a default FPValue.
    FPValue out;
    switch (fid) {
    case 0: out = IntResult(NumRoots()); break;
    case 1: SetNumRoots(a.Int(0), a.Bool(1)); break;
    case 2: out = BoolResult(UsesStrandTopology()); break;
    case 3: out = IntResult(GetRootGID(a.Int(0))); break;
    case 4: out = IntResult(GetRootGNum(a.Int(0))); break;
    case 5: SetRootGID(a.Int(0), a.Int(1)); break;
    case 6: SetRootGNum(a.Int(0), a.Int(1)); break;
    case 7: out = BoolResult(HasRootTM()); break;
    // GetRootTM returns a pointer, so the value is built with an explicit matrix tag and a void
    // pointer. Case 20 has a matrix by value and lets the FPValue constructor choose the tag.
    case 8: out = FPValue(TYPE_MATRIX3, static_cast<void*>(GetRootTM(a.Int(0)))); break;
    case 9: SetRootTM(a.Int(0), a.Matrix(1)); break;
    case 10: out = BoolResult(HasSurfDep()); break;
    case 11: out = IntResult(GetSurfDepFace(a.Int(0))); break;
    case 12: out = FPValue(GetSurfDepBary(a.Int(0))); break;
    case 13: SetSurfDepFace(a.Int(0), a.Int(1)); break;
    case 14: SetSurfDepBary(a.Int(0), a.Point(1)); break;
    case 15: out = BoolResult(HasGuideDep()); break;
    case 16: out = IntResult(GetGuideDepCSR(a.Int(0), a.Int(1))); break;
    case 17: out = FloatResult(GetGuideDepDSR(a.Int(0), a.Int(1))); break;
    case 18: SetGuideDepCSR(a.Int(0), a.Int(1), a.Int(2)); break;
    case 19: SetGuideDepDSR(a.Int(0), a.Int(1), a.Float(2)); break;
    case 20: out = FPValue(ComputeRootTM(a.Int(0))); break;
    case 21: UpdateStrandTransformationsFromDistributionMesh(a.Int(0), a.Int(1)); break;
    case 22: out = IntResult(VertId(a.Int(0))); break;
    case 23: out = IntResult(NumPts(a.Int(0))); break;
    case 24: out = IntResult(GetGlobSegNum()); break;
    case 25: SetGlobSegNum(a.Int(0)); break;
    case 26: out = IntResult(NumVerts()); break;
    case 27: SetNumVerts(a.Int(0), a.Bool(1)); break;
    case 28: AppendVerts(a.PointTab(0), a.Int(1)); break;
    case 29: out = FPValue(GetVert(a.Int(0))); break;
    case 30: out = FPValue(GetVertT(a.Int(0))); break;
    case 31: SetVert(a.Int(0), a.Point(1)); break;
    case 32: SetVertT(a.Int(0), a.Point(1)); break;
    case 33: out = FPValue(GetPoint(a.Int(0), a.Int(1))); break;
    case 34: out = FPValue(GetPointT(a.Int(0), a.Int(1))); break;
    case 35: SetPoint(a.Int(0), a.Int(1), a.Point(2)); break;
    case 36: SetPointT(a.Int(0), a.Int(1), a.Point(2)); break;
    case 37: out = BoolResult(HasVertInd()); break;
    case 38: out = IntResult(GetVertInd(a.Int(0))); break;
    case 39: SetVertInd(a.Int(0), a.Int(1)); break;
    case 40: RemapVertInd(); break;
    case 41: out = FPValue(GetPointUVW(a.Int(0), a.Int(1))); break;
    case 42: out = FPValue(GetVertUVW(a.Int(0))); break;
    case 43: UpdateBoundingBox(); break;
    case 44: out = FPValue(GetBoundingBoxMin()); break;
    case 45: out = FPValue(GetBoundingBoxMax()); break;
    case 46: Save(a.Text(0)); break;
    case 47: Load(a.Text(0)); break;
    case 48: out = FPValue(GetGuides()); break;
    case 49: SetDistrObj(a.Target(0)); break;
    default: return FPS_NO_SUCH_FUNCTION;
    }
    result = out;
    return FPS_OK;
}

// Valid roots run from 0 to the strand count minus one; with 10 strands, 9 passes and 10 raises.
// The function name is supplied by the caller so that the script user sees which call failed.
void HairFPInterfaceWrapper::CheckRoot(int root, const char* function)
{
    if (root < 0 || root >= hair_->GetStrandCount())
        OutOfRange(function, "root", root, hair_->GetStrandCount());
}

// The same half-open range test for indices into the flat vertex array.
void HairFPInterfaceWrapper::CheckVertex(int vertex, const char* function)
{
    if (vertex < 0 || vertex >= hair_->GetVertexCount())
        OutOfRange(function, "vertex", vertex, hair_->GetVertexCount());
}

int HairFPInterfaceWrapper::NumRoots() { return hair_->GetStrandCount(); }
void HairFPInterfaceWrapper::SetNumRoots(int count, bool keep) { hair_->SetStrandCountDeprecated(count, keep); }
bool HairFPInterfaceWrapper::UsesStrandTopology() { return hair_->UsesStrandTopology(); }

// Reads the strand's first vertex index from its topology record. The range check comes first
// because the record is reached through a pointer that is dereferenced at once.
int HairFPInterfaceWrapper::GetRootGID(int root)
{
    CheckRoot(root, "GetRootGID");
    return hair_->GetStrandTopology(root)->firstVertexIndex;
}

int HairFPInterfaceWrapper::GetRootGNum(int root)
{
    CheckRoot(root, "GetRootGNum");
    return hair_->GetStrandTopology(root)->pointCount;
}

// Works on a copy of the whole record and writes it back, so the strand's point count survives.
// The method touches only this strand: moving its start does not shift the records of its
// neighbours.
void HairFPInterfaceWrapper::SetRootGID(int root, int gid)
{
    CheckRoot(root, "SetRootGID");
    StrandTopology record = *hair_->GetStrandTopology(root);
    record.firstVertexIndex = gid;
    hair_->SetStrandTopology(root, record);
}

// Counterpart of SetRootGID: the first vertex index is kept and the point count replaced. For a
// strand starting at 20 with 5 points, a gnum of 8 leaves the start at 20.
void HairFPInterfaceWrapper::SetRootGNum(int root, int gnum)
{
    CheckRoot(root, "SetRootGNum");
    StrandTopology record = *hair_->GetStrandTopology(root);
    record.pointCount = gnum;
    hair_->SetStrandTopology(root, record);
}

bool HairFPInterfaceWrapper::HasRootTM() { return hair_->HasStrandTransforms(); }

Matrix3* HairFPInterfaceWrapper::GetRootTM(int root)
{
    // One matrix for every call: the result is valid until the next call.
    static Matrix3 transform;
    // Checking before the assignment means a bad root raises without disturbing the matrix handed
    // out by an earlier call. The static is shared by all wrapper objects, so even a query on
    // another hair replaces its contents.
    CheckRoot(root, "GetRootTM");
    transform = hair_->StrandTransform(root);
    return &transform;
}

void HairFPInterfaceWrapper::SetRootTM(int root, const Matrix3& tm)
{
    CheckRoot(root, "SetRootTM");
    hair_->SetStrandTransform(root, tm);
}

bool HairFPInterfaceWrapper::HasSurfDep() { return hair_->HasStoredSurfaceDependency(); }

int HairFPInterfaceWrapper::GetSurfDepFace(int root)
{
    CheckRoot(root, "GetSurfDepFace");
    return hair_->GetSurfaceDependency__deprecated(root)->faceIndex;
}

// Converts the record's three plain floats into the point type that scripts receive.
Point3 HairFPInterfaceWrapper::GetSurfDepBary(int root)
{
    CheckRoot(root, "GetSurfDepBary");
    const float* b = hair_->GetSurfaceDependency__deprecated(root)->barycentricCoordinate;
    return Point3(b[0], b[1], b[2]);
}

// Face and barycentric position are stored together, so changing one means writing both. The
// position is read first and carried over unchanged.
void HairFPInterfaceWrapper::SetSurfDepFace(int root, int face)
{
    CheckRoot(root, "SetSurfDepFace");
    // The type read here differs from the type written below, so the fields are transferred one by
    // one instead of modifying the record in place.
    const LegacySurfaceRecord record = *hair_->GetSurfaceDependency__deprecated(root);
    LegacySurfaceDependency position;
    position.faceIndex = face;
    position.barycentricCoordinate = Vector3(record.barycentricCoordinate[0], record.barycentricCoordinate[1],
                                             record.barycentricCoordinate[2]);
    hair_->SetSurfaceDependency__deprecated(root, position);
}

// Mirror image of SetSurfDepFace: the stored face index is kept and only the position changes.
void HairFPInterfaceWrapper::SetSurfDepBary(int root, const Point3& bary)
{
    CheckRoot(root, "SetSurfDepBary");
    LegacySurfaceDependency position;
    position.faceIndex = hair_->GetSurfaceDependency__deprecated(root)->faceIndex;
    position.barycentricCoordinate = ToVector3(bary);
    hair_->SetSurfaceDependency__deprecated(root, position);
}

bool HairFPInterfaceWrapper::HasGuideDep() { return hair_->HasStoredGuideDependency(); }

namespace {

// Shared gate for the four guide dependency accessors. It first makes sure dependencies are stored
// at all, then checks the root, then the entry, so the first problem in that order is the one
// reported.
void CheckGuideEntry(Hair& hair, int root, int ind, const char* function)
{
    if (!hair.HasStoredGuideDependency())
        throw RuntimeError((std::string(function) + ": the hair has no guide dependencies").c_str());
    if (root < 0 || root >= hair.GetStrandCount())
        OutOfRange(function, "root", root, hair.GetStrandCount());
    // A record has three entries, numbered 0 to 2; asking for 3 reports "entry 3 is out of range
    // (3)".
    if (ind < 0 || ind > 2)
        OutOfRange(function, "entry", ind, 3);
}

}  // namespace

// Returns the guide index held in one of the root's three entries; GetGuideDepDSR returns the
// weight from the same entry.
int HairFPInterfaceWrapper::GetGuideDepCSR(int root, int ind)
{
    CheckGuideEntry(*hair_, root, ind, "GetGuideDepCSR");
    return hair_->GetGuideDependency(root).guideIndex[ind];
}

float HairFPInterfaceWrapper::GetGuideDepDSR(int root, int ind)
{
    CheckGuideEntry(*hair_, root, ind, "GetGuideDepDSR");
    return hair_->GetGuideDependency(root).weight[ind];
}

// Copies the record, changes one index and writes it back as a batch of one. The weights and the
// other two indices stay as they were.
void HairFPInterfaceWrapper::SetGuideDepCSR(int root, int ind, int csr)
{
    CheckGuideEntry(*hair_, root, ind, "SetGuideDepCSR");
    GuideDependency record = hair_->GetGuideDependency(root);
    record.guideIndex[ind] = csr;
    hair_->SetGuideDependencies(root, 1, &record);
}

// The new weight is put into the record as given; the method does not rescale the other two, so a
// script that needs a particular sum has to set them itself.
void HairFPInterfaceWrapper::SetGuideDepDSR(int root, int ind, float dsr)
{
    CheckGuideEntry(*hair_, root, ind, "SetGuideDepDSR");
    GuideDependency record = hair_->GetGuideDependency(root);
    record.weight[ind] = dsr;
    hair_->SetGuideDependencies(root, 1, &record);
}

// The hair fills a local matrix that is returned by value, so unlike GetRootTM each result is
// independent of later calls.
Matrix3 HairFPInterfaceWrapper::ComputeRootTM(int root)
{
    Matrix3 transform;
    hair_->ComputeRootTM(root, transform);
    return transform;
}

void HairFPInterfaceWrapper::UpdateStrandTransformationsFromDistributionMesh(int from, int num)
{
    hair_->UpdateStrandTransformations(from, num);
}

int HairFPInterfaceWrapper::VertId(int root) { return hair_->StrandFirstVertex(root); }
int HairFPInterfaceWrapper::NumPts(int root) { return hair_->StrandPointCount(root); }
int HairFPInterfaceWrapper::GetGlobSegNum() { return hair_->GetGlobalStrandPointCount(); }
void HairFPInterfaceWrapper::SetGlobSegNum(int num) { hair_->SetGlobalStrandPointCount(num); }
int HairFPInterfaceWrapper::NumVerts() { return hair_->GetVertexCount(); }
void HairFPInterfaceWrapper::SetNumVerts(int num, bool keep) { hair_->SetVertexCountKeeping(num, keep); }

// The copied points live in a local vector, so the array passed on is valid only until this call
// returns.
void HairFPInterfaceWrapper::AppendVerts(Tab<Point3*>* verts, int num)
{
    const std::vector<Point3> points = TablePoints(verts, num);
    hair_->AppendVerts(points.data(), num);
}

Point3 HairFPInterfaceWrapper::GetVert(int ind) { return *hair_->Vertex(ind); }

// Same vertex as GetVert, but carried through the transform of the strand that owns it. If that
// transform only moves by (0, 0, 10), a stored (1, 2, 3) is returned as (1, 2, 13). Without strand
// transforms the stored point is already the answer.
Point3 HairFPInterfaceWrapper::GetVertT(int ind)
{
    const Point3 p = *hair_->Vertex(ind);
    if (!hair_->HasStrandTransforms())
        return p;
    return hair_->StrandTransform(hair_->GetVertexStrandIndex(ind)).PointTransform(p);
}

void HairFPInterfaceWrapper::SetVert(int ind, const Point3& vert) { hair_->SetVertex(ind, vert); }

// Takes the point in the space GetVertT reports and stores it in the strand's own space, so that
// reading it back with GetVertT gives the same point up to rounding. With a move by (0, 0, 10),
// passing (1, 2, 13) stores (1, 2, 3).
void HairFPInterfaceWrapper::SetVertT(int ind, const Point3& vert)
{
    Point3 p = vert;
    if (hair_->HasStrandTransforms()) {
        // Invert changes the matrix in place, so it is applied to a local copy and the hair keeps
        // its transform.
        Matrix3 inverse = hair_->StrandTransform(hair_->GetVertexStrandIndex(ind));
        inverse.Invert();
        p = inverse.PointTransform(vert);
    }
    hair_->SetVertex(ind, p);
}

namespace {

// False, with the logged error, for a root outside the hair.
bool GoodRoot(const Hair& hair, int root)
{
    // Unlike CheckRoot, a bad root is logged and reported by the return value, so the script
    // continues instead of stopping with an error.
    if (root >= 0 && root < hair.GetStrandCount())
        return true;
    TAVRIN_LOG_ERROR("Invalid strand index {}, strand count: {}", root, hair.GetStrandCount());
    return false;
}

}  // namespace

Point3 HairFPInterfaceWrapper::GetPoint(int root, int ind)
{
    // Starts at zero because this is what the caller receives when GoodRoot rejects the root and
    // the read is skipped.
    Vector3 p(0.0f);
    if (GoodRoot(*hair_, root))
        hair_->GetStrandPoints(root, ind, 1, &p, IHair::CoordinateSpace::Strand);
    return ToPoint3(p);
}

Point3 HairFPInterfaceWrapper::GetPointT(int root, int ind)
{
    Vector3 p(0.0f);
    // Asks for object space, so the hair applies the strand transform itself; GetPoint makes the
    // same request in strand space.
    if (GoodRoot(*hair_, root))
        hair_->GetStrandPoints(root, ind, 1, &p, IHair::CoordinateSpace::Object);
    return ToPoint3(p);
}

void HairFPInterfaceWrapper::SetPoint(int root, int ind, const Point3& vert)
{
    const Vector3 p = ToVector3(vert);
    // The point is taken to be in strand space already and is stored without conversion.
    hair_->SetStrandPoints(root, ind, 1, &p, IHair::CoordinateSpace::Strand);
}

void HairFPInterfaceWrapper::SetPointT(int root, int ind, const Point3& vert)
{
    // The conversion to strand space happens here, which is why the write below names Strand and
    // not Object. Naming Object as well would apply the conversion twice.
    Matrix3 inverse = hair_->StrandTransform(root);
    inverse.Invert();
    const Vector3 p = ToVector3(inverse.PointTransform(vert));
    hair_->SetStrandPoints(root, ind, 1, &p, IHair::CoordinateSpace::Strand);
}

bool HairFPInterfaceWrapper::HasVertInd() { return hair_->VertexStrandTableUsable(); }
int HairFPInterfaceWrapper::GetVertInd(int ind) { return hair_->GetVertexStrandIndex(ind); }

void HairFPInterfaceWrapper::SetVertInd(int ind, int vind)
{
    // Both conditions are required: the table has to be usable and actually stored. Otherwise
    // there is no entry to change, and the script gets an error.
    if (!hair_->VertexStrandTableUsable() || !hair_->HasVertexStrandTable())
        throw RuntimeError("SetVertInd: the hair keeps no vertex-to-strand table");
    // Only the vertex index is checked at this level; the strand number vind is handed on as
    // given.
    CheckVertex(ind, "SetVertInd");
    hair_->SetVertexStrand(ind, vind);
}

void HairFPInterfaceWrapper::RemapVertInd() { hair_->ValidateVertexStrandTable(); }

Point3 HairFPInterfaceWrapper::GetPointUVW(int strandIndex, int pointIndex)
{
    return hair_->StrandPointTextureCoordinate(strandIndex, pointIndex);
}

Point3 HairFPInterfaceWrapper::GetVertUVW(int ind)
{
    // Texture coordinates are addressed by strand and point, so the flat index is split up first.
    // Vertex 23 in a strand whose first vertex is 20 becomes point 3 of that strand.
    const int strand = hair_->GetVertexStrandIndex(ind);
    return hair_->StrandPointTextureCoordinate(strand, ind - hair_->StrandFirstVertex(strand));
}

void HairFPInterfaceWrapper::UpdateBoundingBox() { hair_->UpdateBoundingBox(); }
Point3 HairFPInterfaceWrapper::GetBoundingBoxMin() { return hair_->LegacyBoundingBox().pmin; }
Point3 HairFPInterfaceWrapper::GetBoundingBoxMax() { return hair_->LegacyBoundingBox().pmax; }

void HairFPInterfaceWrapper::Save(const std::wstring& filename)
{
    // Guides are added to the stream only if this hair offers the guides interface; the other four
    // parts are requested for any hair.
    const uint32_t flags = StreamTopology | StreamTransforms | StreamSurfaceDependencies | StreamGuideDependencies |
                           (hair_->GetGuidesInterface() ? StreamGuides : 0u);
    // A failed write is reported as a script error naming the path, so a script need not test a
    // return value. Load behaves likewise.
    if (!hair_->SaveToFile(filename, flags))
        throw RuntimeError(L"Hair.Save: cannot write " + filename);
}

void HairFPInterfaceWrapper::Load(const std::wstring& filename)
{
    if (!hair_->LoadFromFile(filename, nullptr))
        throw RuntimeError(L"Hair.Load: cannot read " + filename);
}

FPInterface* HairFPInterfaceWrapper::GetGuides()
{
    // Two steps can come up empty: the hair may have no guides, or the guides object may not offer
    // the guides interface. Both give the script a null interface instead of an error. The pointer
    // is borrowed, and nothing here passes ownership to the caller.
    Hair* guides = hair_->GetGuides().get();
    Guides* asGuides = guides ? guides->GetGuidesInterface() : nullptr;
    return asGuides ? asGuides->GetGuidesFPInterface() : nullptr;
}

void HairFPInterfaceWrapper::SetDistrObj(ReferenceTarget* obj)
{
    // Null is tested before ClassID is called on the object. An object of another class is not
    // converted to a mesh; it ends up as null here, just like a missing object.
    auto* tri = obj && obj->ClassID() == triObjectClassID ? dynamic_cast<TriObject*>(obj) : nullptr;
    if (!tri) {
        // The refusal is only printed to the listener. The script goes on, and the distribution
        // mesh set earlier stays in place.
        mprintf(L"Hair::SetDistrObj() provided object is not a triMesh\n");
        return;
    }
    // Passes the address of the mesh inside the object, not of a copy made here.
    hair_->SetDistributionMesh(&tri->GetMesh());
}

// ---- "Guides" ----

FPInterfaceDesc* GuidesFPInterface::Descriptor()
{
    // Ids start again at 0 and are independent of those in the Hair table: 4 is AppendVerts here
    // but GetRootGNum there. Rows 6 and 14 read like queries but return nothing, since they set
    // the number of channels.
    static FPInterfaceDesc desc(GuidesFPInterfaceId, L"Guides", 0, GuidesClassDesc(), FP_MIXIN, Functions({
        {0, L"AsHair", TYPE_INTERFACE, {}},
        {1, L"SetNumRoots", TYPE_VOID, {{L"num", TYPE_INT}, {L"keep", TYPE_BOOL}}},
        {2, L"DeleteStrands", TYPE_VOID, {{L"set", TYPE_BITARRAY}}},
        {3, L"SetNumVerts", TYPE_VOID, {{L"num", TYPE_INT}, {L"keep", TYPE_BOOL}}},
        {4, L"AppendVerts", TYPE_VOID, {{L"verts", TYPE_POINT3_TAB}, {L"num", TYPE_INT}}},
        {5, L"DeleteVertSet", TYPE_VOID, {{L"set", TYPE_BITARRAY}}},
        {6, L"VertexDataCount", TYPE_VOID, {{L"numChans", TYPE_INT}, {L"keep", TYPE_BOOL}}},
        {7, L"GetVertexData", TYPE_FLOAT, {{L"chan", TYPE_INT}, {L"ind", TYPE_INT}}},
        {8, L"SetVertexData", TYPE_VOID, {{L"chan", TYPE_INT}, {L"ind", TYPE_INT}, {L"data", TYPE_FLOAT}}},
        {9, L"GetPointData", TYPE_FLOAT, {{L"chan", TYPE_INT}, {L"root", TYPE_INT}, {L"ind", TYPE_INT}}},
        {10, L"SetPointData", TYPE_VOID,
         {{L"chan", TYPE_INT}, {L"root", TYPE_INT}, {L"ind", TYPE_INT}, {L"data", TYPE_FLOAT}}},
        {11, L"SetVertChanName", TYPE_VOID, {{L"chan", TYPE_INT}, {L"name", TYPE_TSTR}}},
        {12, L"GetVertexChanName", TYPE_TSTR, {{L"chan", TYPE_INT}}},
        {13, L"DeleteVertexChannels", TYPE_VOID, {{L"set", TYPE_BITARRAY}}},
        {14, L"RootDataCount", TYPE_VOID, {{L"numChans", TYPE_INT}, {L"keep", TYPE_BOOL}}},
        {15, L"GetRootData", TYPE_FLOAT, {{L"chan", TYPE_INT}, {L"root", TYPE_INT}}},
        {16, L"SetRootData", TYPE_VOID, {{L"chan", TYPE_INT}, {L"root", TYPE_INT}, {L"data", TYPE_FLOAT}}},
        {17, L"SetRootChannelName", TYPE_VOID, {{L"chan", TYPE_INT}, {L"name", TYPE_TSTR}}},
        {18, L"GetRootChannelName", TYPE_TSTR, {{L"chan", TYPE_INT}}},
        {19, L"DeleteRootChannels", TYPE_VOID, {{L"set", TYPE_BITARRAY}}},
        {20, L"GetRootSel", TYPE_FLOAT, {{L"root", TYPE_INT}}},
        {21, L"SetRootSel", TYPE_VOID, {{L"root", TYPE_INT}, {L"sel", TYPE_FLOAT}}},
        {22, L"GetWeight", TYPE_FLOAT, {{L"ind", TYPE_INT}}},
        {23, L"SetWeight", TYPE_VOID, {{L"ind", TYPE_INT}, {L"weight", TYPE_FLOAT}}},
        {24, L"SetDispFlag", TYPE_VOID, {{L"flag", TYPE_INT}}},
        {25, L"GetDispFlag", TYPE_INT, {{L"flag", TYPE_INT}}},
        {26, L"ClearDispFlag", TYPE_VOID, {{L"flag", TYPE_INT}}},
        {27, L"GetStrandSelection", TYPE_BITARRAY, {}},
        {28, L"SetStrandSelection", TYPE_VOID, {{L"selection", TYPE_BITARRAY}}},
    }));
    return &desc;
}

FPInterfaceDesc* GuidesFPInterface::GetDescByID(Interface_ID id)
{
    // Answers only for the Guides id, so a Hair id gets null here.
    return id == GuidesFPInterfaceId ? Descriptor() : nullptr;
}

FPStatus GuidesFPInterface::_dispatch_fn(FunctionID fid, TimeValue, FPValue& result, FPParams* params)
{
    const Arguments a{params};
    // As in the Hair dispatcher, the caller's result is written only once the method has returned
    // normally.
    FPValue out;
    switch (fid) {
    case 0: out = FPValue(AsHair()); break;
    case 1: SetNumRoots(a.Int(0), a.Bool(1)); break;
    case 2: DeleteStrands(a.Bits(0)); break;
    case 3: SetNumVerts(a.Int(0), a.Bool(1)); break;
    case 4: AppendVerts(a.PointTab(0), a.Int(1)); break;
    case 5: DeleteVertSet(a.Bits(0)); break;
    case 6: VertexDataCount(a.Int(0), a.Bool(1)); break;
    case 7: out = FloatResult(GetVertexData(a.Int(0), a.Int(1))); break;
    case 8: SetVertexData(a.Int(0), a.Int(1), a.Float(2)); break;
    case 9: out = FloatResult(GetPointData(a.Int(0), a.Int(1), a.Int(2))); break;
    case 10: SetPointData(a.Int(0), a.Int(1), a.Int(2), a.Float(3)); break;
    case 11: SetVertChanName(a.Int(0), a.Text(1)); break;
    case 12: out = TextResult(GetVertexChanName(a.Int(0))); break;
    case 13: DeleteVertexChannels(a.Bits(0)); break;
    case 14: RootDataCount(a.Int(0), a.Bool(1)); break;
    case 15: out = FloatResult(GetRootData(a.Int(0), a.Int(1))); break;
    case 16: SetRootData(a.Int(0), a.Int(1), a.Float(2)); break;
    case 17: SetRootChannelName(a.Int(0), a.Text(1)); break;
    case 18: out = TextResult(GetRootChannelName(a.Int(0))); break;
    case 19: DeleteRootChannels(a.Bits(0)); break;
    case 20: out = FloatResult(GetRootSel(a.Int(0))); break;
    case 21: SetRootSel(a.Int(0), a.Float(1)); break;
    case 22: out = FloatResult(GetWeight(a.Int(0))); break;
    case 23: SetWeight(a.Int(0), a.Float(1)); break;
    case 24: SetDispFlag(a.Int(0)); break;
    case 25: out = IntResult(GetDispFlag(a.Int(0))); break;
    case 26: ClearDispFlag(a.Int(0)); break;
    // The selection arrives by value, so the script works on its own bits and has to call
    // SetStrandSelection to apply changes.
    case 27: out = FPValue(GetStrandSelection()); break;
    case 28: SetStrandSelection(a.Bits(0)); break;
    default: return FPS_NO_SUCH_FUNCTION;
    }
    result = out;
    return FPS_OK;
}

// The way back from Hair.GetGuides: returns the Hair interface of the same guides object, which
// gives scripts the general hair functions on it.
FPInterface* GuidesFPInterfaceWrapper::AsHair() { return guides_->GetFPInterface(); }
void GuidesFPInterfaceWrapper::SetNumRoots(int num, bool keep) { guides_->SetStrandCountDeprecated(num, keep); }
void GuidesFPInterfaceWrapper::DeleteStrands(const BitArray& set) { guides_->DeleteStrands(set); }
void GuidesFPInterfaceWrapper::SetNumVerts(int num, bool keep) { guides_->SetVertexCountKeeping(num, keep); }

// Uses the same table rules as the Hair version, including its error texts, which name just
// AppendVerts for both.
void GuidesFPInterfaceWrapper::AppendVerts(Tab<Point3*>* verts, int num)
{
    const std::vector<Point3> points = TablePoints(verts, num);
    guides_->AppendVerts(points.data(), num);
}

void GuidesFPInterfaceWrapper::DeleteVertSet(const BitArray&)
{
    // The id remains published, so a script calling it gets this explanation instead of an unknown
    // function error.
    throw RuntimeError("Guides.DeleteVertSet is not supported: delete whole strands with DeleteStrands");
}

void GuidesFPInterfaceWrapper::VertexDataCount(int numChans, bool) { guides_->SetVertexDataCount(numChans); }
// Addresses a value by channel and flat vertex index. The names cross over: this calls
// GetVertexValue, while GetPointData below calls the method named GetVertexData, which takes
// strand and point.
float GuidesFPInterfaceWrapper::GetVertexData(int chan, int ind) { return guides_->GetVertexValue(chan, ind); }
void GuidesFPInterfaceWrapper::SetVertexData(int chan, int ind, float data) { guides_->SetVertexValue(chan, ind, data); }
float GuidesFPInterfaceWrapper::GetPointData(int chan, int root, int ind) { return guides_->GetVertexData(chan, root, ind); }

// Strand and point version of SetVertexData. With a strand starting at vertex 20, point 3 refers
// to vertex 23.
void GuidesFPInterfaceWrapper::SetPointData(int chan, int root, int ind, float data)
{
    guides_->SetVertexData(chan, root, ind, data);
}

void GuidesFPInterfaceWrapper::SetVertChanName(int chan, const std::wstring& name)
{
    // The character pointer belongs to the caller's string and is good only for the duration of
    // the call.
    guides_->SetVertChanName(chan, name.c_str());
}

std::wstring GuidesFPInterfaceWrapper::GetVertexChanName(int chan) { return guides_->GetVertexChanName(chan); }
void GuidesFPInterfaceWrapper::DeleteVertexChannels(const BitArray& set) { guides_->DeleteVertexChannels(set); }
void GuidesFPInterfaceWrapper::RootDataCount(int numChans, bool) { guides_->SetRootDataCount(numChans); }
float GuidesFPInterfaceWrapper::GetRootData(int chan, int root) { return guides_->GetRootData(chan, root); }
void GuidesFPInterfaceWrapper::SetRootData(int chan, int root, float data) { guides_->SetRootData(chan, root, data); }

void GuidesFPInterfaceWrapper::SetRootChannelName(int chan, const std::wstring& name)
{
    guides_->SetRootChannelName(chan, name.c_str());
}

std::wstring GuidesFPInterfaceWrapper::GetRootChannelName(int chan) { return guides_->GetRootChannelName(chan); }
void GuidesFPInterfaceWrapper::DeleteRootChannels(const BitArray& set) { guides_->DeleteRootChannels(set); }
// The root selection is simply channel 0 of the root data. SetRootSel(4, 0.5) has the same effect
// as SetRootData(0, 4, 0.5), so a script writing to channel 0 also changes the selection.
float GuidesFPInterfaceWrapper::GetRootSel(int root) { return guides_->GetRootData(0, root); }
void GuidesFPInterfaceWrapper::SetRootSel(int root, float sel) { guides_->SetRootData(0, root, sel); }
// Weights are channel 0 of the vertex data, addressed by flat vertex index, so the generic vertex
// functions on channel 0 read and write the same values.
float GuidesFPInterfaceWrapper::GetWeight(int ind) { return guides_->GetVertexValue(0, ind); }
void GuidesFPInterfaceWrapper::SetWeight(int ind, float weight) { guides_->SetVertexValue(0, ind, weight); }
void GuidesFPInterfaceWrapper::SetDispFlag(int flag) { guides_->SetDisplayFlags(flag); }
// Tests the given flag and answers 1 or 0; it does not return the flag bits themselves.
int GuidesFPInterfaceWrapper::GetDispFlag(int flag) { return guides_->HasDisplayFlag(flag) ? 1 : 0; }
void GuidesFPInterfaceWrapper::ClearDispFlag(int flag) { guides_->ClearDisplayFlags(flag); }
BitArray GuidesFPInterfaceWrapper::GetStrandSelection() { return guides_->GetStrandSelection(); }
void GuidesFPInterfaceWrapper::SetStrandSelection(const BitArray& selection) { guides_->SetStrandSelection(selection); }

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
