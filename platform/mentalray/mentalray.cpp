#include "platform/mentalray/mentalray.h"

#include <algorithm>
#include <cctype>

#include "platform/max/classes/classdesc.h"
#include "platform/max/classes/dlldir.h"
#include "platform/max/refs/animatable.h"

namespace {

bool MrSameName(const std::string& a, const char* b)
{
    const size_t n = std::char_traits<char>::length(b);
    if (a.size() != n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Directory entries taken out, per directory; a class is its descriptor.
struct MrDeletedClass {
    const DllDir* dir;
    ClassDesc* desc;
};
std::vector<MrDeletedClass>& MrDeletedClasses()
{
    static std::vector<MrDeletedClass> deleted;
    return deleted;
}

std::vector<ClassDirectoryChange>& MrChanges()
{
    static std::vector<ClassDirectoryChange> changes;
    return changes;
}

std::unique_ptr<MentalRayPreferences>& MrInstalledPreferences()
{
    static std::unique_ptr<MentalRayPreferences> preferences;
    return preferences;
}

}  // namespace

int imrShaderParamBlock::FindParam(const MCHAR* name) const
{
    if (name == nullptr)
        return -1;
    for (size_t i = 0; i < params_.size(); ++i)
        if (MrSameName(params_[i].name, name))
            return static_cast<int>(i);
    return -1;
}

const imrShaderParam* imrShaderParamBlock::Find(const MCHAR* name) const
{
    const int index = FindParam(name);
    return index < 0 ? nullptr : &params_[static_cast<size_t>(index)];
}

imrShaderParam* imrShaderParamBlock::Settable(int index, imrParamType type)
{
    if (index < 0 || static_cast<size_t>(index) >= params_.size())
        return nullptr;
    imrShaderParam& param = params_[static_cast<size_t>(index)];
    return param.type == type ? &param : nullptr;
}

bool imrShaderParamBlock::SetValue(int index, int32_t value, TimeValue t)
{
    imrShaderParam* param = Settable(index, imrParamType::Integer);
    if (param == nullptr)
        return false;
    param->intValue = value;
    ++param->setCount;
    param->setTime = t;
    return true;
}

bool imrShaderParamBlock::SetValue(int index, float value, TimeValue t)
{
    imrShaderParam* param = Settable(index, imrParamType::Float);
    if (param == nullptr)
        return false;
    param->floatValue = value;
    ++param->setCount;
    param->setTime = t;
    return true;
}

bool imrShaderParamBlock::SetValue(int index, Mtl* value, TimeValue t)
{
    imrShaderParam* param = Settable(index, imrParamType::Material);
    if (param == nullptr)
        return false;
    param->mtlValue = value;
    ++param->setCount;
    param->setTime = t;
    return true;
}

imrShader::imrShader(std::string declaration, std::string name, std::unique_ptr<imrShaderParamBlock> block)
    : declaration_(std::move(declaration)), name_(std::move(name)), block_(std::move(block))
{
}

void MentalRayShaderCreation::Declare(const std::string& declarationName, std::vector<imrShaderParam> params)
{
    declarations_.emplace_back(declarationName, std::move(params));
}

imrShader* MentalRayShaderCreation::CreateShader(const MCHAR* declarationName, const MCHAR* shaderName)
{
    const std::string declaration = declarationName ? declarationName : "";
    std::unique_ptr<imrShaderParamBlock> block;
    for (const auto& [name, params] : declarations_)
        if (name == declaration)
            block = std::make_unique<imrShaderParamBlock>(params);
    created_.push_back(std::make_unique<imrShader>(declaration, shaderName ? shaderName : "", std::move(block)));
    return created_.back().get();
}

imrShaderTranslation* GetShaderTranslation(Animatable* anim)
{
    return anim ? reinterpret_cast<imrShaderTranslation*>(anim->GetInterface(IMRSHADERTRANSLATION_INTERFACE_ID)) : nullptr;
}

imrGeomShaderTranslation* GetGeomShaderTranslation(Animatable* anim)
{
    return anim ? reinterpret_cast<imrGeomShaderTranslation*>(anim->GetInterface(IMRGEOMSHADERTRANSLATION_INTERFACE_ID))
                : nullptr;
}

imrShaderTranslation_ClassInfo::imrShaderTranslation_ClassInfo(ClassDesc& classDesc, unsigned int applyTypes)
    : FPStaticInterface(IMRSHADERCLASSINFO_INTERFACE_ID, L"imrShaderTranslation_ClassInfo", 0, &classDesc, 0, {}),
      applyTypes_(applyTypes)
{
    classDesc.AddInterface(this);
}

imrShaderTranslation_ClassInfo::~imrShaderTranslation_ClassInfo() = default;

IMtlRender_Compatibility_MtlBase::IMtlRender_Compatibility_MtlBase(ClassDesc& classDesc)
    : FPStaticInterface(IMTLRENDER_COMPATIBILITY_MTLBASE_INTERFACEID, L"IMtlRender_Compability_MtlBase", 0, &classDesc, 0, {})
{
    classDesc.AddInterface(this);
}

IMtlRender_Compatibility_MtlBase::~IMtlRender_Compatibility_MtlBase() = default;

namespace {

FPInterface* MrDescriptorInterface(ClassDesc* classDesc, Interface_ID id)
{
    for (int i = 0; classDesc != nullptr && i < classDesc->NumInterfaces(); ++i)
        if (FPInterface* fpi = classDesc->GetInterfaceAt(i); fpi != nullptr && fpi->GetID() == id)
            return fpi;
    return nullptr;
}

class MrRendererDesc final : public ClassDesc {
public:
    int IsPublic() override { return 1; }
    void* Create(BOOL) override { return nullptr; }
    const MCHAR* ClassName() override { return "mental ray Renderer"; }
    SClass_ID SuperClassID() override { return RENDERER_CLASS_ID; }
    Class_ID ClassID() override { return MentalRayRendererClassId; }
    const MCHAR* Category() override { return ""; }
};

}  // namespace

imrShaderTranslation_ClassInfo* GetShaderClassInfo(ClassDesc* classDesc)
{
    return dynamic_cast<imrShaderTranslation_ClassInfo*>(MrDescriptorInterface(classDesc, IMRSHADERCLASSINFO_INTERFACE_ID));
}

IMtlRender_Compatibility_MtlBase* GetRendererCompatibility(ClassDesc* classDesc)
{
    return dynamic_cast<IMtlRender_Compatibility_MtlBase*>(
        MrDescriptorInterface(classDesc, IMTLRENDER_COMPATIBILITY_MTLBASE_INTERFACEID));
}

ClassDesc& MentalRayRendererClassDesc()
{
    static MrRendererDesc desc;
    return desc;
}

MentalRayPreferences::MentalRayPreferences()
    : FPStaticInterface(MentalRayPreferencesInterfaceId, L"mrPreferences", 0, nullptr, FP_CORE, {})
{
}

void MentalRayPreferences::SetMRExtensionsActive(bool active)
{
    if (active == extensionsActive_)
        return;
    extensionsActive_ = active;
    // A callback may register or unregister others: call a copy.
    const auto callbacks = callbacks_;
    for (const auto& [callback, param] : callbacks)
        callback(param);
}

void MentalRayPreferences::RegisterMRExtensionsActiveChangeCallback(MentalRayPreferencesCallback callback, void* param)
{
    if (callback != nullptr)
        callbacks_.emplace_back(callback, param);
}

void MentalRayPreferences::UnregisterMRExtensionsActiveChangeCallback(MentalRayPreferencesCallback callback, void* param)
{
    callbacks_.erase(std::remove(callbacks_.begin(), callbacks_.end(), std::make_pair(callback, param)), callbacks_.end());
}

bool MentalRayPreferences::IsRegistered(MentalRayPreferencesCallback callback, void* param) const
{
    return std::find(callbacks_.begin(), callbacks_.end(), std::make_pair(callback, param)) != callbacks_.end();
}

MentalRayPreferences& InstallMentalRayPreferences()
{
    auto& installed = MrInstalledPreferences();
    if (!installed) {
        installed = std::make_unique<MentalRayPreferences>();
        MaxScript::RegisterCoreInterface(installed.get());
    }
    return *installed;
}

void UninstallMentalRayPreferences()
{
    auto& installed = MrInstalledPreferences();
    if (installed) {
        MaxScript::UnregisterCoreInterface(installed.get());
        installed.reset();
    }
}

MentalRayPreferences* AsMentalRayPreferences(BaseInterface* core)
{
    // Core interfaces are handed out as the function-published interfaces they are.
    return core ? dynamic_cast<MentalRayPreferences*>(reinterpret_cast<FPInterface*>(core)) : nullptr;
}

ClassDesc* FindClassEntry(DllDir& dir, SClass_ID superClass, const Class_ID& classId)
{
    ClassDesc* desc = dir.FindClass(superClass, classId);
    for (const MrDeletedClass& d : MrDeletedClasses())
        if (d.dir == &dir && d.desc == desc)
            return nullptr;
    return desc;
}

void DeleteClass(DllDir& dir, ClassDesc* desc)
{
    if (desc == nullptr)
        return;
    MrChanges().push_back({false, desc->SuperClassID(), desc->ClassID()});
    auto& deleted = MrDeletedClasses();
    for (const MrDeletedClass& d : deleted)
        if (d.dir == &dir && d.desc == desc)
            return;
    deleted.push_back({&dir, desc});
}

void AddClass(DllDir& dir, ClassDesc* desc)
{
    if (desc == nullptr)
        return;
    MrChanges().push_back({true, desc->SuperClassID(), desc->ClassID()});
    auto& deleted = MrDeletedClasses();
    deleted.erase(std::remove_if(deleted.begin(), deleted.end(),
                                 [&](const MrDeletedClass& d) { return d.dir == &dir && d.desc == desc; }),
                  deleted.end());
}

const std::vector<ClassDirectoryChange>& ClassDirectoryChanges() { return MrChanges(); }

void ClearClassDirectoryChanges()
{
    MrChanges().clear();
    MrDeletedClasses().clear();
}
