#pragma once
// Hair kept in the scene rather than generated: what collapsing a hair stack gives and what the
// hair importer makes. Its strands are stored in the scene file or loaded (and merged) from up to
// five Alembic archives; they can be grounded on a distribution object, and the viewport shows a
// random fraction of them while renders get them all.

#include <memory>
#include <string>
#include <vector>

#include "platform/max/meshes/mesh.h"
#include "plugins/autodesk/max/kavrilon/private/groundstrandsbase.h"
#include "plugins/autodesk/max/kavrilon/private/hair.h"
#include "plugins/autodesk/max/kavrilon/private/hairobject.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

class HostTextureMap;

class BakedHairObject : public GroundStrandsBase<HairObject> {
public:
    enum ParameterId : ParamID {
        Parameter_DistrObj = 0,
        Parameter_TopoOrient = 1,
        Parameter_ConvTime = 2,
        Parameter_DisplayFraction = 3,
        Parameter_ThicknessMap = 4,
        Parameter_ThicknessMapGroups = 5,
        Parameter_FaceIndices = 6,
        Parameter_StrandIds = 7,
        Parameter_BarycentricCoordinates = 8,
        Parameter_FirstSegmentDirections = 9,
        Parameter_InitialRootOffsetsInFaceSpace = 10,
        Parameter_FlippedStrands = 11,
        Parameter_OriginalStrandsToWorldTransform = 12,
        Parameter_GroundClosestEnd = 13,
        Parameter_SetPositions = 14,
        Parameter_SetRotations = 15,
        Parameter_Detached = 16,
        Parameter_PositionBlendCurveData = 17,
        Parameter_Version = 19,
        Parameter_SourceFilePath1 = 20,
    };
    static constexpr int SourceFileCount = 5;

    explicit BakedHairObject(bool loading = false);
    ~BakedHairObject() override;

    Class_ID ClassID() override { return BakedHairObjectClassId; }
    void GetClassName(MSTR& name, bool localized = true) const override;
    void InitNodeName(MSTR& name) override;
    bool IsSubClassOf(Class_ID classID) override;
    CreateMouseCallBack* GetCreateMouseCallBack() override;
    // The host opens and closes the rollups through these.
    void BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev);
    void EndEditParams(IObjParam* ip, ULONG flags, Animatable* next);
    int RenderBegin(TimeValue t, ULONG flags = 0) override;
    int RenderEnd(TimeValue t) override;
    RefResult NotifyRefChanged(const Interval& changeInterval, RefTargetHandle target, PartID& part, RefMessage message,
                               bool propagate) override;
    ObjectState Eval(TimeValue t) override;
    ReferenceTarget* Clone(RemapDir& remap) override;
    IOResult Save(ISave* save) override;
    // Reads into scratch hair and records taken over only when every chunk was read.
    IOResult Load(ILoad* load) override;

    Hair* GetHair(bool update) override;
    using HairObject::GetHair;
    void UpdateHair(TimeValue t) override;

    // storedHair becomes a deep copy of source, without guides link or distribution mesh.
    void SetHair(Hair& source);
    // False until the source files are read again (after a reload).
    bool AreFilesLoaded() const { return areFilesLoaded; }
    // False at the first file that does not load (its path in failed when given).
    bool LoadHairFromFiles(std::string* failed = nullptr);
    void UpdateRootData(TimeValue t);
    void SyncTexmapsAndUpdate();
    // Into the given rollup window; null: rollup 0's window when it is open.
    void UpdateHairStatusText(HWND window);
    void ReloadFromFiles();
    void BrowseSourceFile(int index);
    // The picked distribution object: this object's node goes under it and its mesh becomes the surface.
    void DistributionObjectPicked(INode* picked, TimeValue t);

    // All strands: the stored ones when detached, else the grounded ones.
    Hair& SourceHair();
    Hair& StoredHair() { return storedHair; }
    const Mesh& GetSurfaceMesh() const { return surfaceMesh; }
    // The viewport and render counts last shown.
    int ViewportCount() const { return viewportCount; }
    int RenderCount() const { return renderCount; }

protected:
    ClassDesc* MixinOwner() override;

private:
    bool IsDetached();
    // The curves the records point at that this object owns, copied for another owner.
    void CopyRecordsFrom(const BakedHairObject& from);
    // The block's thickness maps become the records' maps, seen through views this object owns.
    void HandThicknessMapsToRecords(TimeValue t);
    // The block's thickness maps updated for evaluation at t (map files loaded) and handed on.
    void SyncThicknessMaps(TimeValue t);

    Hair storedHair;
    Hair groundedHair;
    Hair groundingSurfaceHair;
    Mesh surfaceMesh;
    bool isHairUpToDate = false;
    bool isGroundingApplied = false;
    bool areFilesLoaded = false;
    std::vector<std::unique_ptr<Tavrin::Plugins::Kavrilon::CurveDiagramData>> curves;
    std::vector<std::unique_ptr<HostTextureMap>> thicknessMaps;
    // Views replaced by a later hand-over: copies of the records made before it may still read them.
    std::vector<std::unique_ptr<HostTextureMap>> retiredThicknessMaps;
    bool syncingThicknessMaps = false;
    int viewportCount = 0;
    int renderCount = 0;
};

// A new baked hair object made through its class descriptor, as not loading.
BakedHairObject* CreateBakedHairObject();

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
