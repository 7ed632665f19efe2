#include "plugins/autodesk/max/legacy/shaders/hairshaders.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "platform/max/maps/shadecontext.h"
#include "platform/max/maxscript/macrorecorder.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "platform/max/refs/remapdir.h"
#include "platform/max/scenefile/iload.h"
#include "platform/max/scenefile/isave.h"
#include "plugins/autodesk/max/legacy/shaders/hairshading.h"
#include "plugins/autodesk/max/services/classtable.h"
#include "plugins/autodesk/max/services/strings.h"

namespace Max = Tavrin::Plugins::Autodesk::Max;

namespace {

constexpr int kCheapRow = 23, kTranslucentRow = 24, kExpensiveRow = 25;
constexpr USHORT kShaderChunk = 0x6500;
constexpr int kNoneString = 32;
constexpr float kShaderPi = 3.1415927f;

Color Clamped(Color c)
{
    for (int i = 0; i < 3; ++i)
        c[i] = std::clamp(c[i], 0.0f, 1.0f);
    return c;
}

Color ReadColour(IParamBlock2* block, ParamID id, TimeValue t, Interval& valid)
{
    Color c;
    if (block != nullptr)
        block->GetValue(id, t, c, valid);
    return c;
}

float ReadFloat(IParamBlock2* block, ParamID id, TimeValue t, Interval& valid)
{
    float v = 0.0f;
    if (block != nullptr)
        block->GetValue(id, t, v, valid);
    return v;
}

void WriteValue(IParamBlock2* block, ParamID id, TimeValue t, const Color& c)
{
    if (block != nullptr)
        block->SetValue(id, t, c);
}

void WriteValue(IParamBlock2* block, ParamID id, TimeValue t, float v)
{
    if (block != nullptr)
        block->SetValue(id, t, v);
}

ParamBlockDesc2* NewBlock(int row)
{
    return new ParamBlockDesc2(0, "params", 0, Max::TableDescriptor(row), P_AUTO_CONSTRUCT, 0);
}

void AddColour(ParamBlockDesc2& d, ParamID id, const char* name, int label, Color value)
{
    d.AddParam(id, name, TYPE_RGBA, P_ANIMATABLE, label).Default(Point3(value));
}

void AddFloat(ParamBlockDesc2& d, ParamID id, const char* name, ParamType2 type, int label, float value, float low,
              float high)
{
    d.AddParam(id, name, type, P_ANIMATABLE, label).Default(value).Range(low, high);
}

// The highlight graph of the cylinder shaders: the exponent from level times power.
float CylinderHiliteCurve(float x, float level, float power)
{
    const float exponent = std::pow(2.0f, level * power);
    return static_cast<float>(std::pow(double(std::cos(x * kShaderPi)), 4.0 * exponent));
}

float ExpensiveHairValues::*const kScatteringMembers[KavrExpensive::kScatteringCount] = {
    &ExpensiveHairValues::lobeSize,  &ExpensiveHairValues::rough,      &ExpensiveHairValues::ior,
    &ExpensiveHairValues::absorp,    &ExpensiveHairValues::eccent,     &ExpensiveHairValues::scaleFact,
    &ExpensiveHairValues::azWidth,   &ExpensiveHairValues::fadeRange,  &ExpensiveHairValues::intensLim,
    &ExpensiveHairValues::specMult,  &ExpensiveHairValues::intensMult, &ExpensiveHairValues::randAbsorp,
};

}  // namespace

KavrHairShader::KavrHairShader(int classRow) : classRow_(classRow) {}

KavrHairShader::~KavrHairShader()
{
    // An open rollout outliving its shader (a material deleting its references first) must not
    // reach back into it.
    if (paramDlg != nullptr) {
        ShaderParamDlg* rollout = paramDlg;
        paramDlg = nullptr;
        rollout->SetThings(rollout->GetMtl(), nullptr);
    }
}

Class_ID KavrHairShader::ClassID() { return Max::ClassTableRow(classRow_).classId; }

