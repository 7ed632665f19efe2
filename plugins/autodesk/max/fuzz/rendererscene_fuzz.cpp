// Rewrites arbitrary text as a renderer scene file over a scene with one hair node: nothing may
// crash, and a records file may only appear inside the output folder.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>

#include "nativetools/assert.h"
#include "nativetools/log.h"
#include "nativetools/stringtools.h"
#include "platform/max/core/interface.h"
#include "platform/max/pipeline/derivedobject.h"
#include "platform/max/pipeline/triobject.h"
#include "plugins/autodesk/max/fuzz/quiethost.h"
#include "plugins/autodesk/max/kavrilon/private/hairtemplates.h"

namespace rendererscene_fuzz {

namespace Kv = Tavrin::Plugins::Autodesk::Max::Kavrilon;

struct Setup : Tavrin::Fuzz::QuietHost {
    Setup()
    {
        Interface* core = GetCOREInterface();
        auto* mesh = static_cast<TriObject*>(core->CreateInstance(GEOMOBJECT_CLASS_ID, triObjectClassID));
        core->CreateObjectNode(core->CreateDerivedObject(mesh), "Hairy");
        Kv::StackRecordSerializer serializer;
        serializer.isSerializable = [](Modifier*) { return true; };
        serializer.serialize = [](Object*, const std::vector<Modifier*>&, const std::vector<ModContext*>&, bool,
                                  float, std::string& output) {
            output = "records";
            return true;
        };
        Kv::SetStackRecordSerializer(serializer);
        root = std::filesystem::temp_directory_path() / ("kv-rendererscene-fuzz-" + std::to_string(::getpid()));
        folder = root / "out";
        std::filesystem::create_directories(folder);
    }
    std::filesystem::path root;
    std::filesystem::path folder;
};

}  // namespace rendererscene_fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static rendererscene_fuzz::Setup setup;
    std::istringstream input(std::string(reinterpret_cast<const char*>(data), size));
    std::ostringstream output;
    Tavrin::Plugins::Autodesk::Max::Kavrilon::RewriteRendererSceneLines(input, output,
                                                                        Tavrin::Utf8ToUtf16(setup.folder.string()));
    for (const auto& entry : std::filesystem::directory_iterator(setup.root))
        if (entry.path() != setup.folder)
            __builtin_trap();
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(setup.folder, ignored)) {
        if (entry.is_directory())
            __builtin_trap();
        std::filesystem::remove(entry.path(), ignored);
    }
    return 0;
}
