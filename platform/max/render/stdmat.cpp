#include "platform/max/render/stdmat.h"

#include <algorithm>
#include <array>

#include "platform/max/classes/dlldir.h"
#include "platform/max/core/hostclassdesc.h"
#include "platform/max/core/interface.h"
#include "platform/max/refs/remapdir.h"
#include "platform/max/render/shader.h"

namespace {

// Reference 0 is the shader, 1 + i the map on the shader's channel i.
class StandardMaterial : public StdMat2 {
public:
    StandardMaterial() { maps_.fill(nullptr); }
    ~StandardMaterial() override { DeleteAllRefsFromMe(); }

    Class_ID ClassID() override { return StandardMaterialClassId; }
    void GetClassName(MSTR& name, bool) const override { name = MSTR("Standard"); }
    int NumRefs() override { return 1 + STD2_NMAX_TEXMAPS; }
    RefTargetHandle GetReference(int i) override
    {
        if (i == 0)
            return shader_;
        return i > 0 && i <= STD2_NMAX_TEXMAPS ? maps_[static_cast<size_t>(i - 1)] : nullptr;
    }
    void SetReference(int i, RefTargetHandle target) override
    {
        if (i == 0)
            shader_ = dynamic_cast<Shader*>(target);
        else if (i > 0 && i <= STD2_NMAX_TEXMAPS)
            maps_[static_cast<size_t>(i - 1)] = dynamic_cast<Texmap*>(target);
    }
    int NumSubTexmaps() override { return STD2_NMAX_TEXMAPS; }
    Texmap* GetSubTexmap(int i) override { return GetChannelMap(i); }
    void SetSubTexmap(int i, Texmap* map) override { SetChannelMap(i, map); }
    RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, bool) override { return REF_SUCCEED; }

    ReferenceTarget* Clone(RemapDir& remap) override
    {
        auto* clone = new StandardMaterial();
        for (int i = 0; i < NumRefs(); ++i)
            if (GetReference(i) != nullptr)
                clone->ReplaceReference(i, remap.CloneRef(GetReference(i)));
        clone->SetName(GetName());
        BaseClone(this, clone, remap);
        return clone;
    }

    void Update(TimeValue t, Interval& valid) override
    {
        if (shader_ != nullptr)
            shader_->Update(t, valid);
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
            if (map == nullptr)
                continue;
            const long type = shader_->ChannelType(i);
            if (type & CLR_CHANNEL) {
                const AColor c = map->EvalColor(sc);
                ip.channels[i] = Color(c.r, c.g, c.b);
            } else if (type & MONO_CHANNEL) {
                ip.channels[i].r = map->EvalMono(sc);
            }
        }
        shader_->Illum(sc, ip);
        ip.stdIDToChannel = nullptr;
    }

    Shader* GetShader() override { return shader_; }
    BOOL SwitchShader(Class_ID shaderId) override
    {
        auto* made = static_cast<ReferenceTarget*>(GetCOREInterface()->CreateInstance(SHADER_CLASS_ID, shaderId));
        auto* shader = dynamic_cast<Shader*>(made);
        if (shader == nullptr) {
            if (made != nullptr)
                made->DeleteThis();
            return FALSE;
        }
        ReplaceReference(0, shader);
        return TRUE;
    }
    Texmap* GetChannelMap(int channel) override
    {
        return channel >= 0 && channel < STD2_NMAX_TEXMAPS ? maps_[static_cast<size_t>(channel)] : nullptr;
    }
    void SetChannelMap(int channel, Texmap* map) override
    {
        if (channel >= 0 && channel < STD2_NMAX_TEXMAPS)
            ReplaceReference(1 + channel, map);
    }

private:
    Shader* shader_ = nullptr;
    std::array<Texmap*, STD2_NMAX_TEXMAPS> maps_;
};

void* MakeStandardMaterial(BOOL) { return static_cast<ReferenceTarget*>(new StandardMaterial()); }

}  // namespace

StdMat2* NewStandardMaterial() { return new StandardMaterial(); }

ClassDesc* GetStandardMaterialDesc()
{
    static HostClassDesc desc("Standard", "Standardmaterial", MATERIAL_CLASS_ID, StandardMaterialClassId, MakeStandardMaterial);
    return &desc;
}
