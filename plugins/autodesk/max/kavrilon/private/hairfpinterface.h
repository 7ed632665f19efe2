/*
 * Gives scripts a way to read and edit a hair container through two published interfaces, one for
 * hair and one for guides. A call enters through _dispatch_fn of the abstract interface class and
 * reaches its operation through a pure virtual; the wrapper class overrides that virtual for the
 * container it was built around. The wrappers hold a plain pointer, so a container has to outlive
 * its wrapper. The two interfaces have nothing in common above the host's mix-in class, and
 * GetGuides and AsHair lead from one to the other.
 */
#pragma once
// The scripting interfaces "Hair" and "Guides" that every hair and guides container carries. Each
// published function forwards to one operation of the container; the dispatcher takes every argument
// before anything runs, so a call with too few arguments changes nothing.

#include <string>

#include "platform/max/fp/interface.h"
#include "platform/max/values/bitarray.h"
#include "platform/max/values/matrix3.h"
#include "platform/max/values/point3.h"

// A pointer is the one use made of this type below, so a declaration is enough.
class ReferenceTarget;

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

// The containers appear here as pointers only, so code that includes this header does not need
// their definitions.
class Hair;
class Guides;
class GuidesFPInterface;

// The two ids have to stay different from each other and unchanged: GetMixinID returns them, and
// callers ask for an interface by this value.
inline const Interface_ID HairFPInterfaceId(0x57106329, 0x6FC35473);
inline const Interface_ID GuidesFPInterfaceId(0x1F7225B3, 0x346703D5);

// Abstract side of the hair interface: it holds no container, and its operations are pure
// virtuals. A function added here also needs an override in HairFPInterfaceWrapper, or that class
// turns abstract and can no longer be created.
class HairFPInterface : public FPMixinInterface {
public:
    FPInterfaceDesc* GetDescByID(Interface_ID id) override;
    Interface_ID GetMixinID() override { return HairFPInterfaceId; }
    // The descriptor built once for every hair.
    static FPInterfaceDesc* Descriptor();

    virtual int NumRoots() = 0;
    virtual void SetNumRoots(int count, bool keep) = 0;
    virtual bool UsesStrandTopology() = 0;
    // The root argument of these calls is a strand index; CheckRoot in the wrapper exists to turn
    // one outside the container into a runtime error.
    virtual int GetRootGID(int root) = 0;
    virtual int GetRootGNum(int root) = 0;
    virtual void SetRootGID(int root, int gid) = 0;
    virtual void SetRootGNum(int root, int gnum) = 0;
    virtual bool HasRootTM() = 0;
    // Returns a pointer where ComputeRootTM returns a value, so a caller has to allow for null and
    // must not take the matrix for a copy of its own.
    virtual Matrix3* GetRootTM(int root) = 0;
    virtual void SetRootTM(int root, const Matrix3& tm) = 0;
    virtual bool HasSurfDep() = 0;
    virtual int GetSurfDepFace(int root) = 0;
    virtual Point3 GetSurfDepBary(int root) = 0;
    virtual void SetSurfDepFace(int root, int face) = 0;
    virtual void SetSurfDepBary(int root, const Point3& bary) = 0;
    virtual bool HasGuideDep() = 0;
    // Guide dependencies take two indices, the strand and one entry of that strand. CSR is an int
    // and DSR a float, each with its own setter, so changing both parts of an entry takes two
    // calls.
    virtual int GetGuideDepCSR(int root, int ind) = 0;
    virtual float GetGuideDepDSR(int root, int ind) = 0;
    virtual void SetGuideDepCSR(int root, int ind, int csr) = 0;
    virtual void SetGuideDepDSR(int root, int ind, float dsr) = 0;
    virtual Matrix3 ComputeRootTM(int root) = 0;
    virtual void UpdateStrandTransformationsFromDistributionMesh(int from, int num) = 0;
    virtual int VertId(int root) = 0;
    virtual int NumPts(int root) = 0;
    virtual int GetGlobSegNum() = 0;
    virtual void SetGlobSegNum(int num) = 0;
    virtual int NumVerts() = 0;
    virtual void SetNumVerts(int num, bool keep) = 0;
    // The table is passed by pointer and itself holds pointers, with the count beside it. An
    // implementation therefore has to reconcile a null table, null entries and a num that differs
    // from the table's own count.
    virtual void AppendVerts(Tab<Point3*>* verts, int num) = 0;
    // The Vert calls address a vertex by one index, the Point calls by a strand and an index. The
    // two numberings are both plain ints, so the compiler does not notice when they are mixed up.
    virtual Point3 GetVert(int ind) = 0;
    virtual Point3 GetVertT(int ind) = 0;
    virtual void SetVert(int ind, const Point3& vert) = 0;
    virtual void SetVertT(int ind, const Point3& vert) = 0;
    virtual Point3 GetPoint(int root, int ind) = 0;
    virtual Point3 GetPointT(int root, int ind) = 0;
    virtual void SetPoint(int root, int ind, const Point3& vert) = 0;
    virtual void SetPointT(int root, int ind, const Point3& vert) = 0;
    virtual bool HasVertInd() = 0;
    virtual int GetVertInd(int ind) = 0;
    virtual void SetVertInd(int ind, int vind) = 0;
    virtual void RemapVertInd() = 0;
    virtual Point3 GetPointUVW(int strandIndex, int pointIndex) = 0;
    virtual Point3 GetVertUVW(int ind) = 0;
    virtual void UpdateBoundingBox() = 0;
    virtual Point3 GetBoundingBoxMin() = 0;
    virtual Point3 GetBoundingBoxMax() = 0;
    // Save and Load return no status, which leaves an exception as the way for a failure to reach
    // the dispatcher.
    virtual void Save(const std::wstring& filename) = 0;
    virtual void Load(const std::wstring& filename) = 0;
    // Typed as the host's general interface pointer, so a script can go on to call the guides
    // functions on the result.
    virtual FPInterface* GetGuides() = 0;
    virtual void SetDistrObj(ReferenceTarget* obj) = 0;

protected:
    // HairFPInterfaceWrapper inherits this unchanged; the operations run in the wrapper because
    // they are virtual.
    FPStatus _dispatch_fn(FunctionID fid, TimeValue t, FPValue& result, FPParams* params) override;
};

