#include "plugins/autodesk/max/entry/classfactories.h"

#include <type_traits>

#include "plugins/autodesk/max/editguidesmodifier/editguidesmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/arnoldkavrilonmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/bakedguidesobject.h"
#include "plugins/autodesk/max/kavrilon/private/bakedhairobject.h"
#include "plugins/autodesk/max/kavrilon/private/changewidthmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/curlingmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/braidguidesobject.h"
#include "plugins/autodesk/max/kavrilon/private/groundstrandsmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/forcerendermodifier.h"
#include "plugins/autodesk/max/kavrilon/private/frizzmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/guideclusteringmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/clumpmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/gravitymodifier.h"
#include "plugins/autodesk/max/kavrilon/private/symmetrymodifier.h"
#include "plugins/autodesk/max/kavrilon/private/surfacecombmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/guidesfromparticlesmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/guidesfromguidemeshmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/guidesfromhairmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/guidesfrommeshmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/guidesfrommeshobject.h"
#include "plugins/autodesk/max/kavrilon/private/guidesfromshapemodifier.h"
#include "plugins/autodesk/max/kavrilon/private/guidesfromshapeobject.h"
#include "plugins/autodesk/max/kavrilon/private/guidesobject.h"
#include "plugins/autodesk/max/kavrilon/private/guidesonsplinemodifier.h"
#include "plugins/autodesk/max/kavrilon/private/hairfromguidesmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/hairfromparticlesobject.h"
#include "plugins/autodesk/max/kavrilon/private/hairfrommeshstripsobject.h"
#include "plugins/autodesk/max/kavrilon/private/hairobject.h"
#include "plugins/autodesk/max/kavrilon/private/hairshellsmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/lengthmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/propagationmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/meshfromstrandsmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/normalizestrandsmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/pushawayfromsurfacemodifier.h"
#include "plugins/autodesk/max/kavrilon/private/rendersettingsmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/resolvecollisionsmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/adoptexternalguidesmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/hairclusteringmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/strandanimationmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/weavepatternobject.h"
#include "plugins/autodesk/max/kavrilon/private/weaverobject.h"
#include "plugins/autodesk/max/kavrilon/private/detailmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/multipliermodifier.h"
#include "plugins/autodesk/max/kavrilon/private/scattermodifier.h"
#include "plugins/autodesk/max/kavrilon/private/rotatemodifier.h"
#include "plugins/autodesk/max/kavrilon/private/cachemodifier.h"
#include "plugins/autodesk/max/kavrilon/private/generateguidedatamodifier.h"
#include "plugins/autodesk/max/dynamics/dynamicsmodifier.h"
#include "plugins/autodesk/max/dynamics/oscillator/oscillatormodifier.h"
#include "plugins/autodesk/max/legacy/quickhair.h"
#include "plugins/autodesk/max/dynamics/physics/zelkphysicsmodifier.h"
#include "plugins/autodesk/max/legacy/alembicplugins.h"
#include "plugins/autodesk/max/legacy/hairfileplugins.h"
#include "plugins/autodesk/max/legacy/guidechannelmap.h"
#include "plugins/autodesk/max/legacy/drawhaireffect.h"
#include "plugins/autodesk/max/legacy/kavrraytrace.h"
#include "plugins/autodesk/max/legacy/deepshadow.h"
#include "plugins/autodesk/max/legacy/kavrraytraceex.h"
#include "plugins/autodesk/max/legacy/kavrshadow.h"
#include "plugins/autodesk/max/legacy/shaders/hairshaders.h"
#include "plugins/autodesk/max/legacy/mentalrayhair.h"
#include "plugins/autodesk/max/legacy/hairpreset.h"

