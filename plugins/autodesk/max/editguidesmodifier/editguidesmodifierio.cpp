// Scene-file chunks of the Edit Guides modifier and of its local data.

#include <cstring>

#include "nativetools/log.h"
#include "platform/max/scenefile/iload.h"
#include "platform/max/scenefile/isave.h"
#include "plugins/autodesk/max/editguidesmodifier/editguidesmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/curvediagrams/curveoverrides.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace editguidesio_detail {

constexpr USHORT ChunkSelectionLevel = 0x2800;
constexpr USHORT ChunkModifierFlags = 0x2830;

IOResult WriteEditGuidesBytes(ISave* save, const void* bytes, ULONG size)
{
    ULONG written = 0;
    return save->Write(bytes, size, &written) == IO_OK && written == size ? IO_OK : IO_ERROR;
}

IOResult ReadEditGuidesBytes(ILoad* load, void* bytes, ULONG size)
{
    ULONG read = 0;
    return load->Read(bytes, size, &read) == IO_OK && read == size ? IO_OK : IO_ERROR;
}

// A per-brush map as one outer chunk holding a sub-chunk (id + 1) per entry: int32 brush type and
// the value (bools as one byte).
template <class V>
IOResult SaveBrushMap(ISave* save, USHORT chunk, const std::map<int32_t, V>& map)
{
    IOResult result = IO_OK;
    save->BeginChunk(chunk);
    for (const auto& [type, value] : map) {
        save->BeginChunk(static_cast<USHORT>(chunk + 1));
        if constexpr (std::is_same_v<V, bool>) {
            const uint8_t byte = value ? 1 : 0;
            result = WriteEditGuidesBytes(save, &type, sizeof(type)) == IO_OK ? WriteEditGuidesBytes(save, &byte, 1) : IO_ERROR;
        } else {
            result = WriteEditGuidesBytes(save, &type, sizeof(type)) == IO_OK ? WriteEditGuidesBytes(save, &value, sizeof(value)) : IO_ERROR;
        }
        save->EndChunk();
        if (result != IO_OK)
            break;
    }
    save->EndChunk();
    return result;
}

// Reads into a copy and hands it over only when every entry read: a cut file leaves the map as it was.
template <class V>
IOResult LoadBrushMap(ILoad* load, USHORT chunk, std::map<int32_t, V>& map)
{
    std::map<int32_t, V> read = map;
    IOResult result = IO_OK;
    while ((result = load->OpenChunk()) == IO_OK) {
        if (load->CurChunkID() != chunk + 1) {
            load->CloseChunk();
            break;
        }
        int32_t type = 0;
        V value{};
        IOResult entry = ReadEditGuidesBytes(load, &type, sizeof(type));
        if (entry == IO_OK) {
            if constexpr (std::is_same_v<V, bool>) {
                uint8_t byte = 0;
                entry = ReadEditGuidesBytes(load, &byte, 1);
                value = byte != 0;
            } else {
                entry = ReadEditGuidesBytes(load, &value, sizeof(value));
            }
        }
        load->CloseChunk();
        if (entry != IO_OK)
            return IO_ERROR;
        read[type] = value;
    }
    if (result == IO_ERROR)
        return IO_ERROR;
    map.swap(read);
    return IO_OK;
}

}  // namespace editguidesio_detail

using namespace editguidesio_detail;

IOResult EditGuidesModifier::Save(ISave* save)
{
    if (QtDiagramUserModifier<DefaultModifier>::Save(save) != IO_OK)
        return IO_ERROR;
    const int16_t level = static_cast<int16_t>(selectionLevel);
    save->BeginChunk(ChunkSelectionLevel);
    IOResult result = WriteEditGuidesBytes(save, &level, sizeof(level));
    save->EndChunk();
    if (result != IO_OK)
        return IO_ERROR;
    const uint32_t flags = modifierFlags & 0xFFFFFF00u;
    save->BeginChunk(ChunkModifierFlags);
    result = WriteEditGuidesBytes(save, &flags, sizeof(flags));
    save->EndChunk();
    if (result != IO_OK)
        return IO_ERROR;
    // The smooth flags go last, in chunk 28, which older files leave unused.
    const IOResult maps[] = {
        SaveBrushMap(save, 14, brushSizeOverrides),
        SaveBrushMap(save, 16, brushStrengthOverrides),
        SaveBrushMap(save, 18, brushShapeOverrides),
        SaveBrushMap(save, 20, brushAlongSurfaceOverrides),
        SaveBrushMap(save, 22, brushAffectSelectedOnlyOverrides),
        SaveBrushMap(save, 24, brushAffectByRootsOnlyOverrides),
        SaveBrushMap(save, 26, brushRespectVertexWeightsOverrides),
        SaveBrushMap(save, 32, brushPreserveStrandLengthOverrides),
        SaveBrushMap(save, 34, brushLimitMaxOverrides),
        SaveBrushMap(save, 36, brushLimitMinOverrides),
        SaveBrushMap(save, 28, brushSmoothOverrides),
    };
    for (const IOResult map : maps)
        if (map != IO_OK)
            return IO_ERROR;
    return IO_OK;
}

