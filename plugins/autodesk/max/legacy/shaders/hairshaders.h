/*
 * Declares three hair shaders for the Standard material in a small hierarchy. The base class holds
 * what they share with the host: one parameter block, the rollout, the texture channel queries and
 * the closing part of the illumination. Each concrete shader supplies its channel table through
 * Channels and its block reading through Fetch. The cheap and translucent shaders add a middle
 * layer of cylinder colours, power and level, while the expensive one derives straight from the
 * base and keeps a set of scattering values. Getters without a time answer from cached members, so
 * the cache must be filled for the current time before they are used.
 */
#pragma once
// The hair shaders of the Standard material: a strand sample is a thin cylinder whose axis is the
// shade context's normal. Each caches its parameter block's values for the time of its last Update.

#include "platform/max/render/shader.h"
#include "plugins/autodesk/max/legacy/shaders/hairscattering.h"

class IParamBlock2;
class ParamBlockDesc2;

// Max scene files record a plug-in's class id and look the class up by it on load, so changing one
// of these leaves saved materials without their shader.
constexpr Class_ID KavrCheapClassId(0x0E3295A8, 0x5EE6B973);
constexpr Class_ID KavrTranslucentClassId(0x3B377BF4, 0x074F12F5);
constexpr Class_ID KavrExpensiveClassId(0x0F150B75, 0x3AFF8DBC);

// A shader's texture channels: names, internal names and types per channel, and the Standard
// material's 16 map ids to channel (-1 for none).
struct HairShaderChannels {
    // Length of the three per-channel tables. stdIdToChannel is not bounded by it: that table is
    // indexed by map id and has 16 entries whatever the channel count is.
    int count;
    // These four are plain pointers to tables the struct does not free, so the tables must outlive
    // every use of it.
    const int* nameIds;
    const int* internalNameIds;
    const int* types;
    const int* stdIdToChannel;
};

// Abstract base: Channels and Fetch are pure, so a new hair shader has to supply both, next to its
// own GetIllumParams and Illum. The constructor is protected and takes the class row, which ties
// each object to the entry of its concrete class.
class KavrHairShader : public Shader {
public:
    ~KavrHairShader() override;

    Class_ID ClassID() override;
    void GetClassName(MSTR& name, bool localized = true) const override;
    int NumSubs() override { return 1; }
    Animatable* SubAnim(int i) override;
    MSTR SubAnimName(int i, bool localized = true) override;
    int NumRefs() override { return 1; }
    RefTargetHandle GetReference(int i) override;
    void SetReference(int i, RefTargetHandle target) override;
    int NumParamBlocks() override { return 1; }
    IParamBlock2* GetParamBlock(int i) override;
    IParamBlock2* GetParamBlockByID(BlockID id) override;
    RefResult NotifyRefChanged(const Interval& changeInterval, RefTargetHandle target, PartID& part,
                               RefMessage message, bool propagate) override;
    IOResult Save(ISave* save) override;
    IOResult Load(ILoad* load) override;

    // MTLREQ_PHONG asks the renderer for interpolated normals. The light loops take the strand
    // tangent from the shade context's normal, so they depend on it.
    ULONG GetRequirements(int) override { return MTLREQ_PHONG; }
    ULONG SupportStdParams() override { return STD_EXTRA; }
    ShaderParamDlg* GetParamDlg(int) override { return paramDlg; }
    // Only stores the pointer: a dialog registered before is neither closed nor deleted here.
    void SetParamDlg(ShaderParamDlg* dialog, int) override { paramDlg = dialog; }
    // The shader's rollout (its class's), registered as paramDlg.
    ShaderParamDlg* CreateParamDialog(HWND oldPanel, HWND editorWindow, IMtlParams* imp, StdMat2* material, int rollupOpen,
                                      int index = 0) override;
    void Update(TimeValue t, Interval& valid) override;
    void CombineComponents(ShadeContext& sc, IllumParams& ip) override;

    // The count comes from the concrete shader's table, so the channel queries below and this
    // limit stay in step when a table grows.
    int nTexChannelsSupported() override { return Channels().count; }
    MSTR GetTexChannelName(int channel) override;
    MSTR GetTexChannelInternalName(int channel) override;
    long ChannelType(int channel) override;
    long StdIDToChannel(long stdId) override;

    // Both overloads answer a constant, so neither the arguments nor the block's specular power
    // has any effect on the glossiness the host reads.
    float GetGlossiness(int, BOOL) override { return 40.0f; }
    float GetGlossiness(TimeValue) override { return 40.0f; }

    IParamBlock2* pblock = nullptr;
    // NEVER contains no time, so a new shader counts as having nothing cached. Fetch narrows this
    // interval with each read, and it therefore has to be widened again before a refetch.
    Interval ivalid = NEVER;
    TimeValue curTime = 0;
    ShaderParamDlg* paramDlg = nullptr;

protected:
    explicit KavrHairShader(int classRow);
    virtual const HairShaderChannels& Channels() const = 0;
    // Reads the cached values at t from the block, each read narrowing ivalid.
    virtual void Fetch(TimeValue t) = 0;
    void MakeBlock();
    // Transparency, the host's reflection and the combination, after the light loop.
    void IllumTail(ShadeContext& sc, IllumParams& ip);

    int classRow_;
};

// The cheap and translucent shaders: a thin cylinder lit by diffuse, specular and ambient colours
// with a highlight of a power and a level.
class KavrCylinderShader : public KavrHairShader {
public:
    enum { Diffuse = 0, Specular = 1, Ambient = 2, SpecPower = 3 };

