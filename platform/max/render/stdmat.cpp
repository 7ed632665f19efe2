#include "platform/max/render/stdmat.h"

#include <algorithm>
#include <array>
#include <vector>

#include "platform/max/classes/dlldir.h"
#include "platform/max/core/hostclassdesc.h"
#include "platform/max/core/interface.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "platform/max/refs/remapdir.h"
#include "platform/max/render/shader.h"
#include "platform/max/undo/hold.h"

namespace {

constexpr int kBlockRef = 1 + STD2_NMAX_TEXMAPS;

ParamBlockDesc2* StandardBlock()
{
    static ParamBlockDesc2* desc = [] {
        auto* d = new ParamBlockDesc2(0, "params", 0, static_cast<ClassDesc2*>(GetStandardMaterialDesc()), P_AUTO_CONSTRUCT,
                                      kBlockRef);
        d->AddParam(std2_opacity, "opacity", TYPE_PCNT_FRAC, P_ANIMATABLE, 0).Default(1.0f).Range(0.0f, 1.0f);
        d->AddParam(std2_map_enables, "mapEnables", TYPE_BOOL_TAB, 0, 0).TabSize(STD2_NMAX_TEXMAPS).Default(TRUE);
        return d;
    }();
    return desc;
}

// A channel's map before and after an assignment. The record holds both as references, so a map
// taken off the material lives as long as the step that can put it back.
class ChannelMapRestore : public RestoreObj, public ReferenceMaker {
public:
    ChannelMapRestore(StdMat2* material, int channel, Texmap* before, Texmap* after)
        : material_(material), channel_(channel)
    {
        ReplaceReference(0, before);
        ReplaceReference(1, after);
    }
    ~ChannelMapRestore() override { DeleteAllRefsFromMe(); }
    void Restore(int) override { material_->SetChannelMap(channel_, maps_[0]); }
    void Redo() override { material_->SetChannelMap(channel_, maps_[1]); }
    MSTR Description() override { return MSTR("Assign map"); }
    int NumRefs() override { return 2; }
    RefTargetHandle GetReference(int i) override { return i == 0 || i == 1 ? maps_[i] : nullptr; }
    void SetReference(int i, RefTargetHandle target) override
    {
        if (i == 0 || i == 1)
            maps_[i] = static_cast<Texmap*>(target);
    }

private:
    StdMat2* material_;
    int channel_;
    Texmap* maps_[2] = {nullptr, nullptr};
};

// Reference 0 is the shader, 1 + i the map on the shader's channel i.
class StandardMaterial : public StdMat2 {
public:
    explicit StandardMaterial(bool loading = false)
    {
        maps_.fill(nullptr);
        StandardBlock();
        // A loaded material gets its block from the file; one saved without a block keeps the defaults.
        if (!loading)
            static_cast<ClassDesc2*>(GetStandardMaterialDesc())->MakeAutoParamBlocks(this);
    }
    ~StandardMaterial() override { DeleteAllRefsFromMe(); }

    Class_ID ClassID() override { return StandardMaterialClassId; }
    void GetClassName(MSTR& name, bool) const override { name = MSTR("Standard"); }
    int NumRefs() override { return 2 + STD2_NMAX_TEXMAPS; }
    RefTargetHandle GetReference(int i) override
    {
        if (i == 0)
            return shader_;
        if (i == kBlockRef)
            return pblock_;
        return i > 0 && i <= STD2_NMAX_TEXMAPS ? maps_[static_cast<size_t>(i - 1)] : nullptr;
    }
    void SetReference(int i, RefTargetHandle target) override
    {
        if (i == 0)
            shader_ = dynamic_cast<Shader*>(target);
        else if (i == kBlockRef)
            pblock_ = dynamic_cast<IParamBlock2*>(target);
        else if (i > 0 && i <= STD2_NMAX_TEXMAPS)
            maps_[static_cast<size_t>(i - 1)] = dynamic_cast<Texmap*>(target);
    }
    int NumParamBlocks() override { return 1; }
    IParamBlock2* GetParamBlock(int i) override { return i == 0 ? pblock_ : nullptr; }
    IParamBlock2* GetParamBlockByID(BlockID id) override { return pblock_ && pblock_->ID() == id ? pblock_ : nullptr; }
    int NumSubTexmaps() override { return STD2_NMAX_TEXMAPS; }
    Texmap* GetSubTexmap(int i) override { return GetChannelMap(i); }
    void SetSubTexmap(int i, Texmap* map) override { SetChannelMap(i, map); }
    int SubTexmapOn(int i) override { return MapEnabled(i); }
    RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, bool) override { return REF_SUCCEED; }

    ReferenceTarget* Clone(RemapDir& remap) override
    {
        auto* clone = new StandardMaterial(true);
        for (int i = 0; i < NumRefs(); ++i)
            if (GetReference(i) != nullptr)
                clone->ReplaceReference(i, remap.CloneRef(GetReference(i)));
        if (clone->pblock_ != nullptr)
            clone->pblock_->SetOwner(clone);
        clone->SetName(GetName());
        BaseClone(this, clone, remap);
        return clone;
    }

