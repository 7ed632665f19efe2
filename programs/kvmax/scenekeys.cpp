#include "programs/kvmax/scenekeys.h"

namespace kvmax {

const SceneKeyTable kSceneKeys{"The scene",
                               {"nodes", "times", "outputs", "grooms", "script", "exchange", "edit", "masterScale", "effects",
                                "atmospherics", "playback", "create", "materialEditor", "presets"}};
const SceneKeyTable kNodeKeys{"A node",
                              {"name", "parent", "position", "rotation", "scale", "object", "modifiers", "collapse", "body",
                               "wireColor", "material", "diffuseMap"}};
const SceneKeyTable kObjectKeys{"An object", {"class", "parameters", "obj", "polygons", "splines", "hairFile", "light"}};
const SceneKeyTable kLightKeys{"A light",
                               {"type", "color", "multiplier", "on", "shadows", "hotspot", "falloff", "target", "shadowType"}};
const SceneKeyTable kShadowTypeKeys{"A light's shadow type", {"class", "parameters"}};
const SceneKeyTable kClassInstanceKeys{"A modifier or a texture map", {"class", "parameters"}};
const SceneKeyTable kEffectKeys{"A render effect", {"class", "active", "parameters"}};
const SceneKeyTable kAtmosphericKeys{"An atmospheric", {"class", "active", "parameters", "pick"}};
const SceneKeyTable kMaterialKeys{"A material", {"shader", "parameters", "maps"}};
const SceneKeyTable kMatrixKeys{"A matrix parameter", {"position", "rotation", "scale"}};
const SceneKeyTable kCheckerKeys{"A checker map", {"color1", "color2", "tiling"}};
const SceneKeyTable kOutputKeys{"Outputs", {"scene", "obj", "png", "render", "groom", "strands", "mentalray"}};
const SceneKeyTable kPngKeys{"The png output", {"file", "size", "camera"}};
const SceneKeyTable kRenderKeys{"The render output", {"file", "size", "camera"}};
const SceneKeyTable kCameraKeys{"A camera", {"position", "target", "fov"}};
const SceneKeyTable kStrandsEntryKeys{"A strands entry", {"node", "kvh", "abc", "viewport"}};
const SceneKeyTable kGroomOutputKeys{"A groom output", {"node", "file"}};
const SceneKeyTable kMentalRayEntryKeys{"A mentalray entry", {"node", "kvh", "sameAs"}};
const SceneKeyTable kGroomKeys{"A groom", {"file", "target", "scale", "detail"}};
const SceneKeyTable kCreateKeys{"A create step", {"class", "pick"}};
const SceneKeyTable kPresetCreateKeys{"A preset step that makes a preset", {"create", "source", "size", "gizmo", "image"}};
const SceneKeyTable kPresetBakeKeys{"A preset step that bakes a preset", {"bake", "on", "category", "name"}};
const SceneKeyTable kExportKeys{"An export", {"export", "nodes", "renderVersion"}};
const SceneKeyTable kImportKeys{"An import", {"import", "name", "parameters", "sameAs"}};
const SceneKeyTable kEditKeys{"The edit block", {"node", "modifier", "level", "script"}};
const SceneKeyTable kMaterialEditorKeys{"The material editor", {"node", "time", "controls", "picture"}};
const SceneKeyTable kMaterialEditorTypeKeys{"A control use that types a number", {"edit", "text"}};
const SceneKeyTable kMaterialEditorSwatchKeys{"A control use that picks a colour", {"swatch", "color"}};
const SceneKeyTable kMaterialEditorMapKeys{"A control use that drops a map", {"map", "texmap"}};
const SceneKeyTable kMaterialEditorButtonKeys{"A control use that clicks a button", {"button"}};

const std::vector<const SceneKeyTable*>& SceneKeyTables()
{
    static const std::vector<const SceneKeyTable*> tables{
        &kSceneKeys,          &kNodeKeys,          &kObjectKeys,         &kLightKeys,         &kShadowTypeKeys,
        &kClassInstanceKeys,  &kEffectKeys,        &kAtmosphericKeys,    &kMaterialKeys,       &kMatrixKeys,        &kCheckerKeys,       &kOutputKeys,
        &kPngKeys,            &kRenderKeys,        &kCameraKeys,         &kStrandsEntryKeys,  &kGroomOutputKeys,
        &kMentalRayEntryKeys, &kGroomKeys,         &kCreateKeys,         &kPresetCreateKeys,  &kPresetBakeKeys,
        &kExportKeys,         &kImportKeys,        &kEditKeys,           &kMaterialEditorKeys, &kMaterialEditorTypeKeys,
        &kMaterialEditorSwatchKeys, &kMaterialEditorMapKeys, &kMaterialEditorButtonKeys};
    return tables;
}

}  // namespace kvmax
