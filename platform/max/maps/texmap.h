#pragma once
// Texture maps. A map answers a colour (and a mono value and a normal perturbation) for a shade
// context; it is brought to a time with Update, which narrows a validity interval, and may hold
// sub-maps, which its Update updates and its evaluation evaluates in turn; the files of a whole
// tree are loaded map by map. Sub-maps are references, so a change in
// one reaches the maps above it.

#include <string>
#include <vector>

#include "platform/max/maps/isubmap.h"
#include "platform/max/maps/shadecontext.h"
#include "platform/max/refs/reference.h"
#include "platform/max/values/strings.h"
#include "platform/win32/windef.h"

class Bitmap;
class IMtlParams;
class ParamDlg;

constexpr int MAPSLOT_TEXTURE = 0;
constexpr int MAPSLOT_ENVIRON = 1;

constexpr int UVWSRC_EXPLICIT = 0;
constexpr int UVWSRC_OBJXYZ = 1;
constexpr int UVWSRC_EXPLICIT2 = 2;
constexpr int UVWSRC_WORLDXYZ = 3;

class Texmap;

class MtlBase : public ReferenceTarget, public ISubMap {
public:
    const MSTR& GetName() const { return name_; }
    void SetName(const MSTR& name) { name_ = name; }

    // Brings the map and its sub-maps to time t and narrows valid by how long they stay as they are.
    virtual void Update(TimeValue t, Interval& valid) = 0;
    virtual void Reset() {}
    virtual Interval Validity(TimeValue t);
    // Loads the files the map reads (of this map only); false when one cannot be loaded.
    virtual int LoadMapFiles(TimeValue t) { (void)t; return TRUE; }

    // The slots are ISubMap's.
    ReferenceTarget* GetRefTarget() override { return this; }
    // The reference that holds sub-anim i.
    virtual int SubNumToRefNum(int subNum) { return subNum; }

    // What the renderer must supply in the shade context for this map and those below it (MTLREQ_ bits).
    virtual ULONG Requirements(int subMtlNum) { (void)subMtlNum; return 0; }
    // The same for this map alone.
    virtual ULONG LocalRequirements(int subMtlNum) { return Requirements(subMtlNum); }

    // The material editor's rollouts of this material or map; null when it has none.
    virtual ParamDlg* CreateParamDlg(HWND hwMtlEdit, IMtlParams* imp) { (void)hwMtlEdit, (void)imp; return nullptr; }
    // The editor shows this thing in the rollouts of another of its class: TRUE when this thing
    // bound the secondary dialog dlg (one its CreateParamDlg added) itself.
    virtual BOOL SetDlgThing(ParamDlg* dlg) { (void)dlg; return FALSE; }

private:
    MSTR name_;
};

class Texmap : public MtlBase {
public:
    SClass_ID SuperClassID() override { return TEXMAP_CLASS_ID; }

    virtual AColor EvalColor(ShadeContext& sc) = 0;
    // The mean of the colour's components.
    virtual float EvalMono(ShadeContext& sc);
    virtual Point3 EvalNormalPerturb(ShadeContext& sc) { (void)sc; return Point3(0.0f, 0.0f, 0.0f); }
    virtual int MapSlotType(int i) { (void)i; return MAPSLOT_TEXTURE; }
    virtual int GetUVWSource() { return UVWSRC_EXPLICIT; }
    // The mesh map channel the map reads its texture coordinates from.
    virtual int GetMapChannel() { return mapChannel_; }
    // Each pixel is the colour at its centre's (u, v), v running up from the bottom row, in every
    // channel; scale3D and filter change nothing here.
    virtual void RenderBitmap(TimeValue t, Bitmap* bitmap, float scale3D = 1.0f, BOOL filter = FALSE);
    void SetMapChannel(int channel) { mapChannel_ = channel; }

private:
    int mapChannel_ = 1;
};

// Loads the files of the map and of every sub-map below it; false when any fails (all are tried).
bool LoadMapFilesTree(Texmap* map, TimeValue t);