// Binds the hair interface to one container. The signatures must follow the base exactly, and
// override makes the compiler reject one that drifts.
class HairFPInterfaceWrapper final : public HairFPInterface {
public:
    // Explicit, so that a Hair pointer does not turn into an interface by silent conversion. The
    // pointer is stored as given.
    explicit HairFPInterfaceWrapper(Hair* hair) : hair_(hair) {}

    int NumRoots() override;
    void SetNumRoots(int count, bool keep) override;
    bool UsesStrandTopology() override;
    int GetRootGID(int root) override;
    int GetRootGNum(int root) override;
    void SetRootGID(int root, int gid) override;
    void SetRootGNum(int root, int gnum) override;
    bool HasRootTM() override;
    Matrix3* GetRootTM(int root) override;
    void SetRootTM(int root, const Matrix3& tm) override;
    bool HasSurfDep() override;
    int GetSurfDepFace(int root) override;
    Point3 GetSurfDepBary(int root) override;
    void SetSurfDepFace(int root, int face) override;
    void SetSurfDepBary(int root, const Point3& bary) override;
    bool HasGuideDep() override;
    int GetGuideDepCSR(int root, int ind) override;
    float GetGuideDepDSR(int root, int ind) override;
    void SetGuideDepCSR(int root, int ind, int csr) override;
    void SetGuideDepDSR(int root, int ind, float dsr) override;
    Matrix3 ComputeRootTM(int root) override;
    void UpdateStrandTransformationsFromDistributionMesh(int from, int num) override;
    int VertId(int root) override;
    int NumPts(int root) override;
    int GetGlobSegNum() override;
    void SetGlobSegNum(int num) override;
    int NumVerts() override;
    void SetNumVerts(int num, bool keep) override;
    void AppendVerts(Tab<Point3*>* verts, int num) override;
    Point3 GetVert(int ind) override;
    Point3 GetVertT(int ind) override;
    void SetVert(int ind, const Point3& vert) override;
    void SetVertT(int ind, const Point3& vert) override;
    Point3 GetPoint(int root, int ind) override;
    Point3 GetPointT(int root, int ind) override;
    void SetPoint(int root, int ind, const Point3& vert) override;
    void SetPointT(int root, int ind, const Point3& vert) override;
    bool HasVertInd() override;
    int GetVertInd(int ind) override;
    void SetVertInd(int ind, int vind) override;
    void RemapVertInd() override;
    Point3 GetPointUVW(int strandIndex, int pointIndex) override;
    Point3 GetVertUVW(int ind) override;
    void UpdateBoundingBox() override;
    Point3 GetBoundingBoxMin() override;
    Point3 GetBoundingBoxMax() override;
    void Save(const std::wstring& filename) override;
    void Load(const std::wstring& filename) override;
    FPInterface* GetGuides() override;
    void SetDistrObj(ReferenceTarget* obj) override;

private:
    // Runtime errors for a strand or vertex outside the container.
    void CheckRoot(int root, const char* function);
    void CheckVertex(int vertex, const char* function);
    // Not owned: the class declares no destructor that would free it.
    Hair* hair_;
};