IOResult EditGuidesModifier::Load(ILoad* load)
{
    QtDiagramUserModifier<DefaultModifier>::Load(load);
    bool smoothLoaded = false;
    IOResult result = IO_OK;
    while ((result = load->OpenChunk()) == IO_OK) {
        const USHORT id = load->CurChunkID();
        IOResult read = IO_OK;
        switch (id) {
        case 10:
        case 12:
            read = LoadCurveOverrides(load);
            break;
        case 14: read = LoadBrushMap(load, id, brushSizeOverrides); break;
        case 16: read = LoadBrushMap(load, id, brushStrengthOverrides); break;
        case 18: read = LoadBrushMap(load, id, brushShapeOverrides); break;
        case 20: read = LoadBrushMap(load, id, brushAlongSurfaceOverrides); break;
        case 22: read = LoadBrushMap(load, id, brushAffectSelectedOnlyOverrides); break;
        case 24: read = LoadBrushMap(load, id, brushAffectByRootsOnlyOverrides); break;
        case 26: read = LoadBrushMap(load, id, brushRespectVertexWeightsOverrides); break;
        case 28:
            read = LoadBrushMap(load, id, brushSmoothOverrides);
            smoothLoaded = read == IO_OK;
            break;
        case 32: read = LoadBrushMap(load, id, brushPreserveStrandLengthOverrides); break;
        case 34: read = LoadBrushMap(load, id, brushLimitMaxOverrides); break;
        case 36: read = LoadBrushMap(load, id, brushLimitMinOverrides); break;
        case ChunkSelectionLevel: {
            int16_t level = 0;
            read = ReadEditGuidesBytes(load, &level, sizeof(level));
            if (read == IO_OK) {
                // Per-level tables are indexed by it: a level outside them is the object level.
                if (level < 0 || level > 3) {
                    TAVRIN_LOG_WARNING("Edit Guides: the stored selection level {} is outside 0 to 3; loading level 0", level);
                    level = 0;
                }
                selectionLevel = level;
            }
            break;
        }
        case ChunkModifierFlags: {
            uint32_t flags = 0;
            read = ReadEditGuidesBytes(load, &flags, sizeof(flags));
            if (read == IO_OK)
                modifierFlags = (flags & 0xFFFFFF00u) | (modifierFlags & 0xFFu);
            break;
        }
        default:
            break;
        }
        load->CloseChunk();
        if (read != IO_OK) {
            TAVRIN_LOG_ERROR("Edit Guides: chunk {} could not be read", id);
            return IO_ERROR;
        }
    }
    if (result == IO_ERROR)
        return IO_ERROR;
    if (brushStrengthOverrides.empty()) {
        InitializeBrushOverrides();
    } else if (!smoothLoaded && parameterBlock) {
        const bool smooth = parameterBlock->GetInt(Parameter_SelectedBrushSmooth, 0) == 1;
        for (int32_t type = 0; type < BrushTypeCount; ++type)
            brushSmoothOverrides[type] = smooth;
    }
    return IO_OK;
}

IOResult EditGuidesModifier::SaveLocalData(ISave* save, LocalModData* data)
{
    auto* own = dynamic_cast<Data*>(data);
    return own ? own->Save(save) : IO_OK;
}

IOResult EditGuidesModifier::LoadLocalData(ILoad* load, LocalModData** data)
{
    if (!data)
        return IO_ERROR;
    auto* own = dynamic_cast<Data*>(*data);
    if (!own) {
        own = new Data();
        *data = own;
    }
    own->modifier = this;
    return own->Load(load);
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
