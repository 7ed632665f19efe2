#include "platform/max/pblock/paramblockdesc2.h"

#include <climits>
#include <cmath>
#include <stdexcept>

#include "platform/max/classes/classdesc.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/refs/reference.h"

ParamStorage StorageOf(ParamType2 type)
{
    switch (BaseType(type)) {
    case TYPE_INT:
    case TYPE_BOOL:
    case TYPE_TIMEVALUE:
    case TYPE_RADIOBTN_INDEX:
    case TYPE_INDEX:
        return ParamStorage::Int;
    case TYPE_FLOAT:
    case TYPE_ANGLE:
    case TYPE_PCNT_FRAC:
    case TYPE_WORLD:
    case TYPE_COLOR_CHANNEL:
        return ParamStorage::Float;
    case TYPE_POINT3:
    case TYPE_RGBA:
    case TYPE_HSV:
        return ParamStorage::Point3;
    case TYPE_STRING:
    case TYPE_FILENAME:
        return ParamStorage::String;
    case TYPE_MATRIX3:
        return ParamStorage::Matrix3;
    case TYPE_MTL:
    case TYPE_TEXMAP:
    case TYPE_INODE:
    case TYPE_REFTARG:
    case TYPE_PBLOCK2:
        return ParamStorage::Reference;
    default:
        return ParamStorage::Unsupported;
    }
}

ParamDef& ParamDef::OwnersRef(int referenceNumber)
{
    flags |= P_OWNERS_REF;
    ref_no = referenceNumber;
    return *this;
}

bool ParamDef::HeldByOwner() const
{
    return (flags & P_OWNERS_REF) != 0 && ref_no >= 0 && !IsTabType(type) && StorageOf(type) == ParamStorage::Reference;
}

ParamDef& ParamDef::Default(int value)
{
    def.i = value;
    def.f = static_cast<float>(value);
    cur_def = def;
    return *this;
}

ParamDef& ParamDef::Default(float value)
{
    def.f = value;
    def.i = static_cast<int>(value);
    cur_def = def;
    return *this;
}

ParamDef& ParamDef::Default(const Point3& value)
{
    def.p = value;
    cur_def = def;
    return *this;
}

ParamDef& ParamDef::Default(const MCHAR* value)
{
    def.s = value;
    cur_def = def;
    return *this;
}

ParamDef& ParamDef::Default(const Matrix3& value)
{
    def.m = value;
    cur_def = def;
    return *this;
}

ParamDef& ParamDef::Range(int low, int high)
{
    range_low.i = low;
    range_high.i = high;
    range_low.f = static_cast<float>(low);
    range_high.f = static_cast<float>(high);
    has_range = true;
    return *this;
}

ParamDef& ParamDef::Range(float low, float high)
{
    range_low.f = low;
    range_high.f = high;
    // Bounds such as 1e10 lie past what an int holds: the int bounds stop at its ends.
    const auto toInt = [](float v) {
        return std::isnan(v) ? 0 : v >= 2147483648.0f ? INT_MAX : v <= -2147483648.0f ? INT_MIN : static_cast<int>(v);
    };
    range_low.i = toInt(low);
    range_high.i = toInt(high);
    has_range = true;
    return *this;
}

ParamDef& ParamDef::Range(const Point3& low, const Point3& high)
{
    range_low.p = low;
    range_high.p = high;
    has_range = true;
    return *this;
}

ParamDef& ParamDef::TabSize(int count)
{
    tab_size = count < 0 ? 0 : count;
    return *this;
}

ParamDef& ParamDef::Validator(PBValidator* v)
{
    validator = v;
    return *this;
}

ParamDef& ParamDef::Accessor(PBAccessor* a)
{
    accessor = a;
    return *this;
}

ParamDef& ParamDef::Map(MapID id)
{
    map_id = id;
    return *this;
}

ParamDef& ParamDef::Spinner(int editType, int editId, int spinnerId, float spinnerScale)
{
    ctrl_type = TYPE_SPINNER;
    edit_type = editType;
    ctrl_ids = {editId, spinnerId};
    scale = spinnerScale;
    return *this;
}

