#pragma once
// The host's mental ray interfaces as plug-ins reach them. The renderer itself is not part of this
// host: the pieces here are inert recorders, so that what a plug-in hands to mental ray (shader
// instances and their parameters, the class directory changes the preferences trigger) can be read
// back and checked. Nothing here renders.
//
// The preferences interface is found as a core interface only while it is installed
// (InstallMentalRayPreferences); without it the host answers no mental ray, as a host without the
// renderer would.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/max/classes/classid.h"
#include "platform/max/fp/interface.h"
#include "platform/max/values/interval.h"
#include "platform/max/values/point3.h"
#include "platform/max/values/strings.h"

class BaseInterface;
class ClassDesc;
class DllDir;
class Mtl;

constexpr Interface_ID MentalRayPreferencesInterfaceId(0x594511CC, 0x15505BAC);
constexpr Interface_ID IMRSHADERTRANSLATION_INTERFACE_ID(0x1C396ABD, 0x5F964E0C);
constexpr Interface_ID IMRGEOMSHADERTRANSLATION_INTERFACE_ID(0x31882A12, 0x02102A73);
constexpr Interface_ID IMRSHADERCLASSINFO_INTERFACE_ID(0x17A76FD6, 0x5AB32BCD);
constexpr Interface_ID IMTLRENDER_COMPATIBILITY_MTLBASE_INTERFACEID(0x5537445B, 0x70A97E02);
// The mental ray renderer's class.
constexpr Class_ID MentalRayRendererClassId(0x58F67D6C, 0x4FCF3BC3);

// ---- shader instances ----

enum class imrParamType { Integer, Float, Material };

struct imrShaderParam {
    std::string name;
    imrParamType type = imrParamType::Integer;
    int32_t intValue = 0;
    float floatValue = 0.0f;
    Mtl* mtlValue = nullptr;
    // How often a value was set, and the time of the last set.
    int setCount = 0;
    TimeValue setTime = 0;
};

// The parameters of one shader instance, as its declaration lists them.
class imrShaderParamBlock {
public:
    explicit imrShaderParamBlock(std::vector<imrShaderParam> params) : params_(std::move(params)) {}

    int NumParams() const { return static_cast<int>(params_.size()); }
    // The index of the parameter named name, compared without regard to case; -1 when there is none.
    int FindParam(const MCHAR* name) const;
    // False (nothing set) for an index outside the block or a parameter of another type.
    bool SetValue(int index, int32_t value, TimeValue t);
    bool SetValue(int index, float value, TimeValue t);
    bool SetValue(int index, Mtl* value, TimeValue t);
    // The parameter named name (without regard to case), or null.
    const imrShaderParam* Find(const MCHAR* name) const;
    const imrShaderParam& operator[](int index) const { return params_.at(static_cast<size_t>(index)); }

private:
    imrShaderParam* Settable(int index, imrParamType type);
    std::vector<imrShaderParam> params_;
};

// One instance of a shader declaration.
class imrShader {
public:
    imrShader(std::string declaration, std::string name, std::unique_ptr<imrShaderParamBlock> block);
    const std::string& GetDeclarationName() const { return declaration_; }
    const std::string& GetName() const { return name_; }
    // Null for a declaration whose parameters are unknown.
    imrShaderParamBlock* GetParametersParamBlock() { return block_.get(); }

private:
    std::string declaration_;
    std::string name_;
    std::unique_ptr<imrShaderParamBlock> block_;
};

// What a translation is handed to make shader instances.
class imrShaderCreation {
public:
    virtual imrShader* CreateShader(const MCHAR* declarationName, const MCHAR* shaderName) = 0;

protected:
    ~imrShaderCreation() = default;
};

// The recording creator: declarations are registered with their parameters; a shader of an unknown
// declaration has no parameter block. It owns the shaders it made.
class MentalRayShaderCreation : public imrShaderCreation {
public:
    void Declare(const std::string& declarationName, std::vector<imrShaderParam> params);
    imrShader* CreateShader(const MCHAR* declarationName, const MCHAR* shaderName) override;
    const std::vector<std::unique_ptr<imrShader>>& Created() const { return created_; }

private:
    std::vector<std::pair<std::string, std::vector<imrShaderParam>>> declarations_;
    std::vector<std::unique_ptr<imrShader>> created_;
};

// The translation context handed to TranslateParameters; the recorder carries nothing.
class imrTranslation {
public:
    virtual ~imrTranslation() = default;
};

// ---- what translatable plug-in classes implement ----

class imrShaderTranslation {
public:
    virtual ~imrShaderTranslation() = default;
    virtual imrShader* GetMRShader(imrShaderCreation& shaderCreation) = 0;
    virtual void ReleaseMRShader() = 0;
    virtual bool NeedsAutomaticParamBlock2Translation() = 0;
    virtual void TranslateParameters(imrTranslation& translation, imrShader* shader, TimeValue t, Interval& valid) = 0;
    virtual void GetAdditionalReferenceDependencies(std::vector<class ReferenceTarget*>& table) = 0;
};