void KavrHairShader::GetClassName(MSTR& name, bool) const { name = GetString(Max::ClassTableRow(classRow_).displayStringId); }

Animatable* KavrHairShader::SubAnim(int i) { return i == 0 ? pblock : nullptr; }

MSTR KavrHairShader::SubAnimName(int i, bool) { return i == 0 ? MSTR(GetString(4)) : MSTR(); }

RefTargetHandle KavrHairShader::GetReference(int i) { return i == 0 ? pblock : nullptr; }

void KavrHairShader::SetReference(int i, RefTargetHandle target)
{
    if (i == 0)
        pblock = static_cast<IParamBlock2*>(target);
}

IParamBlock2* KavrHairShader::GetParamBlock(int i) { return i == 0 ? pblock : nullptr; }

IParamBlock2* KavrHairShader::GetParamBlockByID(BlockID id)
{
    return pblock != nullptr && pblock->ID() == id ? pblock : nullptr;
}

void KavrHairShader::MakeBlock()
{
    if (ClassDesc2* desc = Max::TableDescriptor(classRow_))
        desc->MakeAutoParamBlocks(this);
}

RefResult KavrHairShader::NotifyRefChanged(const Interval&, RefTargetHandle target, PartID&, RefMessage message, bool)
{
    if (message != REFMSG_CHANGE)
        return REF_SUCCEED;
    ivalid = NEVER;
    if (target != pblock)
        return REF_SUCCEED;
    if (paramDlg != nullptr)
        paramDlg->UpdateDialog(pblock->LastNotifyParamID());
    NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
    return REF_SUCCEED;
}

IOResult KavrHairShader::Save(ISave* save)
{
    const int32_t version = 1;
    ULONG written = 0;
    save->BeginChunk(kShaderChunk);
    save->Write(&version, sizeof(version), &written);
    save->EndChunk();
    return IO_OK;
}

IOResult KavrHairShader::Load(ILoad* load)
{
    // The version is read and not used: a missing chunk or another version loads as it is.
    while (load->OpenChunk() == IO_OK) {
        IOResult result = IO_OK;
        if (load->CurChunkID() == kShaderChunk) {
            int32_t version = 0;
            ULONG read = 0;
            result = load->Read(&version, sizeof(version), &read);
        }
        load->CloseChunk();
        if (result != IO_OK)
            return result;
    }
    return IO_OK;
}

void KavrHairShader::Update(TimeValue t, Interval& valid)
{
    if (ivalid.InInterval(t)) {
        valid &= ivalid;
        return;
    }
    ivalid = FOREVER;
    Fetch(t);
    curTime = t;
    valid &= ivalid;
}

void KavrHairShader::CombineComponents(ShadeContext& sc, IllumParams& ip) { ::CombineComponents(sc, ip); }

void KavrHairShader::IllumTail(ShadeContext& sc, IllumParams& ip)
{
    HairTransparency(ip, 1);
    Color reflection;
    const int channel = ip.stdIDToChannel != nullptr ? ip.stdIDToChannel[ID_RL] : -1;
    if (channel >= 0 && channel < STD2_NMAX_TEXMAPS)
        reflection = ip.channels[channel];
    ShadeReflection(sc, ip, reflection);
    CombineComponents(sc, ip);
}

MSTR KavrHairShader::GetTexChannelName(int channel)
{
    const HairShaderChannels& c = Channels();
    return MSTR(GetString(channel >= 0 && channel < c.count ? c.nameIds[channel] : kNoneString));
}

MSTR KavrHairShader::GetTexChannelInternalName(int channel)
{
    const HairShaderChannels& c = Channels();
    return MSTR(GetString(channel >= 0 && channel < c.count ? c.internalNameIds[channel] : kNoneString));
}

long KavrHairShader::ChannelType(int channel)
{
    const HairShaderChannels& c = Channels();
    return channel >= 0 && channel < c.count ? c.types[channel] : UNSUPPORTED_CHANNEL;
}

