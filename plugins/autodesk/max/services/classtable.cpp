#include "plugins/autodesk/max/services/classtable.h"

#include <memory>

#include "nativetools/log.h"
#include "platform/max/core/interface.h"
#include "plugins/autodesk/max/services/physicsstrings.h"
#include "plugins/autodesk/max/services/publishedinterfaces.h"
#include "plugins/autodesk/max/services/pluginmodule.h"
#include "plugins/autodesk/max/services/strings.h"

namespace Tavrin::Plugins::Autodesk::Max {

namespace {

constexpr ClassRow kRows[kClassCount] = {
#include "plugins/autodesk/max/services/classrows.inc"
};

// The physics modifier's row: its descriptor asks the modifier's own string table first.
constexpr int kPhysicsModifierRow = 64;

ClassFactory (*classFactories)(int index) = nullptr;
PublicQuery mentalRayPublic = nullptr;
DescriptorInterfaces descriptorInterfaces = nullptr;

}  // namespace

const ClassRow& ClassTableRow(int index) { return kRows[index]; }

void SetClassFactories(ClassFactory (*factoryOf)(int index)) { classFactories = factoryOf; }

void SetMentalRayPublicQuery(PublicQuery query) { mentalRayPublic = query; }

void SetDescriptorInterfaces(DescriptorInterfaces add) { descriptorInterfaces = add; }

int ClassDescriptor::IsPublic()
{
    switch (row_.isPublic) {
    case Public::Yes:
        return 1;
    case Public::No:
        return 0;
    case Public::MentalRay:
        return mentalRayPublic ? mentalRayPublic(this) : 0;
    }
    return 0;
}

void* ClassDescriptor::Create(BOOL loading)
{
    const ClassFactory factory = classFactories ? classFactories(row_.index) : nullptr;
    if (!factory) {
        TAVRIN_LOG(Log::Warning, "{} cannot be created: its class is not part of this build", row_.internalName);
        return nullptr;
    }
    return factory(loading == 1 ? TRUE : FALSE);
}

const MCHAR* ClassDescriptor::ClassName() { return row_.displayText ? row_.displayText : GetString(row_.displayStringId); }

const MCHAR* ClassDescriptor::Category() { return row_.categoryText ? row_.categoryText : GetString(2); }

HINSTANCE ClassDescriptor::HInstance()
{
    return row_.kind == Descriptor::Legacy ? Kavrilon::ModuleHandle() : Kavrilon::ResourceModuleHandle();
}

const MCHAR* ClassDescriptor::GetRsrcString(INT_PTR id)
{
    if (row_.kind == Descriptor::Legacy)
        return ClassDesc2::GetRsrcString(id);
    if (hook_)
        if (const MCHAR* text = hook_(static_cast<int>(id)))
            return text;
    return GetString(static_cast<int32_t>(id));
}

ClassDescriptor* TableDescriptor(int index)
{
    if (index < 0 || index >= kClassCount)
        return nullptr;
    static std::unique_ptr<ClassDescriptor> descriptors[kClassCount];
    static const bool built = [] {
        for (int i = 0; i < kClassCount; ++i) {
            descriptors[i] = std::make_unique<ClassDescriptor>(
                kRows[i], i == kPhysicsModifierRow ? Kavrilon::GetPhysicsModifierString : nullptr);
            if (FPInterface* published = PublishedInterfaceOf(i, descriptors[i].get()))
                descriptors[i]->AddInterface(published);
            if (descriptorInterfaces)
                descriptorInterfaces(i, descriptors[i].get());
        }
        return true;
    }();
    (void)built;
    return descriptors[index].get();
}

ClassDesc* GetClassDescriptor(int index)
{
    ClassDescriptor* descriptor = TableDescriptor(index);
    if (!descriptor)
        return nullptr;
    switch (descriptor->Row().gate) {
    case Gate::None:
        return descriptor;
    case Gate::Weaver:
        return Kavrilon::IsFeatureEnabled("WeaverObject") ? descriptor : nullptr;
    case Gate::WeavePattern:
        return Kavrilon::IsFeatureEnabled("WeavePatternObject") ? descriptor : nullptr;
    case Gate::TestMode:
        return Kavrilon::TestMode() ? descriptor : nullptr;
    }
    return nullptr;
}

}  // namespace Tavrin::Plugins::Autodesk::Max
