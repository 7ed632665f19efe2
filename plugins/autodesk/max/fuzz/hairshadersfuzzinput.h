#pragma once
// What the objects fuzz target and the corpus replay check of the hair shaders', the hair effects'
// and the deep shadow maps' chunks: any bytes
// load or fail without harm, and what loads saves and loads again.

#include <cstdint>
#include <memory>
#include <span>

#include "platform/max/scenefile/chunkreader.h"
#include "platform/max/scenefile/chunkwriter.h"
#include "plugins/autodesk/max/legacy/deepshadow.h"
#include "plugins/autodesk/max/legacy/drawhaireffect.h"
#include "plugins/autodesk/max/legacy/kavrraytrace.h"
#include "plugins/autodesk/max/legacy/shaders/hairshaders.h"

namespace hairshadersfuzz {

template <class T>
bool CheckShaderLoad(std::span<const uint8_t> bytes)
{
    T shader, again;
    ChunkReader reader(bytes);
    if (shader.Load(&reader) != IO_OK)
        return true;
    ChunkWriter writer;
    if (shader.Save(&writer) != IO_OK || !writer.Ok())
        return false;
    ChunkReader back(writer.Bytes());
    return again.Load(&back) == IO_OK;
}

inline bool CheckLoad(std::span<const uint8_t> bytes)
{
    return CheckShaderLoad<KavrCheap>(bytes) && CheckShaderLoad<KavrTranslucent>(bytes) &&
           CheckShaderLoad<KavrExpensive>(bytes) && CheckShaderLoad<DrawHairEffect>(bytes) &&
           CheckShaderLoad<KavrRayTrace>(bytes) && CheckShaderLoad<DeepShadow>(bytes);
}

}  // namespace hairshadersfuzz