    void CopyStdParams(Shader* from) override;
    float EvalHiliteCurve(float x) override;

    void SetDiffuseClr(Color c, TimeValue t) override;
    void SetSpecularClr(Color c, TimeValue t) override;
    void SetAmbientClr(Color c, TimeValue t) override;
    void SetSpecularLevel(float v, TimeValue t) override;
    // Not an override: code that holds only a Shader pointer cannot reach the power this way.
    void SetSpecPower(float v, TimeValue t);
    float GetSpecPower() const { return specPower; }
    // The overloads with (int, BOOL) ignore their arguments and return the member as last cached;
    // the ones with a time are separate functions.
    Color GetDiffuseClr(int, BOOL) override { return diffuse; }
    Color GetDiffuseClr(TimeValue t) override;
    Color GetSpecularClr(int, BOOL) override { return specular; }
    Color GetSpecularClr(TimeValue t) override;
    Color GetAmbientClr(int, BOOL) override { return ambient; }
    Color GetAmbientClr(TimeValue t) override;
    float GetSpecularLevel(int, BOOL) override { return specLevel; }
    float GetSpecularLevel(TimeValue t) override;

    Color diffuse, specular, ambient;
    float specPower = 0.0f, specLevel = 0.0f;

protected:
    // The level has a different parameter id in each derived class, 4 in the cheap and 6 in the
    // translucent shader, so the shared code has to be told which one to use.
    KavrCylinderShader(int classRow, ParamID specLevelId) : KavrHairShader(classRow), specLevelId_(specLevelId) {}
    // The shared values from the block, colours and power clamped into [0, 1].
    void FetchCylinder(TimeValue t);
    // The shared defaults through the setters at time 0.
    void ResetCylinder();
    void CopyCylinderTo(KavrCylinderShader& clone) const;

private:
    ParamID specLevelId_;
};

class KavrCheap : public KavrCylinderShader {
public:
    // Parameter ids are not channel numbers. The level is parameter 4 here, yet the light loop
    // reads it from channel 5.
    enum { SpecLevel = 4 };
    KavrCheap();
    static ParamBlockDesc2& BlockDescription();

    void GetIllumParams(ShadeContext& sc, IllumParams& ip) override;
    void Illum(ShadeContext& sc, IllumParams& ip) override;
    void Reset() override;
    ReferenceTarget* Clone(RemapDir& remap) override;

protected:
    const HairShaderChannels& Channels() const override;
    // The cheap shader has no values beyond the shared cylinder ones, so the common read is all it
    // needs.
    void Fetch(TimeValue t) override { FetchCylinder(t); }
};

class KavrTranslucent : public KavrCylinderShader {
public:
    // As with the cheap shader, these ids lie one below the channels the light loop reads:
    // reflection 4 against channel 5, transmission 5 against 6, level 6 against 7.
    enum { Reflection = 4, Transmission = 5, SpecLevel = 6 };
    KavrTranslucent();
    static ParamBlockDesc2& BlockDescription();

    void GetIllumParams(ShadeContext& sc, IllumParams& ip) override;
    void Illum(ShadeContext& sc, IllumParams& ip) override;
    void Reset() override;
    ReferenceTarget* Clone(RemapDir& remap) override;

    void SetReflection(float v, TimeValue t);
    void SetTransmission(float v, TimeValue t);
    float GetReflection(TimeValue t);
    float GetTransmission(TimeValue t);

    // Cached weights for light from the eye's side of the strand and from the far side; the light
    // loop blends between the two.
    float reflection = 0.0f, transmission = 0.0f;

protected:
    const HairShaderChannels& Channels() const override;
    void Fetch(TimeValue t) override;
};

class KavrExpensive : public KavrHairShader {
public:
    // The four named parameters come first and the scattering values begin at id 4, so inserting a
    // colour before them would shift the whole run.
    enum { HairColor = 0, SecHigh = 1, Transmit = 2, Ambient = 3, FirstScattering = 4 };
    static constexpr int kScatteringCount = 12;
    KavrExpensive();
    static ParamBlockDesc2& BlockDescription();

    void GetIllumParams(ShadeContext& sc, IllumParams& ip) override;
    void Illum(ShadeContext& sc, IllumParams& ip) override;
    void Reset() override;
    void CopyStdParams(Shader* from) override;
    ReferenceTarget* Clone(RemapDir& remap) override;
    float EvalHiliteCurve(float x) override;

    // The hair colour plays the part of the diffuse colour, so a host that sets or reads diffuse
    // works on hairColor.
    void SetDiffuseClr(Color c, TimeValue t) override { SetHairColor(c, t); }
    void SetAmbientClr(Color c, TimeValue t) override;
    void SetHairColor(Color c, TimeValue t);
    void SetScatteringParam(int index, float value, TimeValue t);
    float GetScatteringParam(int index, TimeValue t);
    Color GetDiffuseClr(int, BOOL) override { return hairColor; }
    Color GetDiffuseClr(TimeValue) override { return hairColor; }
    Color GetAmbientClr(int, BOOL) override { return ambient; }
    Color GetAmbientClr(TimeValue t) override;
    // A fixed level of 1 under both overloads: this shader keeps no specular level member of its
    // own.
    float GetSpecularLevel(int, BOOL) override { return 1.0f; }
    float GetSpecularLevel(TimeValue) override { return 1.0f; }

    Color hairColor, ambient;
    ExpensiveHairValues values;

protected:
    const HairShaderChannels& Channels() const override;
    void Fetch(TimeValue t) override;
};
