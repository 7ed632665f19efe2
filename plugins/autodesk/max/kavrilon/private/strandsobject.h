#pragma once
// The host objects that carry strands down a modifier stack. StrandsObject adds the render
// records of the strand groups and the legacy strand access block that renderers call without
// knowing the concrete object; the order of that block's virtual operations is part of the
// exported renderer interface, so it is never reordered.

#include <cstdint>
#include <memory>
#include <vector>

#include "hair/hairrenderingproperties.h"
#include "platform/max/pipeline/object.h"
#include "platform/max/scenefile/ioresult.h"
#include "platform/max/values/tab.h"

class ILoad;
class ISave;
class TriObject;

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

class Hair;
class PointTextureCoordinates;
class Guides;

constexpr Class_ID HairObjectClassId(0x65C071FC, 0x27DC3EB0);
constexpr Class_ID GuidesObjectClassId(0x2737EA1D, 0x3FE4AEA7);
constexpr Class_ID BakedHairObjectClassId(0x5B5837F8, 0x2331602E);
constexpr Class_ID BakedGuidesObjectClassId(0x5DD975BB, 0x76DEB1C1);
// The input type every strand modifier declares.
constexpr Class_ID StrandsInputTypeClassId(0x0BFD4D76, 0x5DC22B67);
constexpr Interface_ID HairObjectInterfaceId(0x6E631408, 0x341A500E);
constexpr Interface_ID GuidesObjectInterfaceId(0x4498190B, 0x25DD715A);

// The plug-in's interface lookup ids.
enum : ULONG {
    LegacyMaxHairInterfaceId = 0x1113D,
    LegacyRenderingPropertiesContainerInterfaceId = 0x1113E,
    MaxHairInterfaceId = 0x11147,
    RenderingPropertiesContainerInterfaceId = 0x11148,
    HairInterfaceId = 0x11149,
    MaxGuidesInterfaceId = 0x1C75A,
    GuidesInterfaceId = 0x1C764,
};

// The chunk of the validity intervals of hair and guides objects.
constexpr USHORT StrandsObjectValidityChunk = 2301;

// The curve of the legacy renderer interface; no curve of this build has one.
class ILegacyCurve;

// The legacy view of a render record: the same eight pairs, each setter first.
class ILegacyHairRenderingProperties {
public:
    virtual void SetEnabled(bool enabled) = 0;
    virtual bool IsEnabled() const = 0;
    virtual bool SetStrandGroup(uint16_t group) = 0;
    virtual uint16_t GetStrandGroup() const = 0;
    virtual void SetRadius(float radius) = 0;
    virtual float GetRadius() const = 0;
    virtual void SetThicknessMap(const IHostTextureMap* map) = 0;
    virtual const IHostTextureMap* GetThicknessMap() const = 0;
    virtual void SetThicknessChannel(int32_t packedChannel) = 0;
    virtual int32_t GetThicknessChannel() const = 0;
    virtual void SetLegacyThicknessCurve(const ILegacyCurve* curve) = 0;
    virtual const ILegacyCurve* GetLegacyThicknessCurve() const = 0;
    virtual void SetSelfShadowing(int32_t value) = 0;
    virtual int32_t GetSelfShadowing() const = 0;
    virtual void SetShadowCoefficient(float value) = 0;
    virtual float GetShadowCoefficient() const = 0;

protected:
    ~ILegacyHairRenderingProperties() = default;
};

class KavrRenderData : public Tavrin::Plugins::Kavrilon::HairRenderingProperties, public ILegacyHairRenderingProperties {
public:
    KavrRenderData() = default;
    KavrRenderData(const KavrRenderData&) = default;
    KavrRenderData& operator=(const KavrRenderData&) = default;

