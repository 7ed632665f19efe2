#include "plugins/autodesk/max/legacy/sharedhairmaterial.h"

#include <array>

#include "nativetools/assert.h"
#include "platform/max/core/interface.h"
#include "platform/max/render/shader.h"
#include "platform/max/render/stdmat.h"
#include "plugins/autodesk/max/legacy/shaders/hairshaders.h"

namespace {

std::array<StdMat2*, 2>& SharedMaterials()
{
    static std::array<StdMat2*, 2> materials{nullptr, nullptr};
    return materials;
}

// Counts as a hair shader by its id alone; no class of this system has it.
constexpr Class_ID kForeignHairShaderId(0x4EAC6307, 0x1BA16FC3);

}  // namespace

StdMat2* SharedHairMaterial(SharedHairMaterialUser user)
{
    StdMat2*& material = SharedMaterials()[static_cast<size_t>(user)];
    if (material == nullptr) {
        auto* made = static_cast<ReferenceTarget*>(GetCOREInterface()->CreateInstance(MATERIAL_CLASS_ID, StandardMaterialClassId));
        auto* standard = dynamic_cast<StdMat2*>(made);
        TAVRIN_CHECK_LOGIC(standard != nullptr, "Assert failed");
        standard->SwitchShader(KavrCheapClassId);
        standard->SetShininess(0.5f, 0);
        standard->SetShinStr(0.3f, 0);
        material = standard;
    }
    return material;
}

void ReleaseSharedHairMaterials()
{
    for (StdMat2*& material : SharedMaterials()) {
        if (material != nullptr)
            material->DeleteThis();
        material = nullptr;
    }
}

bool IsHairShaderMaterial(Mtl* material)
{
    if (material != nullptr && material->ClassID() == MultiMaterialClassId)
        material = material->NumSubMtls() > 0 ? material->GetSubMtl(0) : nullptr;
    if (material == nullptr || material->ClassID() != StandardMaterialClassId)
        return false;
    Shader* shader = static_cast<StdMat2*>(material)->GetShader();
    if (shader == nullptr)
        return false;
    const Class_ID id = shader->ClassID();
    return id == KavrCheapClassId || id == KavrExpensiveClassId || id == KavrTranslucentClassId || id == kForeignHairShaderId;
}