long KavrHairShader::StdIDToChannel(long stdId) { return stdId >= 0 && stdId < 16 ? Channels().stdIdToChannel[stdId] : -1; }

// ---- cylinder shaders ----

void KavrCylinderShader::FetchCylinder(TimeValue t)
{
    diffuse = Clamped(ReadColour(pblock, Diffuse, t, ivalid));
    specular = Clamped(ReadColour(pblock, Specular, t, ivalid));
    ambient = Clamped(ReadColour(pblock, Ambient, t, ivalid));
    specPower = std::clamp(ReadFloat(pblock, SpecPower, t, ivalid), 0.0f, 1.0f);
    specLevel = ReadFloat(pblock, specLevelId_, t, ivalid);
}

void KavrCylinderShader::ResetCylinder()
{
    MakeBlock();
    ivalid = NEVER;
    SetDiffuseClr(Color(0.55f, 0.36f, 0.13f), 0);
    SetSpecularClr(Color(1.0f, 1.0f, 1.0f), 0);
    SetAmbientClr(Color(0.0f, 0.0f, 0.0f), 0);
    SetSpecPower(0.2f, 0);
}

void KavrCylinderShader::CopyCylinderTo(KavrCylinderShader& clone) const
{
    clone.ivalid = NEVER;
    clone.diffuse = diffuse;
    clone.specular = specular;
    clone.ambient = ambient;
    clone.specPower = specPower;
    clone.specLevel = specLevel;
}

void KavrCylinderShader::CopyStdParams(Shader* from)
{
    // Copied values are no step of the user's: the macro recorder does not write them down.
    GetMacroRecorder()->Disable();
    SetAmbientClr(from->GetAmbientClr(0, FALSE), curTime);
    SetDiffuseClr(from->GetDiffuseClr(0, FALSE), curTime);
    SetSpecularClr(from->GetSpecularClr(0, FALSE), curTime);
    GetMacroRecorder()->Enable();
    ivalid = NEVER;
}

float KavrCylinderShader::EvalHiliteCurve(float x) { return CylinderHiliteCurve(x, specLevel, specPower); }

void KavrCylinderShader::SetDiffuseClr(Color c, TimeValue t)
{
    diffuse = c;
    WriteValue(pblock, Diffuse, t, c);
}

void KavrCylinderShader::SetSpecularClr(Color c, TimeValue t)
{
    specular = c;
    WriteValue(pblock, Specular, t, c);
}

void KavrCylinderShader::SetAmbientClr(Color c, TimeValue t)
{
    ambient = c;
    WriteValue(pblock, Ambient, t, c);
}

void KavrCylinderShader::SetSpecularLevel(float v, TimeValue t)
{
    specLevel = v;
    WriteValue(pblock, specLevelId_, t, v);
}

void KavrCylinderShader::SetSpecPower(float v, TimeValue t)
{
    specPower = v;
    WriteValue(pblock, SpecPower, t, v);
}

Color KavrCylinderShader::GetDiffuseClr(TimeValue t)
{
    Interval iv;
    return ReadColour(pblock, Diffuse, t, iv);
}

Color KavrCylinderShader::GetSpecularClr(TimeValue t)
{
    Interval iv;
    return ReadColour(pblock, Specular, t, iv);
}

Color KavrCylinderShader::GetAmbientClr(TimeValue t)
{
    Interval iv;
    return ReadColour(pblock, Ambient, t, iv);
}

float KavrCylinderShader::GetSpecularLevel(TimeValue t)
{
    Interval iv;
    return ReadFloat(pblock, specLevelId_, t, iv);
}

// The block of the cylinder shaders: the shared parameters, then the level under its own id.
static void AddCylinderParams(ParamBlockDesc2& d, ParamID specLevelId)
{
    AddColour(d, KavrCylinderShader::Diffuse, "diffuse", 29, Color(0.55f, 0.36f, 0.13f));
    AddColour(d, KavrCylinderShader::Specular, "specular", 151, Color(1.0f, 1.0f, 1.0f));
    AddColour(d, KavrCylinderShader::Ambient, "ambient", 153, Color(0.0f, 0.0f, 0.0f));
    AddFloat(d, KavrCylinderShader::SpecPower, "specPower", TYPE_PCNT_FRAC, 30, 0.2f, 0.0f, 1.0f);
    AddFloat(d, specLevelId, "specLevel", TYPE_FLOAT, 215, 5.0f, 0.0f, 1e9f);
}