    void SetEnabled(bool value) override { enabled = value; }
    bool IsEnabled() const override { return enabled; }
    bool SetStrandGroup(uint16_t group) override { return HairRenderingProperties::SetStrandGroup(group); }
    uint16_t GetStrandGroup() const override { return strandGroup; }
    void SetRadius(float value) override { radius = value; }
    float GetRadius() const override { return radius; }
    // A map set by pointer alone is its setter's to keep alive.
    void SetThicknessMap(const IHostTextureMap* map) override
    {
        if (map != thicknessMapOwner.get())
            thicknessMapOwner.reset();
        thicknessMap = map;
    }
    const IHostTextureMap* GetThicknessMap() const override { return thicknessMap; }
    void SetThicknessChannel(int32_t packed) override { thicknessChannel = packed; }
    int32_t GetThicknessChannel() const override { return thicknessChannel; }
    void SetThicknessCurve(const Tavrin::Plugins::Kavrilon::CurveDiagramData* curve) override
    {
        if (curve != thicknessCurveOwner.get())
            thicknessCurveOwner.reset();
        thicknessCurve = curve;
    }
    // No curve of this build carries a legacy interface: the getter answers null and the setter
    // can only clear.
    void SetLegacyThicknessCurve(const ILegacyCurve* curve) override
    {
        if (!curve) {
            thicknessCurve = nullptr;
            thicknessCurveOwner.reset();
        }
    }
    const ILegacyCurve* GetLegacyThicknessCurve() const override { return nullptr; }
    void SetSelfShadowing(int32_t value) override { selfShadowing = value; }
    int32_t GetSelfShadowing() const override { return selfShadowing; }
    void SetShadowCoefficient(float value) override { shadowCoefficient = value; }
    float GetShadowCoefficient() const override { return shadowCoefficient; }

    // Map and curve the record shares with whoever set them: a record travels with the object,
    // past the life of the modifier that wrote it (a collapsed stack still renders).
    void ShareThickness(std::shared_ptr<const IHostTextureMap> map,
                        std::shared_ptr<const Tavrin::Plugins::Kavrilon::CurveDiagramData> curve)
    {
        thicknessMap = map.get();
        thicknessCurve = curve.get();
        thicknessMapOwner = std::move(map);
        thicknessCurveOwner = std::move(curve);
    }

    std::shared_ptr<const IHostTextureMap> thicknessMapOwner;
    std::shared_ptr<const Tavrin::Plugins::Kavrilon::CurveDiagramData> thicknessCurveOwner;
};

class ILegacyHairRenderingPropertiesContainer {
public:
    virtual ILegacyHairRenderingProperties* GetLegacyRenderingProperties(int16_t group) = 0;

protected:
    ~ILegacyHairRenderingPropertiesContainer() = default;
};

// The four kept intervals (geometry, topology, texture map, selection) and one validity bit for
// every other channel, with the chunk that stores them.
struct StrandsChannelValidity {
    Interval geometry = FOREVER;
    Interval topology = FOREVER;
    Interval textureMap = FOREVER;
    Interval selection = FOREVER;
    uint32_t otherChannelsMask = 0xFFFFFFFFu;

    // Null for a channel kept in the mask.
    Interval* Kept(int channel);
    // The extension channel is the caller's (the host answers it).
    Interval Get(int channel);
    void Set(int channel, Interval valid);
    void Invalidate(ChannelMask mask);
    Interval Intersection() const;
    void CopyFrom(const StrandsChannelValidity& from, ChannelMask channels);
    IOResult Save(ISave* save) const;
    // Reads the chunk when present; the values are taken only when the whole chunk was read.
    IOResult Load(ILoad* load);
};

