#pragma once
// Guides kept in the scene file rather than generated: what collapsing a guides stack gives and
// what the hair importer makes. A distribution object, when picked, is the surface the guides
// are rooted on; the guides follow it at every evaluation.

#include "platform/max/meshes/mesh.h"
#include "plugins/autodesk/max/kavrilon/private/guidesobject.h"

class IParamBlock2;

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

class BakedGuidesObject : public GuidesObject {
public:
    enum ParameterId : ParamID { Parameter_DistrObj = 0, Parameter_TopoOrient = 1, Parameter_ConvTime = 2 };
    static constexpr int Version = 3;

    BakedGuidesObject();
    ~BakedGuidesObject() override;

    Class_ID ClassID() override { return BakedGuidesObjectClassId; }
    void GetClassName(MSTR& name, bool localized = true) const override;
    void InitNodeName(MSTR& name) override;
    bool IsSubClassOf(Class_ID classID) override;

    int NumSubs() override { return 1; }
    Animatable* SubAnim(int i) override;
    MSTR SubAnimName(int i, bool localized = true) override;
    int NumRefs() override { return 1; }
    RefTargetHandle GetReference(int i) override;
    void SetReference(int i, RefTargetHandle target) override;
    int NumParamBlocks() override { return 1; }
    IParamBlock2* GetParamBlock(int i) override;
    IParamBlock2* GetParamBlockByID(BlockID id) override;

    // The modify panel opens and closes the "Guides Settings" rollup through these.
    void BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev) override;
    void EndEditParams(IObjParam* ip, ULONG flags, Animatable* next) override;
    bool IsEditing() const { return isEditing; }

    ObjectState Eval(TimeValue t) override;
    ReferenceTarget* Clone(RemapDir& remap) override;
    IOResult Save(ISave* save) override;
    // Reads into scratch guides taken over only when every chunk was read.
    IOResult Load(ILoad* load) override;

    // The picked surface: this object's node goes under it and its mesh becomes the guides' surface.
    void DistributionObjectPicked(INode* picked, TimeValue t);
    const Mesh& GetSurfaceMesh() const { return surfaceMesh; }

private:
    void UpdateSurface(TimeValue t);
    // Copies the mesh node evaluates to at t into surfaceMesh; false when it has none.
    bool CopySurfaceMesh(INode* node, TimeValue t, Interval* valid);

    bool isEditing = false;
    IParamBlock2* paramBlock = nullptr;
    bool isUpdatingSurface = false;
    Mesh surfaceMesh;
};

BakedGuidesObject* CreateBakedGuidesObject();

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
