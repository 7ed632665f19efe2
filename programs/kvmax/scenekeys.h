#pragma once
// The keys a scene file may use, one table per kind of JSON object. The scene checks refuse any
// other key, and docs/scene-file.md has a section per table (its title) that describes each key:
// a key added here needs its entry there, which a test holds to.

#include <vector>

namespace kvmax {

struct SceneKeyTable {
    const char* title;  // the heading of its section in docs/scene-file.md
    std::vector<const char*> keys;
};

extern const SceneKeyTable kSceneKeys;
extern const SceneKeyTable kNodeKeys;
extern const SceneKeyTable kObjectKeys;
extern const SceneKeyTable kLightKeys;
extern const SceneKeyTable kShadowTypeKeys;
extern const SceneKeyTable kClassInstanceKeys;
extern const SceneKeyTable kEffectKeys;
extern const SceneKeyTable kAtmosphericKeys;
extern const SceneKeyTable kMaterialKeys;
extern const SceneKeyTable kMatrixKeys;
extern const SceneKeyTable kCheckerKeys;
extern const SceneKeyTable kOutputKeys;
extern const SceneKeyTable kPngKeys;
extern const SceneKeyTable kRenderKeys;
extern const SceneKeyTable kCameraKeys;
extern const SceneKeyTable kStrandsEntryKeys;
extern const SceneKeyTable kGroomOutputKeys;
extern const SceneKeyTable kMentalRayEntryKeys;
extern const SceneKeyTable kGroomKeys;
extern const SceneKeyTable kCreateKeys;
extern const SceneKeyTable kPresetCreateKeys;
extern const SceneKeyTable kPresetBakeKeys;
extern const SceneKeyTable kExportKeys;
extern const SceneKeyTable kImportKeys;
extern const SceneKeyTable kEditKeys;
extern const SceneKeyTable kMaterialEditorKeys;
extern const SceneKeyTable kMaterialEditorTypeKeys;
extern const SceneKeyTable kMaterialEditorSwatchKeys;
extern const SceneKeyTable kMaterialEditorMapKeys;
extern const SceneKeyTable kMaterialEditorButtonKeys;

// Every table above.
const std::vector<const SceneKeyTable*>& SceneKeyTables();

}  // namespace kvmax
