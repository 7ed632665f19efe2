#pragma once
// The host's triangle-mesh object and polygon-mesh object. Each carries its mesh as channels:
// a shallow copy takes the source's channels and owns only those it is then asked to copy.

#include "platform/max/meshes/mesh.h"
#include "platform/max/meshes/mnmesh.h"
#include "platform/max/pipeline/object.h"

constexpr Class_ID triObjectClassID(0x0009, 0);
// Editable patches; the host has no patch object, but pick filters name the class.
constexpr Class_ID patchObjectClassID(0x1030, 0);
constexpr Class_ID polyObjectClassID(0x59772461, 0x5A6E8D12);

class TriObject : public GeomObject {
public:
    TriObject();
    ~TriObject() override;
    // Triangle-mesh objects alive in the process, for leak checks of temporary conversions.
    static int LiveCount();

    Mesh mesh;

    Mesh& GetMesh() { return mesh; }
    Class_ID ClassID() override { return triObjectClassID; }
    void GetClassName(MSTR& name, bool localized = true) const override;

    Object* MakeShallowCopy(ChannelMask channels) override;
    void ShallowCopy(Object* from, ChannelMask channels) override;
    void FreeChannels(ChannelMask channels) override;
    int CanConvertToType(Class_ID obtype) override;
    Object* ConvertToType(TimeValue t, Class_ID obtype) override;

    int IsDeformable() override { return 1; }
    int NumPoints() override { return mesh.getNumVerts(); }
    Point3 GetPoint(int i) override { return mesh.getVert(i); }
    void SetPoint(int i, const Point3& p) override { mesh.setVert(i, p); }
    float PointSelection(int i) override;
    BOOL IsPointSelected(int i) override { return PointSelection(i) > 0.0f; }
    void PointsWereChanged() override { mesh.InvalidateGeomCache(); }
    int PolygonCount(TimeValue t, int& numFaces, int& numVerts) override;
    Mesh* GetRenderMesh(TimeValue t, INode* node, View& view, BOOL& needDelete) override;
    int Display(TimeValue t, INode* node, ViewExp* vpt, int flags) override;

    IOResult Save(ISave* save) override;
    IOResult Load(ILoad* load) override;
    ReferenceTarget* Clone(RemapDir& remap) override;
};

class PolyObject : public GeomObject {
public:
    MNMesh mm;

    MNMesh& GetMesh() { return mm; }
    Class_ID ClassID() override { return polyObjectClassID; }
    void GetClassName(MSTR& name, bool localized = true) const override;

    Object* MakeShallowCopy(ChannelMask channels) override;
    void ShallowCopy(Object* from, ChannelMask channels) override;
    int CanConvertToType(Class_ID obtype) override;
    Object* ConvertToType(TimeValue t, Class_ID obtype) override;

    int IsDeformable() override { return 1; }
    int NumPoints() override { return mm.numv; }
    Point3 GetPoint(int i) override { return mm.V(i)->p; }
    void SetPoint(int i, const Point3& p) override { mm.V(i)->p = p; }
    void PointsWereChanged() override { mm.InvalidateGeomCache(); }
    // Drawn through its triangulation.
    int Display(TimeValue t, INode* node, ViewExp* vpt, int flags) override;

    IOResult Save(ISave* save) override;
    IOResult Load(ILoad* load) override;
    ReferenceTarget* Clone(RemapDir& remap) override;
};

TriObject* CreateNewTriObject();

// Copies the channel validity of one object onto another (a conversion keeps its source's).
void CopyChannelValidity(Object* from, Object* to, TimeValue t);
