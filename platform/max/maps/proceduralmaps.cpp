#include "platform/max/maps/proceduralmaps.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "platform/max/core/hostclassdesc.h"
#include "platform/max/refs/remapdir.h"
#include "platform/max/scenefile/iload.h"
#include "platform/max/scenefile/isave.h"

namespace {

AColor Mix(const AColor& a, const AColor& b, float t)
{
    return AColor(a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t);
}

}  // namespace

CheckerTexmap::~CheckerTexmap() = default;

void CheckerTexmap::Update(TimeValue t, Interval& valid)
{
    if (maps_[0] != nullptr)
        maps_[0]->Update(t, valid);
    // One map in both slots is brought up to date once.
    if (maps_[1] != nullptr && maps_[1] != maps_[0])
        maps_[1]->Update(t, valid);
}

AColor CheckerTexmap::EvalColor(ShadeContext& sc)
{
    const Point3 uvw = sc.UVW(GetMapChannel());
    const auto cu = static_cast<long long>(std::floor(uvw.x * uTiling));
    const auto cv = static_cast<long long>(std::floor(uvw.y * vTiling));
    const int slot = ((cu + cv) % 2 + 2) % 2;
    if (maps_[slot] != nullptr)
        return maps_[slot]->EvalColor(sc);
    return slot == 0 ? color1 : color2;
}

void CheckerTexmap::SetSubTexmap(int i, Texmap* map)
{
    if (i >= 0 && i < 2)
        ReplaceReference(i, map);
}

RefTargetHandle CheckerTexmap::GetReference(int i) { return i >= 0 && i < 2 ? maps_[i] : nullptr; }

void CheckerTexmap::SetReference(int i, RefTargetHandle target)
{
    if (i >= 0 && i < 2)
        maps_[i] = static_cast<Texmap*>(target);
}

namespace {
constexpr USHORT kCheckerValuesChunk = 0x0100;
constexpr USHORT kCheckerNameChunk = 0x0110;

struct CheckerValues {
    float colours[8];
    float tiling[2];
    int32_t channel;
};
}  // namespace

IOResult CheckerTexmap::Save(ISave* save)
{
    const CheckerValues values{{color1.r, color1.g, color1.b, color1.a, color2.r, color2.g, color2.b, color2.a},
                               {uTiling, vTiling},
                               GetMapChannel()};
    ULONG written = 0;
    save->BeginChunk(kCheckerValuesChunk);
    const IOResult result = save->Write(&values, sizeof(values), &written);
    save->EndChunk();
    if (result != IO_OK)
        return result;
    save->BeginChunk(kCheckerNameChunk);
    const IOResult named = save->WriteCString(GetName().data());
    save->EndChunk();
    return named;
}

IOResult CheckerTexmap::Load(ILoad* load)
{
    while (load->OpenChunk() == IO_OK) {
        IOResult result = IO_OK;
        if (load->CurChunkID() == kCheckerValuesChunk && load->CurChunkLength() == sizeof(CheckerValues)) {
            CheckerValues values{};
            ULONG read = 0;
            result = load->Read(&values, sizeof(values), &read);
            if (result == IO_OK) {
                color1 = AColor(values.colours[0], values.colours[1], values.colours[2], values.colours[3]);
                color2 = AColor(values.colours[4], values.colours[5], values.colours[6], values.colours[7]);
                uTiling = values.tiling[0];
                vTiling = values.tiling[1];
                SetMapChannel(values.channel);
            }
        } else if (load->CurChunkID() == kCheckerNameChunk) {
            char* text = nullptr;
            result = load->ReadCStringChunk(&text);
            if (result == IO_OK && text)
                SetName(MSTR(text));
        }
        load->CloseChunk();
        if (result != IO_OK)
            return result;
    }
    return IO_OK;
}

ClassDesc* GetCheckerTexmapDesc()
{
    static HostClassDesc desc("Checker", "Checker", TEXMAP_CLASS_ID, CHECKER_TEXMAP_CLASS_ID,
                              [](BOOL) -> void* { return static_cast<ReferenceTarget*>(new CheckerTexmap()); });
    return &desc;
}

