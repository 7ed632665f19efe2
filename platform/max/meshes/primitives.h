#pragma once
// Parametric primitives: a sphere, a box and a plane, each a parameter block and the mesh it builds
// at a time. They convert to triangle and polygon objects; the mesh is rebuilt only outside its
// validity or after a parameter change.

#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pipeline/triobject.h"

constexpr Class_ID sphereClassID(0x11, 0);
constexpr Class_ID boxClassID(0x10, 0);
constexpr Class_ID planeClassID(0x081F1DFC, 0x77566F65);

// Builds a sphere of segs segments around (at least 4) and segs / 2 rows. hemisphere in [0, 1)
// cuts the bottom off: chopped (rows removed) or squashed (rows kept, closer together); recenter
// puts the cut at z = 0. Smooth faces share smoothing group 1; texture coordinates go to channel 1.
void GenSphere(Mesh& mesh, int segs, float radius, int smooth, int genUVs = 1, float hemisphere = 0.0f,
               int squash = 0, int recenter = 0);
void BuildBoxMesh(Mesh& mesh, float length, float width, float height);
void BuildPlaneMesh(Mesh& mesh, float length, float width, int lengthSegs, int widthSegs);

// The common part of the primitives: reference 0 is the block.
class ParametricObject : public GeomObject {
public:
    IParamBlock2* pblock = nullptr;
    Mesh mesh;

    ObjectState Eval(TimeValue t) override;
    int CanConvertToType(Class_ID obtype) override;
    Object* ConvertToType(TimeValue t, Class_ID obtype) override;
    Mesh* GetRenderMesh(TimeValue t, INode* node, View& view, BOOL& needDelete) override;
    int Display(TimeValue t, INode* node, ViewExp* vpt, int flags) override;
    int NumPoints() override { return mesh.getNumVerts(); }
    Point3 GetPoint(int i) override { return mesh.getVert(i); }
    int PolygonCount(TimeValue t, int& numFaces, int& numVerts) override;
    // How many times the mesh was built (caching is visible in tests).
    int BuildCount() const { return builds_; }

    int NumRefs() override { return 1; }
    RefTargetHandle GetReference(int i) override { return i == 0 ? pblock : nullptr; }
    void SetReference(int i, RefTargetHandle target) override
    {
        if (i == 0)
            pblock = static_cast<IParamBlock2*>(target);
    }
    int NumParamBlocks() override { return 1; }
    IParamBlock2* GetParamBlock(int i) override { return i == 0 ? pblock : nullptr; }
    RefResult NotifyRefChanged(const Interval& changeInterval, RefTargetHandle hTarget, PartID& partID,
                               RefMessage message, bool propagate) override;
    ReferenceTarget* Clone(RemapDir& remap) override;

protected:
    virtual void BuildMesh(TimeValue t, Interval& valid) = 0;
    void MakeBlock(ClassDesc2* desc, bool loading);

private:
    Interval meshValid_ = NEVER;
    int builds_ = 0;
};

enum SphereParam : ParamID { sphere_radius, sphere_segs, sphere_smooth, sphere_hemisphere, sphere_squash, sphere_recenter, sphere_mapcoords };
enum BoxParam : ParamID { box_length, box_width, box_height };
enum PlaneParam : ParamID { plane_length, plane_width, plane_lengthsegs, plane_widthsegs };

class SphereObject : public ParametricObject {
public:
    explicit SphereObject(bool loading = false);
    Class_ID ClassID() override { return sphereClassID; }
    void GetClassName(MSTR& name, bool /*localized*/ = true) const override { name = "Sphere"; }

protected:
    void BuildMesh(TimeValue t, Interval& valid) override;
};

class BoxObject : public ParametricObject {
public:
    explicit BoxObject(bool loading = false);
    Class_ID ClassID() override { return boxClassID; }
    void GetClassName(MSTR& name, bool /*localized*/ = true) const override { name = "Box"; }

protected:
    void BuildMesh(TimeValue t, Interval& valid) override;
};

class PlaneObject : public ParametricObject {
public:
    explicit PlaneObject(bool loading = false);
    Class_ID ClassID() override { return planeClassID; }
    void GetClassName(MSTR& name, bool /*localized*/ = true) const override { name = "Plane"; }

protected:
    void BuildMesh(TimeValue t, Interval& valid) override;
};

ClassDesc2* GetSphereDesc();
ClassDesc2* GetBoxDesc();
ClassDesc2* GetPlaneDesc();