class StrandsObject : public GeomObject,
                      public ILegacyHairRenderingPropertiesContainer,
                      public Tavrin::Plugins::Kavrilon::IHairRenderingPropertiesContainer {
public:
    StrandsObject() = default;
    ~StrandsObject() override;

    // ---- legacy strand access; guideLevel picks the strands (0 own, 1 the guides below, ...) ----
    virtual int NumRoots(int guideLevel);
    virtual int NumVerts(int guideLevel);
    virtual int NumPts(int strand, int guideLevel);
    virtual Point3 GetPointT(int strand, int point, int guideLevel);
    // The stored point; a static origin for a point the hair does not hold.
    virtual const Point3& GetPointReference(int strand, int point, int guideLevel);
    // NumPts points into out; false (out untouched) for a strand the hair does not hold.
    virtual bool GetPointsT(int strand, Point3* out, int guideLevel);
    virtual int LegacyReserved(int guideLevel) = 0;
    virtual Point3 GetVertT(int vertex, int guideLevel);
    virtual Point3 GetVert(int vertex, int guideLevel);
    virtual int GetVertexStrandIndex(int vertex, int guideLevel) = 0;
    virtual int VertId(int strand, int guideLevel) = 0;
    virtual bool GetRootTM(int strand, Matrix3* out, int guideLevel);
    virtual Matrix3 RootTM(int strand, int guideLevel);
    virtual int SetRootTM(int strand, const Matrix3& tm, int guideLevel) = 0;
    virtual void UpdateBoundingBox(int guideLevel) = 0;
    virtual int NumSelected(int) { return 0; }
    virtual bool StrandSel(int, int) { return false; }
    virtual void GetRootUVWs(Tab<Point3>& out, int guideLevel) = 0;
    virtual Point3 GetPointUVW(int strand, int point, int guideLevel) = 0;
    // GetPointUVW of every point of the own strands, read at once.
    std::shared_ptr<const PointTextureCoordinates> ReadPointUVWs();
    virtual bool HasGuides(int guideLevel) = 0;
    virtual int NumGuideLevels(int guideLevel) = 0;
    // -1 and 0 for an entry outside 0..2 or a strand without a dependency.
    virtual int GetGuideDepCSR(int strand, int i, int guideLevel) = 0;
    virtual float GetGuideDepDSR(int strand, int i, int guideLevel) = 0;
    virtual int GetRootGID(int strand, int guideLevel) = 0;
    // False for a strand the hair does not hold.
    virtual bool SetRootGID(int strand, int group, int guideLevel) = 0;
    virtual bool HasRootTM(int guideLevel) = 0;
    virtual int NumChannels(int type, int guideLevel) = 0;
    virtual const wchar_t* ChannelName(int type, int index, int guideLevel) = 0;
    virtual float GetPointData(int type, int channel, int strand, int point, int guideLevel) = 0;

    // Hair and guides objects render no mesh of their own; the renderer reads the strands.
    Mesh* GetRenderMesh(TimeValue t, INode* node, View& view, BOOL& needDelete) override;

    // ---- channel validity: the kept intervals and bit of chunk 2301 ----
    Interval ChannelValidity(TimeValue t, int channel) override;
    void SetChannelValidity(int channel, Interval valid) override;
    void InvalidateChannels(ChannelMask channels) override;
    Interval ObjectValidity(TimeValue t) override;
    IOResult Save(ISave* save) override;
    IOResult Load(ILoad* load) override;
    const StrandsChannelValidity& Validity() const { return validity; }

    // ---- render records ----
    ILegacyHairRenderingProperties* GetLegacyRenderingProperties(int16_t group) override;
    Tavrin::Plugins::Kavrilon::IHairRenderingProperties2* GetRenderingProperties(int16_t group) override;
    int32_t GetRenderingPropertiesCount() const override;
    // Null outside 0 .. count - 1.
    Tavrin::Plugins::Kavrilon::IHairRenderingProperties2* GetRenderingPropertiesAt(uint32_t index) override;

    KavrRenderData defaultRenderingProperties;
    std::vector<KavrRenderData> groupRenderingProperties;
    Mesh* distributionMesh = nullptr;  // not owned
    std::shared_ptr<TriObject> distributionMeshOwner;

protected:
    StrandsChannelValidity validity;
    // The container the legacy strand accessors read at a guide level.
    virtual Hair* GetLevelHair(int guideLevel) = 0;
    KavrRenderData* FindRecord(int16_t group);
    // Takes the render records and the distribution mesh of another strands object, as copies do.
    void CopyStrandsParts(const StrandsObject& from, bool withMeshOwner);
    // Notifies dependents once per rescale.
    void NotifyRescaled();
    // The local box around its 8 corners in world space; an empty box as it is.
    void WorldBoxOf(TimeValue t, INode* node, ViewExp* vpt, Box3& box);
};

// The legacy channel names of map channels: "Vertex Color   " for 0, "Mapping Channel" above; null
// (with the listener message) outside the mesh's channels.
const wchar_t* MapChannelName(const Mesh* mesh, int index);
// A copy of a channel name in the one shared buffer the legacy interface hands out.
const wchar_t* SharedChannelName(const wchar_t* name);
// b0 tv[c0][c] + b1 tv[c1][c] + b2 tv[c2][c] of a face of a map channel; c above 2 counts as 0.
// Logs and answers 0 without a mesh or a surface position.
float MapChannelValueAt(const Mesh* mesh, const Hair& hair, int channel, int strand, int component);

// The create callback of classes that are never created interactively: every event continues.
CreateMouseCallBack* ContinueAlwaysCreateCallBack();

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
