/*
 * Three layers make up the interface: BaseShader lights a sample, IReshading covers shading it
 * again, and Shader joins the two and adds channels and standard parameters. One IllumParams,
 * passed by reference, carries inputs and results between the shading methods, since they return
 * nothing themselves. Pure virtual methods are what a concrete shader must supply; the rest have
 * defaults that do nothing or answer a fixed value.
 */
#pragma once
// The Standard material's shader interface: a shader answers its texture channels and standard
// parameters, fills the channel colours of IllumParams and lights one sample in Illum.

#include "platform/max/mtledit/paramdlg.h"
#include "platform/max/pblock/paramtypes.h"
#include "platform/max/render/illumparams.h"
#include "platform/max/refs/reference.h"
#include "platform/max/render/specialfx.h"
#include "platform/max/values/strings.h"

class ShadeContext;
class Shader;
class StdMat2;
class IMtlParams;

constexpr ULONG MTLREQ_PHONG = 0x400;

// Which standard parameter panels a shader supports.
constexpr ULONG STD_PARAM_NONE = 0x0;
// Covers the four bits 21 to 24, so a plain & test passes when just one of them is set; compare
// with the whole mask to require all four.
constexpr ULONG STD_EXTRA = 0x1E00000;

// The interface id of the reshading interface.
constexpr ULONG IID_IReshading = 0xABE00001;


class BaseShader : public SpecialFX {
public:
    SClass_ID SuperClassID() override { return SHADER_CLASS_ID; }
    virtual ULONG GetRequirements(int subMtlNum) = 0;
    virtual void GetIllumParams(ShadeContext& sc, IllumParams& ip) = 0;
    virtual void Illum(ShadeContext& sc, IllumParams& ip) = 0;
    virtual void Update(TimeValue t, Interval& valid) = 0;
    virtual void Reset() = 0;
    // The shader's rollout in the material editor, in the place of oldPanel when it is given.
    virtual ShaderParamDlg* CreateParamDialog(HWND oldPanel, HWND editorWindow, IMtlParams* imp, StdMat2* material,
                                              int rollupOpen, int index = 0)
    {
        (void)oldPanel, (void)editorWindow, (void)imp, (void)material, (void)rollupOpen, (void)index;
        // A shader that keeps this default has no rollout, so callers must be ready for null.
        return nullptr;
    }
    virtual ShaderParamDlg* GetParamDlg(int index = 0) = 0;
    virtual void SetParamDlg(ShaderParamDlg* dialog, int index = 0) = 0;
    virtual int NParamDlgs() { return 1; }
};

class IReshading {
public:
    // Virtual, so deleting through an IReshading pointer still runs the whole shader's destructor.
    virtual ~IReshading() = default;
    virtual ULONG GetReshadeRequirements() { return 1; }
    virtual void PreShade(ShadeContext& sc, void* fragment) { (void)sc, (void)fragment; }
    virtual void PostShade(ShadeContext& sc, IllumParams& ip) = 0;
};

class Shader : public BaseShader, public IReshading {
public:
    virtual void CopyStdParams(Shader* from) = 0;
    virtual ULONG SupportStdParams() = 0;
    virtual void ConvertParamBlk(void* oldDesc, int count, void* oldBlock) { (void)oldDesc, (void)count, (void)oldBlock; }

    virtual int nTexChannelsSupported() = 0;
    virtual MSTR GetTexChannelName(int channel) = 0;
    virtual MSTR GetTexChannelInternalName(int channel) = 0;
    virtual long ChannelType(int channel) = 0;
    virtual long StdIDToChannel(long stdId) = 0;

    // The host's standard reflection: the reflection channel's colour, weighed by the specular
    // output's strength, into reflIllumOut. Without reflection in the sample it adds nothing.
    virtual void ShadeReflection(ShadeContext& sc, IllumParams& ip, Color& mapColour);
    // The default leaves ip untouched: a shader that wants its outputs combined here has to
    // override it.
    virtual void CombineComponents(ShadeContext& sc, IllumParams& ip) { (void)sc, (void)ip; }
    virtual float EvalHiliteCurve(float x) { (void)x; return 0.0f; }
    virtual float EvalHiliteCurve2(float x, float y, int level = 0) { (void)x, (void)y, (void)level; return 0.0f; }

    // Standard parameters; shaders without one ignore the setter and answer the default.
    virtual void SetLockDS(BOOL) {}
    virtual BOOL GetLockDS() { return FALSE; }
    virtual void SetLockAD(BOOL) {}
    virtual BOOL GetLockAD() { return FALSE; }
    virtual void SetLockADTex(BOOL) {}
    virtual BOOL GetLockADTex() { return FALSE; }
    // These defaults store nothing: after SetGlossiness(0.5f, t), the default GetGlossiness(t)
    // still answers 0.
    virtual void SetSelfIllum(float, TimeValue) {}
    virtual void SetSelfIllumClrOn(BOOL) {}
    virtual void SetSelfIllumClr(Color, TimeValue) {}
    virtual void SetAmbientClr(Color, TimeValue) {}
    virtual void SetDiffuseClr(Color, TimeValue) {}
    virtual void SetSpecularClr(Color, TimeValue) {}
    virtual void SetGlossiness(float, TimeValue) {}
    virtual void SetSpecularLevel(float, TimeValue) {}
    virtual void SetSoftenLevel(float, TimeValue) {}
    virtual BOOL IsSelfIllumClrOn(int, BOOL) { return FALSE; }
    virtual BOOL IsSelfIllumClrOn() { return FALSE; }
    // The number of arguments picks the overload in these pairs: GetAmbientClr(0) asks for time 0,
    // while GetAmbientClr(0, FALSE) calls the int and BOOL form. Overriding just one form in a
    // subclass hides the other there, so override both or add a using declaration.
    virtual Color GetAmbientClr(int, BOOL) { return Color(); }
    virtual Color GetAmbientClr(TimeValue) { return Color(); }
    virtual Color GetDiffuseClr(int, BOOL) { return Color(); }
    virtual Color GetDiffuseClr(TimeValue) { return Color(); }
    virtual Color GetSpecularClr(int, BOOL) { return Color(); }
    virtual Color GetSpecularClr(TimeValue) { return Color(); }
    virtual Color GetSelfIllumClr(int, BOOL) { return Color(); }
    virtual Color GetSelfIllumClr(TimeValue) { return Color(); }
    virtual float GetSelfIllum(int, BOOL) { return 0.0f; }
    virtual float GetSelfIllum(TimeValue) { return 0.0f; }
    virtual float GetGlossiness(int, BOOL) { return 0.0f; }
    virtual float GetGlossiness(TimeValue) { return 0.0f; }
    virtual float GetSpecularLevel(int, BOOL) { return 0.0f; }
    virtual float GetSpecularLevel(TimeValue) { return 0.0f; }
    virtual float GetSoftenLevel(int, BOOL) { return 0.0f; }
    virtual float GetSoftenLevel(TimeValue) { return 0.0f; }

    // Reshading runs the full lighting again through the virtual Illum, so a subclass's Illum is
    // used. A shader that keeps results from PreShade must override this too, or they go unused.
    void PostShade(ShadeContext& sc, IllumParams& ip) override { Illum(sc, ip); }
    // For IID_IReshading the pointer is to the IReshading base, which lies at a different address
    // from the BaseShader part. Cast the void* back to IReshading*, not to Shader*. The using
    // declaration keeps base overloads visible that this override would otherwise hide.
    void* GetInterface(ULONG id) override;
    using BaseShader::GetInterface;
};