// Abstract side of the guides interface. SetNumRoots, SetNumVerts and AppendVerts are declared
// here and in HairFPInterface separately, so a change to one of these signatures has to be made in
// both.
class GuidesFPInterface : public FPMixinInterface {
public:
    FPInterfaceDesc* GetDescByID(Interface_ID id) override;
    Interface_ID GetMixinID() override { return GuidesFPInterfaceId; }
    static FPInterfaceDesc* Descriptor();

    virtual FPInterface* AsHair() = 0;
    virtual void SetNumRoots(int num, bool keep) = 0;
    // The delete calls take a bit set instead of one index, so several elements can go in one call
    // and the caller need not follow how indices shift between deletions.
    virtual void DeleteStrands(const BitArray& set) = 0;
    virtual void SetNumVerts(int num, bool keep) = 0;
    virtual void AppendVerts(Tab<Point3*>* verts, int num) = 0;
    virtual void DeleteVertSet(const BitArray& set) = 0;
    virtual void VertexDataCount(int numChans, bool keep) = 0;
    virtual float GetVertexData(int chan, int ind) = 0;
    virtual void SetVertexData(int chan, int ind, float data) = 0;
    virtual float GetPointData(int chan, int root, int ind) = 0;
    virtual void SetPointData(int chan, int root, int ind, float data) = 0;
    virtual void SetVertChanName(int chan, const std::wstring& name) = 0;
    virtual std::wstring GetVertexChanName(int chan) = 0;
    virtual void DeleteVertexChannels(const BitArray& set) = 0;
    // Root channels are counted, named and deleted apart from vertex channels, so a chan valid in
    // one group of calls need not be valid in the other.
    virtual void RootDataCount(int numChans, bool keep) = 0;
    virtual float GetRootData(int chan, int root) = 0;
    virtual void SetRootData(int chan, int root, float data) = 0;
    virtual void SetRootChannelName(int chan, const std::wstring& name) = 0;
    virtual std::wstring GetRootChannelName(int chan) = 0;
    virtual void DeleteRootChannels(const BitArray& set) = 0;
    virtual float GetRootSel(int root) = 0;
    virtual void SetRootSel(int root, float sel) = 0;
    virtual float GetWeight(int ind) = 0;
    virtual void SetWeight(int ind, float weight) = 0;
    // Setting takes no on or off value; switching a flag off goes through ClearDispFlag.
    virtual void SetDispFlag(int flag) = 0;
    virtual int GetDispFlag(int flag) = 0;
    virtual void ClearDispFlag(int flag) = 0;
    // Returned by value: editing the result leaves the container as it is until the set is handed
    // back through SetStrandSelection.
    virtual BitArray GetStrandSelection() = 0;
    virtual void SetStrandSelection(const BitArray& selection) = 0;

protected:
    FPStatus _dispatch_fn(FunctionID fid, TimeValue t, FPValue& result, FPParams* params) override;
};

// Binds the guides interface to one container, in the same way as the hair wrapper does.
class GuidesFPInterfaceWrapper final : public GuidesFPInterface {
public:
    explicit GuidesFPInterfaceWrapper(Guides* guides) : guides_(guides) {}

    FPInterface* AsHair() override;
    void SetNumRoots(int num, bool keep) override;
    void DeleteStrands(const BitArray& set) override;
    void SetNumVerts(int num, bool keep) override;
    void AppendVerts(Tab<Point3*>* verts, int num) override;
    void DeleteVertSet(const BitArray& set) override;
    void VertexDataCount(int numChans, bool keep) override;
    float GetVertexData(int chan, int ind) override;
    void SetVertexData(int chan, int ind, float data) override;
    float GetPointData(int chan, int root, int ind) override;
    void SetPointData(int chan, int root, int ind, float data) override;
    void SetVertChanName(int chan, const std::wstring& name) override;
    std::wstring GetVertexChanName(int chan) override;
    void DeleteVertexChannels(const BitArray& set) override;
    void RootDataCount(int numChans, bool keep) override;
    float GetRootData(int chan, int root) override;
    void SetRootData(int chan, int root, float data) override;
    void SetRootChannelName(int chan, const std::wstring& name) override;
    std::wstring GetRootChannelName(int chan) override;
    void DeleteRootChannels(const BitArray& set) override;
    float GetRootSel(int root) override;
    void SetRootSel(int root, float sel) override;
    float GetWeight(int ind) override;
    void SetWeight(int ind, float weight) override;
    void SetDispFlag(int flag) override;
    int GetDispFlag(int flag) override;
    void ClearDispFlag(int flag) override;
    BitArray GetStrandSelection() override;
    void SetStrandSelection(const BitArray& selection) override;

private:
    // Not owned; it must stay valid for as long as the wrapper can be called.
    Guides* guides_;
};

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
