// Loads arbitrary bytes as the scene chunks of the hair object, the guides object and the baked
// guides and baked hair objects and of the hair shaders through the host's chunk reader; what loads is
// saved and loaded again.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "nativetools/assert.h"
#include "nativetools/log.h"
#include "platform/max/core/interface.h"
#include "platform/max/scenefile/chunkreader.h"
#include "platform/max/scenefile/chunkwriter.h"
#include "plugins/autodesk/max/kavrilon/private/bakedguidesobject.h"
#include "plugins/autodesk/max/kavrilon/private/bakedhairobject.h"
#include "plugins/autodesk/max/kavrilon/private/hairobject.h"
#include "plugins/autodesk/max/fuzz/hairshadersfuzzinput.h"
#include "plugins/autodesk/max/fuzz/quiethost.h"

namespace {

namespace Kavrilon = Tavrin::Plugins::Autodesk::Max::Kavrilon;

using Quiet = Tavrin::Fuzz::QuietHost;

// A load that succeeded must save, and what it saved must load.
void LoadSaveLoad(Object& object, Object& again, std::span<const uint8_t> bytes)
{
    ChunkReader reader(bytes);
    const IOResult loaded = object.Load(&reader);
    reader.RunPostLoadCallbacks();
    if (loaded != IO_OK)
        return;
    ChunkWriter writer;
    if (object.Save(&writer) != IO_OK)
        std::abort();
    ChunkReader back(writer.Bytes());
    const IOResult reloaded = again.Load(&back);
    back.RunPostLoadCallbacks();
    if (reloaded != IO_OK)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Quiet quiet;
    const std::span<const uint8_t> bytes(data, size);
    {
        Kavrilon::HairObject hair, again;
        LoadSaveLoad(hair, again, bytes);
    }
    {
        Kavrilon::GuidesObject guides, again;
        LoadSaveLoad(guides, again, bytes);
    }
    {
        Kavrilon::BakedGuidesObject baked, again;
        LoadSaveLoad(baked, again, bytes);
    }
    {
        Kavrilon::BakedHairObject baked, again;
        LoadSaveLoad(baked, again, bytes);
    }
    if (!hairshadersfuzz::CheckLoad(bytes))
        std::abort();
    return 0;
}
