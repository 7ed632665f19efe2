/*
 * Stores one block of paint options, hands it out through a paint interface, tells dependents when
 * it changes and writes it to scene files as a single chunk.
 */
#include "platform/max/pipeline/hoststandins.h"

#include "platform/max/scenefile/iload.h"
#include "platform/max/scenefile/isave.h"

void* VertexPaintModifier::GetInterface(ULONG id)
{
    // The cast moves the pointer to the IVertexPaint base; a plain this would give void* callers
    // another base's address.
    if (id == I_VERTEXPAINT)
        return static_cast<IVertexPaint*>(this);
    return Modifier::GetInterface(id);
}

void VertexPaintModifier::SetOptions(const VertexPaintOptions& options)
{
    options_ = options;
    NotifyDependents(FOREVER, PART_VERTCOLOR, REFMSG_CHANGE);
}

IOResult VertexPaintModifier::Save(ISave* save)
{
    ULONG written = 0;
    save->BeginChunk(0x0100);
    const IOResult result = save->Write(&options_, sizeof(options_), &written);
    save->EndChunk();
    return result;
}

IOResult VertexPaintModifier::Load(ILoad* load)
{
    ULONG read = 0;
    IOResult result = IO_OK;
    while ((result = load->OpenChunk()) == IO_OK) {
        if (load->CurChunkID() == 0x0100 && load->Read(&options_, sizeof(options_), &read) != IO_OK)
            return IO_ERROR;
        load->CloseChunk();
    }
    // Only IO_END is a normal finish.
    return result == IO_END ? IO_OK : IO_ERROR;
}
