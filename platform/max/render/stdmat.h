#pragma once
// Materials. The Standard material holds a shader (switched by class id) and a map per texture
// channel of its shader; for a sample it lets the shader fill the channel colours, puts the maps'
// values over them, and has the shader light the sample.

#include "platform/max/maps/texmap.h"
#include "platform/max/pblock/paramtypes.h"
#include "platform/max/render/illumparams.h"

// Kept here rather than with the other super class ids: only material users need it.
constexpr SClass_ID MATERIAL_CLASS_ID = 0x0C00;

class Shader;
class ClassDesc;

class Mtl : public MtlBase {
public:
    SClass_ID SuperClassID() override { return MATERIAL_CLASS_ID; }
    virtual Color GetDiffuse(int mtlNum = 0, BOOL backFace = FALSE) = 0;
    // The sample's illumination: fills ip and leaves the result in ip.finalC and ip.finalT.
    virtual void ShadeSample(ShadeContext& sc, IllumParams& ip) = 0;
    // Shades the context's sample into its output colour and transparency.
    virtual void Shade(ShadeContext& sc)
    {
        IllumParams ip;
        ShadeSample(sc, ip);
        sc.out.c = ip.finalC;
        sc.out.t = ip.finalT;
    }
    virtual int NumSubMtls() { return 0; }
    virtual Mtl* GetSubMtl(int i) { (void)i; return nullptr; }
    virtual void SetSubMtl(int i, Mtl* material) { (void)i, (void)material; }
};

class StdMat2 : public Mtl {
public:
    virtual Shader* GetShader() = 0;
    // Makes the shader of that class the material's; false (the shader kept) when no shader of the
    // class is known.
    virtual BOOL SwitchShader(Class_ID shaderId) = 0;
    // The map on a texture channel of the shader, null for none.
    virtual Texmap* GetChannelMap(int channel) = 0;
    // The shader's glossiness and specular level, as the material names them.
    virtual void SetShininess(float value, TimeValue t) = 0;
    virtual void SetShinStr(float value, TimeValue t) = 0;
    // Inside a hold the assignment is undoable.
    virtual void SetChannelMap(int channel, Texmap* map) = 0;

    // Opacity from 0 to 1, an animatable value of the material's block.
    virtual void SetOpacity(float value, TimeValue t) = 0;
    virtual float GetOpacity(TimeValue t) = 0;
    // Whether the material's parameter (std2_opacity) has a key at t.
    virtual BOOL KeyAtTimeByID(ParamID id, TimeValue t) = 0;
    // A channel's map may be switched off: it stays assigned and takes no part in shading.
    virtual void EnableMap(int channel, BOOL on) = 0;
    virtual BOOL MapEnabled(int channel) = 0;
    // 0 for no map on the channel, 1 for a map switched off, 2 for a map in use.
    virtual int GetMapState(int channel) = 0;
    // The channel's map as the editor names it: its name, else its class name; "None" without one.
    virtual MSTR GetMapName(int channel) = 0;
};

// The parameters of the Standard material's own block.
enum : ParamID { std2_opacity = 0, std2_map_enables = 1 };

constexpr Class_ID StandardMaterialClassId(2, 0);

// A new Standard material without a shader.
StdMat2* NewStandardMaterial();
ClassDesc* GetStandardMaterialDesc();

// Multi/Sub-Object: a sample is shaded by the sub-material of its material number (modulo their
// count); an empty slot shades black.
constexpr Class_ID MultiMaterialClassId(0x200, 0);
Mtl* NewMultiMaterial(int count);
ClassDesc* GetMultiMaterialDesc();