ParamDef& ParamDef::Control(ControlType2 kind, std::vector<int> ids)
{
    ctrl_type = kind;
    ctrl_ids = std::move(ids);
    return *this;
}

ParamDef& ParamDef::EnableControls(std::vector<int> ids)
{
    enable_ctrls = std::move(ids);
    return *this;
}

ParamBlockDesc2::ParamBlockDesc2(BlockID id, const MCHAR* internalName, int localName, ClassDesc2* classDesc,
                                 DWORD blockFlags, int referenceNumber)
    : ID(id), int_name(internalName), local_name(localName), cd(classDesc), flags(blockFlags), ref_no(referenceNumber)
{
    if (cd)
        cd->AddParamBlockDesc(this);
}

ParamBlockDesc2::~ParamBlockDesc2() = default;

void ParamBlockDesc2::AddMap(const ParamMapSpec& map) { maps.push_back(map); }

ParamDef& ParamBlockDesc2::AddParam(ParamID id, const MCHAR* internalName, ParamType2 type, DWORD paramFlags,
                                    int localName)
{
    if (IDtoIndex(id) >= 0)
        throw std::logic_error("parameter id declared twice in block " + int_name.str());
    if (StorageOf(type) == ParamStorage::Unsupported)
        throw std::logic_error("parameter type not supported by this host: " + std::to_string(type));
    ParamDef def;
    def.ID = id;
    def.int_name = internalName;
    def.type = type;
    def.flags = paramFlags;
    def.local_name = localName;
    def.map_id = maps.empty() ? 0 : maps.front().id;
    paramdefs.push_back(std::move(def));
    return paramdefs.back();
}

int ParamBlockDesc2::NameToIndex(const MCHAR* name) const
{
    for (size_t i = 0; i < paramdefs.size(); ++i)
        if (paramdefs[i].int_name == name)
            return static_cast<int>(i);
    return -1;
}

int ParamBlockDesc2::IDtoIndex(ParamID id) const
{
    for (size_t i = 0; i < paramdefs.size(); ++i)
        if (paramdefs[i].ID == id)
            return static_cast<int>(i);
    return -1;
}

ParamID ParamBlockDesc2::IndextoID(int index) const
{
    return index >= 0 && index < Count() ? paramdefs[static_cast<size_t>(index)].ID : ParamID(-1);
}

const ParamDef* ParamBlockDesc2::GetParamDefByID(ParamID id) const
{
    const int index = IDtoIndex(id);
    return index < 0 ? nullptr : &paramdefs[static_cast<size_t>(index)];
}

ParamDef& ParamBlockDesc2::GetParamDef(ParamID id)
{
    const int index = IDtoIndex(id);
    if (index < 0)
        throw std::out_of_range("no parameter " + std::to_string(id) + " in block " + int_name.str());
    return paramdefs[static_cast<size_t>(index)];
}

const ParamMapSpec* ParamBlockDesc2::GetMap(MapID id) const
{
    for (const ParamMapSpec& map : maps)
        if (map.id == id)
            return &map;
    return nullptr;
}

ParamID ParamBlockDesc2::ParamForControl(MapID map, int controlId) const
{
    for (const ParamDef& def : paramdefs) {
        if (def.map_id != map)
            continue;
        for (int id : def.ctrl_ids)
            if (id == controlId)
                return def.ID;
    }
    return -1;
}

void ParamBlockDesc2::ResetClassDefaults()
{
    for (ParamDef& def : paramdefs)
        def.cur_def = def.def;
}

void ParamBlockDesc2::OpenMaps(ReferenceMaker* owner)
{
    if (IParamBlock2* block = owner ? owner->GetParamBlockByID(ID) : nullptr)
        for (const ParamMapSpec& map : maps)
            if (map.testFlags != -1)
                block->OpenMap(map.id);
}

void ParamBlockDesc2::CloseMaps(ReferenceMaker* owner)
{
    if (IParamBlock2* block = owner ? owner->GetParamBlockByID(ID) : nullptr)
        for (const ParamMapSpec& map : maps)
            block->CloseMap(map.id);
}

void ParamBlockDesc2::InvalidateUI(ParamID) {}