// ---- cheap ----

ParamBlockDesc2& KavrCheap::BlockDescription()
{
    static ParamBlockDesc2* desc = [] {
        ParamBlockDesc2* d = NewBlock(kCheapRow);
        AddCylinderParams(*d, SpecLevel);
        return d;
    }();
    return *desc;
}

KavrCheap::KavrCheap() : KavrCylinderShader(kCheapRow, SpecLevel)
{
    BlockDescription();
    MakeBlock();
    Fetch(0);
    ivalid = NEVER;
}

const HairShaderChannels& KavrCheap::Channels() const
{
    static const int names[] = {29, 151, 153, 30, 31, 215};
    static const int internals[] = {35, 152, 154, 36, 37, 216};
    static const int types[] = {CLR_CHANNEL, MONO_CHANNEL, MONO_CHANNEL, MONO_CHANNEL, MONO_CHANNEL, MONO_CHANNEL};
    static const int map[16] = {2, 0, 1, 1, 5, -1, 4, 4, -1, -1, -1, -1, -1, -1, -1, -1};
    static const HairShaderChannels channels{6, names, internals, types, map};
    return channels;
}

void KavrCheap::GetIllumParams(ShadeContext&, IllumParams& ip)
{
    ip.stdParams = SupportStdParams();
    ip.channels[0] = diffuse;
    ip.channels[1] = specular;
    ip.channels[2] = ambient;
    ip.channels[3].r = specPower;
    ip.channels[5].r = specLevel;
}

void KavrCheap::Illum(ShadeContext& sc, IllumParams& ip)
{
    CheapHairLightLoop(sc, ip);
    IllumTail(sc, ip);
}

void KavrCheap::Reset()
{
    ResetCylinder();
    SetSpecularLevel(5.0f, 0);
}

ReferenceTarget* KavrCheap::Clone(RemapDir& remap)
{
    auto* clone = new KavrCheap();
    clone->ReplaceReference(0, remap.CloneRef(pblock));
    CopyCylinderTo(*clone);
    BaseClone(this, clone, remap);
    return clone;
}

// ---- translucent ----

ParamBlockDesc2& KavrTranslucent::BlockDescription()
{
    static ParamBlockDesc2* desc = [] {
        ParamBlockDesc2* d = NewBlock(kTranslucentRow);
        AddCylinderParams(*d, SpecLevel);
        AddFloat(*d, Reflection, "reflection", TYPE_PCNT_FRAC, 155, 0.9f, 0.0f, 1.0f);
        AddFloat(*d, Transmission, "transmission", TYPE_PCNT_FRAC, 156, 0.2f, 0.0f, 1.0f);
        return d;
    }();
    return *desc;
}

KavrTranslucent::KavrTranslucent() : KavrCylinderShader(kTranslucentRow, SpecLevel)
{
    BlockDescription();
    MakeBlock();
    Fetch(0);
    ivalid = NEVER;
}

const HairShaderChannels& KavrTranslucent::Channels() const
{
    static const int names[] = {29, 151, 153, 30, 31, 155, 156, 215};
    static const int internals[] = {35, 152, 154, 36, 37, 155, 156, 216};
    static const int types[] = {CLR_CHANNEL,  CLR_CHANNEL,  CLR_CHANNEL,  MONO_CHANNEL,
                                MONO_CHANNEL, MONO_CHANNEL, MONO_CHANNEL, MONO_CHANNEL};
    static const int map[16] = {2, 0, 1, 1, 7, -1, 4, 4, -1, -1, -1, -1, -1, -1, -1, -1};
    static const HairShaderChannels channels{8, names, internals, types, map};
    return channels;
}