class imrGeomShaderTranslation {
public:
    virtual ~imrGeomShaderTranslation() = default;
    virtual Interface_ID GetID() { return IMRGEOMSHADERTRANSLATION_INTERFACE_ID; }
    virtual class Texmap* GetGeomShader() = 0;
    virtual Point3 GetScale() = 0;
};

// The interfaces as GetInterface(Interface_ID) hands them out, and back.
inline BaseInterface* AsBaseInterface(imrShaderTranslation* i) { return reinterpret_cast<BaseInterface*>(i); }
inline BaseInterface* AsBaseInterface(imrGeomShaderTranslation* i) { return reinterpret_cast<BaseInterface*>(i); }
imrShaderTranslation* GetShaderTranslation(class Animatable* anim);
imrGeomShaderTranslation* GetGeomShaderTranslation(class Animatable* anim);

// ---- what the descriptor of a translatable class carries ----

// The class's mental ray apply types; made bound to its class descriptor (it adds itself there).
constexpr unsigned int imrShaderClassDesc_GeometryShader = 0x100;
class imrShaderTranslation_ClassInfo : public FPStaticInterface {
public:
    imrShaderTranslation_ClassInfo(ClassDesc& classDesc, unsigned int applyTypes);
    ~imrShaderTranslation_ClassInfo() override;
    unsigned int GetApplyTypes() const { return applyTypes_; }

protected:
    FPStatus _dispatch_fn(FunctionID, TimeValue, FPValue&, FPParams*) override { return FPS_NO_SUCH_FUNCTION; }

private:
    unsigned int applyTypes_;
};

// Which renderers a material or map class works with; bound to its class descriptor as above.
class IMtlRender_Compatibility_MtlBase : public FPStaticInterface {
public:
    explicit IMtlRender_Compatibility_MtlBase(ClassDesc& classDesc);
    ~IMtlRender_Compatibility_MtlBase() override;
    virtual bool IsCompatibleWithRenderer(ClassDesc& rendererClassDesc) = 0;
    // True when the class draws its own icon in the material browser.
    virtual bool GetCustomMtlBrowserIcon() = 0;

protected:
    FPStatus _dispatch_fn(FunctionID, TimeValue, FPValue&, FPParams*) override { return FPS_NO_SUCH_FUNCTION; }
};

// The interfaces of that kind a class descriptor carries; null without one.
imrShaderTranslation_ClassInfo* GetShaderClassInfo(ClassDesc* classDesc);
IMtlRender_Compatibility_MtlBase* GetRendererCompatibility(ClassDesc* classDesc);
// The mental ray renderer's class descriptor (it makes no renderer: nothing here renders).
ClassDesc& MentalRayRendererClassDesc();

// ---- preferences ----

using MentalRayPreferencesCallback = void (*)(void* param);

class MentalRayPreferences : public FPStaticInterface {
public:
    MentalRayPreferences();
    bool GetMRExtensionsActive() const { return extensionsActive_; }
    // Tells every registered callback when the setting changes.
    void SetMRExtensionsActive(bool active);
    void RegisterMRExtensionsActiveChangeCallback(MentalRayPreferencesCallback callback, void* param);
    void UnregisterMRExtensionsActiveChangeCallback(MentalRayPreferencesCallback callback, void* param);
    int NumCallbacks() const { return static_cast<int>(callbacks_.size()); }
    bool IsRegistered(MentalRayPreferencesCallback callback, void* param) const;

protected:
    FPStatus _dispatch_fn(FunctionID, TimeValue, FPValue&, FPParams*) override { return FPS_NO_SUCH_FUNCTION; }

private:
    bool extensionsActive_ = true;
    std::vector<std::pair<MentalRayPreferencesCallback, void*>> callbacks_;
};

// Makes the host answer the preferences interface (one process-wide instance, extensions on, no
// callbacks); uninstalling forgets it and its callbacks again.
MentalRayPreferences& InstallMentalRayPreferences();
void UninstallMentalRayPreferences();
// What GetCOREInterface(MentalRayPreferencesInterfaceId) answered, as the preferences; null otherwise.
MentalRayPreferences* AsMentalRayPreferences(BaseInterface* core);

// ---- the class directory as the preferences' callbacks change it ----

// Classes of the directory taken out by DeleteClass are not found until AddClass brings them back;
// every change is recorded.
struct ClassDirectoryChange {
    bool added = false;
    SClass_ID superClass = 0;
    Class_ID classId;
};
ClassDesc* FindClassEntry(DllDir& dir, SClass_ID superClass, const Class_ID& classId);
void DeleteClass(DllDir& dir, ClassDesc* desc);
void AddClass(DllDir& dir, ClassDesc* desc);
const std::vector<ClassDirectoryChange>& ClassDirectoryChanges();
void ClearClassDirectoryChanges();