namespace Tavrin::Plugins::Autodesk::Max {

namespace {

// The host keeps what Create answers as an Animatable; the cast goes through Object so the pointer
// is the object's, not one of its interface bases.
template <class T>
void* Make(BOOL)
{
    return static_cast<Object*>(new T());
}

template <class T>
void* MakeTarget(BOOL)
{
    return static_cast<ReferenceTarget*>(new T());
}

template <class T>
void* MakeModifier(BOOL)
{
    return static_cast<Modifier*>(new T());
}

// Scene exporters and importers are no animatables: the host keeps what Create answers as the
// plug-in kind itself.
template <class T>
void* MakeSceneExport(BOOL)
{
    return static_cast<SceneExport*>(new T());
}

template <class T>
void* MakeSceneImport(BOOL)
{
    return static_cast<SceneImport*>(new T());
}

// Classes that read their remembered state differently when made for loading; the pointer is the one
// the host expects of the class's kind.
template <class T>
void* MakeForLoading(BOOL loading)
{
    if constexpr (std::is_base_of_v<Object, T>)
        return static_cast<Object*>(new T(loading != FALSE));
    else if constexpr (std::is_base_of_v<Modifier, T>)
        return static_cast<Modifier*>(new T(loading != FALSE));
    else
        return static_cast<ReferenceTarget*>(new T(loading != FALSE));
}

}  // namespace

ClassFactory ClassFactoryOf(int index)
{
    switch (index) {
    case 4:
        return &MakeForLoading<Kavrilon::GuidesFromParticlesModifier>;
    case 16:
        return &MakeForLoading<Kavrilon::GroundStrandsModifier>;
    case 0:
        return &MakeForLoading<Kavrilon::GuidesFromMeshModifier>;
    case 1:
        return &MakeForLoading<Kavrilon::GuidesFromGuideMeshModifier>;
    case 3:
        return &MakeForLoading<Kavrilon::GuidesFromHairModifier>;
    case 17:
        return &MakeForLoading<Kavrilon::PropagationModifier>;
    case 45:
        return &MakeForLoading<Kavrilon::HairShellsModifier>;
    case 7:
        return &MakeForLoading<Kavrilon::MeshFromStrandsModifier>;
    case 38:
        return &MakeForLoading<Kavrilon::GuidesFromMeshObject>;
    case 2:
        return &MakeModifier<Kavrilon::GuidesFromShapeModifier>;
    case 5:
        return &MakeForLoading<Kavrilon::GuidesOnSplineModifier>;
    case 52:
        return &Make<Kavrilon::GuidesFromShapeObject>;
    case 6:
        return &MakeForLoading<Kavrilon::HairFromGuidesModifier>;
    case 8:
        return &MakeForLoading<Kavrilon::EditGuidesModifier>;
    case 32:
        return &Make<Kavrilon::BakedGuidesObject>;
    case 33:
        return &MakeForLoading<Kavrilon::BakedHairObject>;
    case 48:
        return &MakeForLoading<Kavrilon::HairFromParticlesObject>;
    case 63:
        return &MakeForLoading<Kavrilon::BraidGuidesObject>;
    case 40:
        return &Make<Kavrilon::HairObject>;
    case 47:
        return &MakeForLoading<Kavrilon::HairFromMeshStripsObject>;
    case 41:
        return &Make<Kavrilon::GuidesObject>;
    case 55:
        return &Make<Kavrilon::WeaverObject>;
    case 18:
        return &MakeModifier<Kavrilon::LengthModifier>;
    case 46:
        return &MakeForLoading<Kavrilon::FrizzModifier>;
    case 57:
        return &MakeForLoading<Kavrilon::ChangeWidthModifier>;
    case 21:
        return &MakeForLoading<Kavrilon::CurlingModifier>;
    case 60:
        return &MakeForLoading<Kavrilon::NormalizeStrandsModifier>;
    case 15:
        return &MakeForLoading<Kavrilon::RenderSettingsModifier>;
    case 20:
        return &MakeForLoading<Kavrilon::GuideClusteringModifier>;
    case 51:
        return &MakeForLoading<Kavrilon::PushAwayFromSurfaceModifier>;
    // The gizmo and comb modifiers.
    case 13:
        return &MakeForLoading<Kavrilon::GravityModifier>;
    case 14:
        return &MakeForLoading<Kavrilon::SymmetryModifier>;
    case 62:
        return &MakeForLoading<Kavrilon::ClumpModifier>;
    case 9:
        return &MakeForLoading<Kavrilon::SurfaceCombModifier>;
    // The object-replacing and scene-reading modifiers.
    case 12:
        return &MakeForLoading<Kavrilon::DetailModifier>;
    case 50:
        return &MakeForLoading<Kavrilon::MultiplierModifier>;
    case 68:
        return &MakeForLoading<Kavrilon::ScatterModifier>;
    case 49:
        return &MakeForLoading<Kavrilon::RotateModifier>;
    case 53:
        return &MakeForLoading<Kavrilon::CacheModifier>;
    case 54:
        return &MakeForLoading<Kavrilon::GenerateGuideDataModifier>;
    case 59:
        return &MakeForLoading<Kavrilon::ResolveCollisionsModifier>;
    case 61:
        return &MakeForLoading<Kavrilon::AdoptExternalGuidesModifier>;
    case 19:
        return &MakeForLoading<Kavrilon::HairClusteringModifier>;
    case 11:
        return &MakeForLoading<Kavrilon::StrandAnimationModifier>;
    case 66:
        return &MakeModifier<ForceRenderModifier>;
    case 67:
        return &MakeModifier<Kavrilon::ArnoldKavrilonModifier>;
    case 56:
        return &Make<Kavrilon::WeavePatternObject>;
    case 58:
        return &MakeForLoading<Kavrilon::OscillatorModifier>;
    case 64:
        return &MakeForLoading<Kavrilon::ZelkPhysicsModifier>;
    case 22:
        return &Make<Kavrilon::KavrObj>;
    case 34:
        return &MakeSceneImport<Kavrilon::KavrHairImport>;
    case 35:
        return &MakeSceneExport<Kavrilon::HairExporter>;
    case 44:
        return &MakeSceneExport<Kavrilon::AlembicExporter>;
    case 65:
        return &MakeSceneImport<Kavrilon::AlembicImporter>;
    case 10:
        return &MakeForLoading<Kavrilon::DynamicsModifier>;
    case 23:
        return &MakeTarget<KavrCheap>;
    case 24:
        return &MakeTarget<KavrTranslucent>;
    case 25:
        return &MakeTarget<KavrExpensive>;
    case 39:
        return &MakeTarget<GuideChannelTexmap>;
    case 26:
        return &MakeTarget<DrawHairEffect>;
    case 27:
        return &MakeTarget<KavrRayTrace>;
    // The accurate ray-trace effect and the hair shadow types.
    case 28:
        return &MakeTarget<KavrRayTraceEx>;
    case 29:
        return &MakeTarget<KavrShadow>;
    case 30:
        return &MakeTarget<DeepShadow>;
    case 31:
        return &MakeTarget<KavrRTShadow>;
    // mental ray hair: the stand-in object and its geometry shader map.
    case 42:
        return &MakeForLoading<MentalRay::MentalRayObject>;
    case 43:
        return &MakeForLoading<MentalRay::MentalRayShader>;
    // The preset library's object and maker.
    case 36:
        return &MakeForLoading<Kavrilon::KavrHairPreset>;
    case 37:
        return &MakeForLoading<Kavrilon::KavrPresetMaker>;
    default:
        return nullptr;
    }
}

namespace {

// Static initialization hands the factories over before any code of the plug-in makes a class.
[[maybe_unused]] const bool factoriesHandedOver = (SetClassFactories(&ClassFactoryOf), true);
[[maybe_unused]] const bool mentalRayPublicHandedOver = (SetMentalRayPublicQuery(&MentalRay::MentalRayObjectIsPublic), true);

void AddDescriptorInterfaces(int index, ClassDesc* descriptor)
{
    if (index == 43)
        MentalRay::AddShaderDescriptorInterfaces(*descriptor);
}
[[maybe_unused]] const bool descriptorInterfacesHandedOver = (SetDescriptorInterfaces(&AddDescriptorInterfaces), true);

}  // namespace

}  // namespace Tavrin::Plugins::Autodesk::Max