    void Update(TimeValue t, Interval& valid) override
    {
        if (shader_ != nullptr)
            shader_->Update(t, valid);
        opacity_ = 1.0f;
        if (pblock_ != nullptr)
            pblock_->GetValue(std2_opacity, t, opacity_, valid);
        for (int i = 0; i < STD2_NMAX_TEXMAPS; ++i)
            mapOn_[static_cast<size_t>(i)] = MapEnabled(i) != FALSE;
        for (Texmap* map : maps_)
            if (map != nullptr)
                map->Update(t, valid);
    }

    Color GetDiffuse(int mtlNum, BOOL backFace) override
    {
        return shader_ != nullptr ? shader_->GetDiffuseClr(mtlNum, backFace) : Color(0.5f, 0.5f, 0.5f);
    }

    void ShadeSample(ShadeContext& sc, IllumParams& ip) override
    {
        if (shader_ == nullptr) {
            ip.finalC = GetDiffuse(0, FALSE);
            ip.finalT = Color();
            return;
        }
        ip.pShader = shader_;
        ip.pMtl = this;
        // The table lives in this call: samples may be shaded at once on several threads.
        int toChannel[16];
        for (int id = 0; id < 16; ++id)
            toChannel[id] = static_cast<int>(shader_->StdIDToChannel(id));
        ip.stdIDToChannel = toChannel;
        shader_->GetIllumParams(sc, ip);
        const int count = std::min(shader_->nTexChannelsSupported(), STD2_NMAX_TEXMAPS);
        for (int i = 0; i < count; ++i) {
            Texmap* map = maps_[static_cast<size_t>(i)];
            if (map == nullptr || !mapOn_[static_cast<size_t>(i)])
                continue;
            const long type = shader_->ChannelType(i);
            if (type & CLR_CHANNEL) {
                const AColor c = map->EvalColor(sc);
                ip.channels[i] = Color(c.r, c.g, c.b);
            } else if (type & MONO_CHANNEL) {
                ip.channels[i].r = map->EvalMono(sc);
            }
        }
        ip.finalOpac = opacity_;
        if (opacity_ < 1.0f)
            ip.hasComponents |= HAS_OPACITY;
        shader_->Illum(sc, ip);
        ip.stdIDToChannel = nullptr;
    }

    Shader* GetShader() override { return shader_; }
    void SetShininess(float value, TimeValue t) override
    {
        if (shader_ != nullptr)
            shader_->SetGlossiness(value, t);
    }
    void SetShinStr(float value, TimeValue t) override
    {
        if (shader_ != nullptr)
            shader_->SetSpecularLevel(value, t);
    }
    BOOL SwitchShader(Class_ID shaderId) override
    {
        auto* made = static_cast<ReferenceTarget*>(GetCOREInterface()->CreateInstance(SHADER_CLASS_ID, shaderId));
        auto* shader = dynamic_cast<Shader*>(made);
        if (shader == nullptr) {
            if (made != nullptr)
                made->DeleteThis();
            return FALSE;
        }
        // The new shader starts from the old one's colours.
        if (shader_ != nullptr)
            shader->CopyStdParams(shader_);
        ReplaceReference(0, shader);
        return TRUE;
    }
    Texmap* GetChannelMap(int channel) override
    {
        return channel >= 0 && channel < STD2_NMAX_TEXMAPS ? maps_[static_cast<size_t>(channel)] : nullptr;
    }
    void SetChannelMap(int channel, Texmap* map) override
    {
        if (channel < 0 || channel >= STD2_NMAX_TEXMAPS)
            return;
        Texmap* before = maps_[static_cast<size_t>(channel)];
        if (before == map)
            return;
        if (theHold.Holding())
            theHold.Put(new ChannelMapRestore(this, channel, before, map));
        ReplaceReference(1 + channel, map);
        NotifyDependents(FOREVER, PART_TEXMAP, REFMSG_CHANGE);
    }

