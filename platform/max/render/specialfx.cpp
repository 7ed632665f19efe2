#include "platform/max/render/specialfx.h"

#include <cstdint>

#include "platform/max/scenefile/iload.h"
#include "platform/max/scenefile/isave.h"

namespace {
constexpr USHORT kSpecialFxActiveChunk = 0x4000;
}

IOResult SpecialFX::Save(ISave* save)
{
    const int32_t on = active_ ? 1 : 0;
    ULONG written = 0;
    save->BeginChunk(kSpecialFxActiveChunk);
    const IOResult result = save->Write(&on, sizeof(on), &written);
    save->EndChunk();
    return result;
}

IOResult SpecialFX::Load(ILoad* load)
{
    while (load->OpenChunk() == IO_OK) {
        IOResult result = IO_OK;
        if (load->CurChunkID() == kSpecialFxActiveChunk) {
            int32_t on = 1;
            ULONG read = 0;
            result = load->Read(&on, sizeof(on), &read);
            if (result == IO_OK)
                active_ = on != 0 ? TRUE : FALSE;
        }
        load->CloseChunk();
        if (result != IO_OK)
            return result;
    }
    return IO_OK;
}
