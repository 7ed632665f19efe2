#include "platform/max/refs/reftargcontainer.h"

#include "platform/max/core/hostclassdesc.h"
#include "platform/max/refs/remapdir.h"
#include "platform/max/scenefile/chunkvalues.h"
#include "platform/max/scenefile/iload.h"
#include "platform/max/scenefile/isave.h"

namespace {

constexpr USHORT kItemCountChunk = 0x0100;
// Far more than any scene keeps; a larger count is a damaged file, not an allocation to make.
constexpr uint32_t kMostItems = 1u << 20;

}  // namespace

RefTargetHandle RefTargContainer::GetReference(int i) { return GetItem(i); }

void RefTargContainer::SetReference(int i, RefTargetHandle target)
{
    if (i < 0)
        return;
    if (static_cast<size_t>(i) >= items_.size())
        items_.resize(static_cast<size_t>(i) + 1, nullptr);
    items_[static_cast<size_t>(i)] = target;
}

int RefTargContainer::AppendItem(ReferenceTarget* target)
{
    const int index = GetNumItems();
    items_.push_back(nullptr);
    ReplaceReference(index, target);
    return index;
}

ReferenceTarget* RefTargContainer::Clone(RemapDir& remap)
{
    auto* clone = new RefTargContainer();
    for (ReferenceTarget* item : items_)
        clone->AppendItem(item ? remap.CloneRef(item) : nullptr);
    BaseClone(this, clone, remap);
    return clone;
}

IOResult RefTargContainer::Save(ISave* save)
{
    save->BeginChunk(kItemCountChunk);
    const bool written = WriteChunkValue(*save, static_cast<uint32_t>(items_.size()));
    save->EndChunk();
    return written ? IO_OK : IO_ERROR;
}

IOResult RefTargContainer::Load(ILoad* load)
{
    IOResult result = IO_OK;
    while ((result = load->OpenChunk()) == IO_OK) {
        if (load->CurChunkID() == kItemCountChunk) {
            uint32_t count = 0;
            if (load->CurChunkLength() != sizeof(count) || !ReadChunkValue(*load, count) || count > kMostItems) {
                load->CloseChunk();
                return IO_ERROR;
            }
            items_.assign(count, nullptr);
        }
        load->CloseChunk();
    }
    return result == IO_END ? IO_OK : result;
}

ClassDesc2* GetRefTargContainerDesc()
{
    static HostClassDesc desc(
        "RefTargContainer", "RefTargContainer", REF_TARGET_CLASS_ID, REFTARG_CONTAINER_CLASS_ID,
        [](BOOL) -> void* { return new RefTargContainer(); }, "", 0);
    return &desc;
}