    void SetOpacity(float value, TimeValue t) override
    {
        if (pblock_ != nullptr)
            pblock_->SetValue(std2_opacity, t, value);
    }
    float GetOpacity(TimeValue t) override
    {
        float value = 1.0f;
        Interval valid = FOREVER;
        if (pblock_ != nullptr)
            pblock_->GetValue(std2_opacity, t, value, valid);
        return value;
    }
    BOOL KeyAtTimeByID(ParamID id, TimeValue t) override
    {
        if (pblock_ == nullptr)
            return FALSE;
        const std::vector<TimeValue> keys = pblock_->KeyTimes(id);
        return std::find(keys.begin(), keys.end(), t) != keys.end() ? TRUE : FALSE;
    }
    void EnableMap(int channel, BOOL on) override
    {
        if (pblock_ != nullptr && channel >= 0 && channel < STD2_NMAX_TEXMAPS)
            pblock_->SetValue(std2_map_enables, 0, on ? TRUE : FALSE, channel);
    }
    BOOL MapEnabled(int channel) override
    {
        if (channel < 0 || channel >= STD2_NMAX_TEXMAPS)
            return FALSE;
        return pblock_ == nullptr || pblock_->GetInt(std2_map_enables, 0, channel) ? TRUE : FALSE;
    }
    int GetMapState(int channel) override
    {
        if (GetChannelMap(channel) == nullptr)
            return 0;
        return MapEnabled(channel) ? 2 : 1;
    }
    MSTR GetMapName(int channel) override
    {
        Texmap* map = GetChannelMap(channel);
        if (map == nullptr)
            return MSTR("None");
        if (!map->GetName().isNull())
            return map->GetName();
        MSTR name;
        map->GetClassName(name);
        return name;
    }

private:
    Shader* shader_ = nullptr;
    IParamBlock2* pblock_ = nullptr;
    std::array<Texmap*, STD2_NMAX_TEXMAPS> maps_;
    // What Update leaves for the samples shaded after it (on any thread).
    float opacity_ = 1.0f;
    std::array<bool, STD2_NMAX_TEXMAPS> mapOn_ = [] {
        std::array<bool, STD2_NMAX_TEXMAPS> on;
        on.fill(true);
        return on;
    }();
};

void* MakeStandardMaterial(BOOL loading) { return static_cast<ReferenceTarget*>(new StandardMaterial(loading != FALSE)); }

// Reference i is sub-material i.
class MultiMaterial : public Mtl {
public:
    explicit MultiMaterial(int count) : subs_(static_cast<size_t>(std::max(count, 0)), nullptr) {}
    ~MultiMaterial() override { DeleteAllRefsFromMe(); }

    Class_ID ClassID() override { return MultiMaterialClassId; }
    void GetClassName(MSTR& name, bool) const override { name = MSTR("Multi/Sub-Object"); }
    int NumRefs() override { return static_cast<int>(subs_.size()); }
    RefTargetHandle GetReference(int i) override { return GetSubMtl(i); }
    void SetReference(int i, RefTargetHandle target) override
    {
        if (i >= 0 && i < NumRefs())
            subs_[static_cast<size_t>(i)] = dynamic_cast<Mtl*>(target);
    }
    RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, bool) override { return REF_SUCCEED; }
    ReferenceTarget* Clone(RemapDir& remap) override
    {
        auto* clone = new MultiMaterial(NumRefs());
        for (int i = 0; i < NumRefs(); ++i)
            if (GetReference(i) != nullptr)
                clone->ReplaceReference(i, remap.CloneRef(GetReference(i)));
        clone->SetName(GetName());
        BaseClone(this, clone, remap);
        return clone;
    }
    void Update(TimeValue t, Interval& valid) override
    {
        for (Mtl* sub : subs_)
            if (sub != nullptr)
                sub->Update(t, valid);
    }
    int NumSubMtls() override { return NumRefs(); }
    Mtl* GetSubMtl(int i) override { return i >= 0 && i < NumRefs() ? subs_[static_cast<size_t>(i)] : nullptr; }
    void SetSubMtl(int i, Mtl* material) override
    {
        if (i >= 0 && i < NumRefs())
            ReplaceReference(i, material);
    }
    Color GetDiffuse(int mtlNum, BOOL backFace) override
    {
        Mtl* sub = SubOf(mtlNum);
        return sub != nullptr ? sub->GetDiffuse(0, backFace) : Color(0.0f, 0.0f, 0.0f);
    }
    void ShadeSample(ShadeContext& sc, IllumParams& ip) override
    {
        if (Mtl* sub = SubOf(sc.mtlNum)) {
            sub->ShadeSample(sc, ip);
            return;
        }
        ip.finalC = Color(0.0f, 0.0f, 0.0f);
        ip.finalT = Color(0.0f, 0.0f, 0.0f);
    }

private:
    Mtl* SubOf(int mtlNum)
    {
        const int n = NumRefs();
        return n > 0 ? subs_[static_cast<size_t>(((mtlNum % n) + n) % n)] : nullptr;
    }
    std::vector<Mtl*> subs_;
};

void* MakeMultiMaterial(BOOL) { return static_cast<ReferenceTarget*>(new MultiMaterial(10)); }

}  // namespace

StdMat2* NewStandardMaterial() { return new StandardMaterial(); }

Mtl* NewMultiMaterial(int count) { return new MultiMaterial(count); }

ClassDesc* GetMultiMaterialDesc()
{
    static HostClassDesc desc("Multi/Sub-Object", "Multimaterial", MATERIAL_CLASS_ID, MultiMaterialClassId, MakeMultiMaterial);
    return &desc;
}

ClassDesc* GetStandardMaterialDesc()
{
    static HostClassDesc desc("Standard", "Standardmaterial", MATERIAL_CLASS_ID, StandardMaterialClassId, MakeStandardMaterial);
    return &desc;
}
