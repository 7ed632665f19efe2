#pragma once
// The description of a parameter block as data: its identity, its rollouts and, per parameter,
// type, flags, default, range, hooks and the controls of the automatic rollout that show it.
//
//   static ParamBlockDesc2 desc(0, "params", 0, &classDesc, P_AUTO_CONSTRUCT | P_AUTO_UI, 0);
//   desc.AddMap({0, IDD_PANEL, IDS_PARAMS, 4000});
//   desc.AddParam(Parameter_Count, "count", TYPE_INT, P_ANIMATABLE, IDS_COUNT)
//       .Default(10).Range(1, 1000).Spinner(EDITTYPE_INT, IDC_COUNT_EDIT, IDC_COUNT_SPIN, 1.0f);

#include <vector>

#include "platform/max/pblock/paramtypes.h"
#include "platform/max/refs/animatable.h"

class ClassDesc2;
class IParamBlock2;
class ParamMap2UserDlgProc;
class PBAccessor;
class PBValidator;
class ReferenceMaker;

struct ParamMapSpec {
    MapID id = 0;
    int dialogId = 0;
    int titleStringId = 0;
    int category = 4000;
    ParamMap2UserDlgProc* proc = nullptr;
    // -1: the automatic rollouts leave this one out when they open.
    int testFlags = 0;
};

class ParamDef {
public:
    ParamID ID = -1;
    MSTR int_name;
    ParamType2 type = TYPE_FLOAT;
    DWORD flags = 0;
    int local_name = 0;
    // The declared default, kept even when it lies outside the range.
    PB2Value def;
    PB2Value range_low;
    PB2Value range_high;
    bool has_range = false;
    int tab_size = 0;
    // With P_OWNERS_REF: the owner's reference that holds the value; the block keeps no slot for it.
    int ref_no = -1;
    PBValidator* validator = nullptr;
    PBAccessor* accessor = nullptr;
    // Class defaults: the declared ones until an owner changes them (reset by ResetClassParams).
    PB2Value cur_def;

    // The automatic rollout's binding.
    MapID map_id = 0;
    ControlType2 ctrl_type = TYPE_NONE;
    std::vector<int> ctrl_ids;
    int edit_type = 0;
    float scale = 0.0f;
    std::vector<int> enable_ctrls;

    ParamDef& Default(int value);
    ParamDef& Default(float value);
    ParamDef& Default(double value) { return Default(static_cast<float>(value)); }
    ParamDef& Default(const Point3& value);
    ParamDef& Default(const MCHAR* value);
    ParamDef& Default(const Matrix3& value);
    ParamDef& Range(int low, int high);
    ParamDef& Range(float low, float high);
    ParamDef& Range(double low, double high) { return Range(static_cast<float>(low), static_cast<float>(high)); }
    ParamDef& Range(const Point3& low, const Point3& high);
    ParamDef& TabSize(int count);
    ParamDef& OwnersRef(int referenceNumber);
    bool HeldByOwner() const;
    ParamDef& Validator(PBValidator* v);
    ParamDef& Accessor(PBAccessor* a);
    ParamDef& Map(MapID id);
    ParamDef& Spinner(int editType, int editId, int spinnerId, float spinnerScale);
    // Any other control kind with its ids, in the order the host's binding names them.
    ParamDef& Control(ControlType2 kind, std::vector<int> ids);
    ParamDef& EnableControls(std::vector<int> ids);

    bool IsAnimatable() const { return (flags & P_ANIMATABLE) != 0; }
};

class ParamBlockDesc2 {
public:
    ParamBlockDesc2(BlockID id, const MCHAR* internalName, int localName, ClassDesc2* classDesc, DWORD flags,
                    int referenceNumber = 0);
    ~ParamBlockDesc2();
    ParamBlockDesc2(const ParamBlockDesc2&) = delete;
    ParamBlockDesc2& operator=(const ParamBlockDesc2&) = delete;

    void AddMap(const ParamMapSpec& map);
    ParamDef& AddParam(ParamID id, const MCHAR* internalName, ParamType2 type, DWORD paramFlags, int localName);

    int Count() const { return static_cast<int>(paramdefs.size()); }
    // Index of the first parameter with this internal name (names may repeat), or -1.
    int NameToIndex(const MCHAR* name) const;
    int IDtoIndex(ParamID id) const;
    ParamID IndextoID(int index) const;
    const ParamDef* GetParamDefByID(ParamID id) const;
    ParamDef& GetParamDef(ParamID id);
    int NumMaps() const { return static_cast<int>(maps.size()); }
    const ParamMapSpec* GetMap(MapID id) const;

    // The parameter and control bound to a dialog control id in a map; -1 when none is.
    ParamID ParamForControl(MapID map, int controlId) const;

    void ResetClassDefaults();
    void OpenMaps(ReferenceMaker* owner);
    void CloseMaps(ReferenceMaker* owner);
    void InvalidateUI(ParamID id = -1);

    BlockID ID;
    MSTR int_name;
    int local_name;
    ClassDesc2* cd;
    DWORD flags;
    int ref_no;
    std::vector<ParamMapSpec> maps;
    std::vector<ParamDef> paramdefs;
};

// A new block of desc, with every parameter at its class default.
IParamBlock2* CreateParameterBlock2(ParamBlockDesc2* desc, ReferenceMaker* owner);