ReferenceTarget* CheckerTexmap::Clone(RemapDir& remap)
{
    auto* clone = new CheckerTexmap();
    clone->color1 = color1;
    clone->color2 = color2;
    clone->uTiling = uTiling;
    clone->vTiling = vTiling;
    clone->SetMapChannel(GetMapChannel());
    for (int i = 0; i < 2; ++i)
        clone->ReplaceReference(i, remap.CloneRef(maps_[i]));
    BaseClone(this, clone, remap);
    return clone;
}

AColor GradientTexmap::EvalColor(ShadeContext& sc)
{
    const Point3 uvw = sc.UVW(GetMapChannel());
    return Mix(start, end, std::clamp(axis == 0 ? uvw.x : uvw.y, 0.0f, 1.0f));
}

ReferenceTarget* GradientTexmap::Clone(RemapDir& remap)
{
    auto* clone = new GradientTexmap();
    clone->start = start;
    clone->end = end;
    clone->axis = axis;
    clone->SetMapChannel(GetMapChannel());
    BaseClone(this, clone, remap);
    return clone;
}

namespace {

// A hash of a lattice point and the seed to [0, 1].
float Lattice(uint32_t seed, int x, int y, int z)
{
    uint32_t h = seed * 0x9E3779B1u;
    h ^= static_cast<uint32_t>(x) * 0x85EBCA77u;
    h = (h ^ (h >> 15)) * 0x2C1B3C6Du;
    h ^= static_cast<uint32_t>(y) * 0xC2B2AE3Du;
    h = (h ^ (h >> 13)) * 0x297A2D39u;
    h ^= static_cast<uint32_t>(z) * 0x27D4EB2Fu;
    h = (h ^ (h >> 16)) * 0x165667B1u;
    h ^= h >> 15;
    return static_cast<float>(h >> 8) / 16777215.0f;
}

float Smooth(float t) { return t * t * (3.0f - 2.0f * t); }

}  // namespace

void NoiseTexmap::Update(TimeValue t, Interval& valid)
{
    currentPhase_ = phase + phaseSpeed * static_cast<float>(t) / 4800.0f;
    if (phaseSpeed != 0.0f)
        valid &= Interval(t, t);
}

float NoiseTexmap::Value(const Point3& p) const
{
    const float s = size > 0.0f ? size : 1.0f;
    const float x = p.x / s;
    const float y = p.y / s;
    const float z = p.z / s + currentPhase_;
    const float fx = std::floor(x);
    const float fy = std::floor(y);
    const float fz = std::floor(z);
    const int ix = static_cast<int>(fx);
    const int iy = static_cast<int>(fy);
    const int iz = static_cast<int>(fz);
    const float tx = Smooth(x - fx);
    const float ty = Smooth(y - fy);
    const float tz = Smooth(z - fz);
    float corners[2][2];
    for (int dy = 0; dy < 2; ++dy)
        for (int dz = 0; dz < 2; ++dz) {
            const float a = Lattice(seed, ix, iy + dy, iz + dz);
            const float b = Lattice(seed, ix + 1, iy + dy, iz + dz);
            corners[dy][dz] = a + (b - a) * tx;
        }
    const float near = corners[0][0] + (corners[1][0] - corners[0][0]) * ty;
    const float far = corners[0][1] + (corners[1][1] - corners[0][1]) * ty;
    return near + (far - near) * tz;
}

AColor NoiseTexmap::EvalColor(ShadeContext& sc) { return Mix(color1, color2, Value(sc.PObj())); }

ReferenceTarget* NoiseTexmap::Clone(RemapDir& remap)
{
    auto* clone = new NoiseTexmap();
    clone->color1 = color1;
    clone->color2 = color2;
    clone->seed = seed;
    clone->size = size;
    clone->phase = phase;
    clone->phaseSpeed = phaseSpeed;
    clone->currentPhase_ = currentPhase_;
    clone->SetMapChannel(GetMapChannel());
    BaseClone(this, clone, remap);
    return clone;
}