void KavrTranslucent::Fetch(TimeValue t)
{
    FetchCylinder(t);
    reflection = std::clamp(ReadFloat(pblock, Reflection, t, ivalid), 0.0f, 1.0f);
    transmission = std::clamp(ReadFloat(pblock, Transmission, t, ivalid), 0.0f, 1.0f);
}

void KavrTranslucent::GetIllumParams(ShadeContext&, IllumParams& ip)
{
    ip.stdParams = SupportStdParams();
    ip.channels[0] = diffuse;
    ip.channels[1] = specular;
    ip.channels[2] = ambient;
    ip.channels[3].r = specPower;
    ip.channels[5].r = reflection;
    ip.channels[6].r = transmission;
    ip.channels[7].r = specLevel;
}

void KavrTranslucent::Illum(ShadeContext& sc, IllumParams& ip)
{
    TranslucentHairLightLoop(sc, ip);
    IllumTail(sc, ip);
}

void KavrTranslucent::Reset()
{
    ResetCylinder();
    SetReflection(0.9f, 0);
    SetTransmission(0.2f, 0);
    SetSpecularLevel(5.0f, 0);
}

ReferenceTarget* KavrTranslucent::Clone(RemapDir& remap)
{
    auto* clone = new KavrTranslucent();
    clone->ReplaceReference(0, remap.CloneRef(pblock));
    CopyCylinderTo(*clone);
    clone->reflection = reflection;
    clone->transmission = transmission;
    BaseClone(this, clone, remap);
    return clone;
}

void KavrTranslucent::SetReflection(float v, TimeValue t)
{
    reflection = v;
    WriteValue(pblock, Reflection, t, v);
}

void KavrTranslucent::SetTransmission(float v, TimeValue t)
{
    transmission = v;
    WriteValue(pblock, Transmission, t, v);
}

float KavrTranslucent::GetReflection(TimeValue t)
{
    Interval iv;
    return ReadFloat(pblock, Reflection, t, iv);
}

float KavrTranslucent::GetTransmission(TimeValue t)
{
    Interval iv;
    return ReadFloat(pblock, Transmission, t, iv);
}

// ---- expensive ----

ParamBlockDesc2& KavrExpensive::BlockDescription()
{
    static ParamBlockDesc2* desc = [] {
        ParamBlockDesc2* d = NewBlock(kExpensiveRow);
        AddColour(*d, HairColor, "prim_high", 160, Color(0.55f, 0.36f, 0.13f));
        AddColour(*d, SecHigh, "sec_high", 161, Color(1.0f, 1.0f, 1.0f));
        AddColour(*d, Transmit, "transmit", 156, Color(0.85f, 0.67f, 0.42f));
        AddColour(*d, Ambient, "ambient", 153, Color(0.0f, 0.0f, 0.0f));
        struct Row {
            const char* name;
            int label;
            float value, low, high;
        };
        const Row rows[kScatteringCount] = {
            {"lobeSize", 1813, -0.17f, -3.14f, 3.14f},  {"rough", 1815, 0.17f, -3.14f, 3.14f},
            {"IOR", 1817, 1.55f, 0.0f, 9999999.0f},      {"absorp", 1819, 0.2f, 0.0f, 9999999.0f},
            {"eccent", 1821, 0.8f, 0.001f, 1.0f},        {"scaleFact", 1823, 2.5f, 0.0f, 999999.0f},
            {"azWidth", 1825, 0.2f, 0.0f, 3.14f},        {"fadeRange", 1827, 0.3f, 0.0f, 1.0f},
            {"intensLim", 1829, 0.5f, 0.0f, 9999999.0f}, {"specMult", 379, 5.0f, 0.0f, 9999999.0f},
            {"intensMult", 380, 5.0f, 0.0f, 9999999.0f}, {"randAbsorp", 381, 0.5f, 0.0f, 1.0f},
        };
        for (int i = 0; i < kScatteringCount; ++i)
            AddFloat(*d, static_cast<ParamID>(FirstScattering + i), rows[i].name, TYPE_FLOAT, rows[i].label,
                     rows[i].value, rows[i].low, rows[i].high);
        return d;
    }();
    return *desc;
}

