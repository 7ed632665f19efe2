#include "plugins/autodesk/max/entry/classfactories.h"

#include "plugins/autodesk/max/kavrilon/private/bakedguidesobject.h"
#include "plugins/autodesk/max/kavrilon/private/guidesfrommeshmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/guidesfrommeshobject.h"
#include "plugins/autodesk/max/kavrilon/private/guidesobject.h"
#include "plugins/autodesk/max/kavrilon/private/hairobject.h"

namespace Tavrin::Plugins::Autodesk::Max {

namespace {

// The host keeps what Create answers as an Animatable; the cast goes through Object so the pointer
// is the object's, not one of its interface bases.
template <class T>
void* Make(BOOL)
{
    return static_cast<Object*>(new T());
}

// Objects told whether they are made to be loaded.
template <class T>
void* MakeLoadable(BOOL loading)
{
    return static_cast<Object*>(new T(loading == TRUE));
}

// Modifiers are told whether they are made to be loaded; the pointer is the modifier's own.
template <class T>
void* MakeModifier(BOOL loading)
{
    return static_cast<Modifier*>(new T(loading == TRUE));
}

}  // namespace

ClassFactory ClassFactoryOf(int index)
{
    switch (index) {
    case 0:
        return &MakeModifier<Kavrilon::GuidesFromMeshModifier>;
    case 38:
        return &MakeLoadable<Kavrilon::GuidesFromMeshObject>;
    case 32:
        return &Make<Kavrilon::BakedGuidesObject>;
    case 40:
        return &Make<Kavrilon::HairObject>;
    case 41:
        return &Make<Kavrilon::GuidesObject>;
    default:
        return nullptr;
    }
}

}  // namespace Tavrin::Plugins::Autodesk::Max