KavrExpensive::KavrExpensive() : KavrHairShader(kExpensiveRow)
{
    BlockDescription();
    MakeBlock();
    Fetch(0);
    ivalid = NEVER;
}

const HairShaderChannels& KavrExpensive::Channels() const
{
    static const int names[] = {160, 153};
    static const int internals[] = {162, 154};
    static const int types[] = {CLR_CHANNEL, CLR_CHANNEL};
    static const int map[16] = {1, 0, 1, 1, 1, -1, 1, 1, -1, -1, -1, -1, -1, -1, -1, -1};
    static const HairShaderChannels channels{2, names, internals, types, map};
    return channels;
}

void KavrExpensive::Fetch(TimeValue t)
{
    hairColor = Clamped(ReadColour(pblock, HairColor, t, ivalid));
    ambient = Clamped(ReadColour(pblock, Ambient, t, ivalid));
    for (int i = 0; i < kScatteringCount; ++i)
        values.*kScatteringMembers[i] = ReadFloat(pblock, static_cast<ParamID>(FirstScattering + i), t, ivalid);
}

void KavrExpensive::GetIllumParams(ShadeContext&, IllumParams& ip)
{
    ip.stdParams = SupportStdParams();
    ip.channels[0] = hairColor;
    ip.channels[1] = ambient;
}

void KavrExpensive::Illum(ShadeContext& sc, IllumParams& ip)
{
    ExpensiveHairLightLoop(sc, ip, values);
    IllumTail(sc, ip);
}

void KavrExpensive::Reset()
{
    MakeBlock();
    ivalid = NEVER;
    SetHairColor(Color(0.55f, 0.36f, 0.13f), 0);
    SetAmbientClr(Color(1.0f, 1.0f, 1.0f), 0);
}

void KavrExpensive::CopyStdParams(Shader* from)
{
    GetMacroRecorder()->Disable();
    SetHairColor(from->GetDiffuseClr(0, FALSE), curTime);
    SetAmbientClr(from->GetAmbientClr(0, FALSE), curTime);
    GetMacroRecorder()->Enable();
    ivalid = NEVER;
}

ReferenceTarget* KavrExpensive::Clone(RemapDir& remap)
{
    auto* clone = new KavrExpensive();
    clone->ReplaceReference(0, remap.CloneRef(pblock));
    clone->ivalid = NEVER;
    clone->hairColor = hairColor;
    clone->ambient = ambient;
    clone->values = values;
    BaseClone(this, clone, remap);
    return clone;
}

float KavrExpensive::EvalHiliteCurve(float x)
{
    return static_cast<float>(
        std::pow(double(std::cos(x * kShaderPi)), 4.0 * std::pow(2.0, double(std::fabs(0.02f / values.rough) * 10.0f))));
}

void KavrExpensive::SetAmbientClr(Color c, TimeValue t)
{
    ambient = c;
    WriteValue(pblock, Ambient, t, c);
}

void KavrExpensive::SetHairColor(Color c, TimeValue t)
{
    hairColor = c;
    WriteValue(pblock, HairColor, t, c);
}

void KavrExpensive::SetScatteringParam(int index, float value, TimeValue t)
{
    if (index < 0 || index >= kScatteringCount)
        return;
    values.*kScatteringMembers[index] = value;
    WriteValue(pblock, static_cast<ParamID>(FirstScattering + index), t, value);
}

float KavrExpensive::GetScatteringParam(int index, TimeValue t)
{
    if (index < 0 || index >= kScatteringCount)
        return 0.0f;
    Interval iv;
    return ReadFloat(pblock, static_cast<ParamID>(FirstScattering + index), t, iv);
}

Color KavrExpensive::GetAmbientClr(TimeValue t)
{
    Interval iv;
    return ReadColour(pblock, Ambient, t, iv);
}
