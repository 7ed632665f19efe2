/*
 * Appends each hit as a heap-allocated record to a vector that owns it, and chains it to the
 * record logged before it.
 */
#include "platform/max/viewport/hitrecords.h"

void HitLog::LogHit(INode* node, ModContext* mc, DWORD distance, ULONG info, HitData* data)
{
    auto record = std::make_unique<HitRecord>();
    record->nodeRef = node;
    record->modContext = mc;
    record->distance = distance;
    record->hitInfo = info;
    record->hitData = data;
    // The link is set before the push, while back() is still the previous record. It survives
    // vector growth because only the owning pointers move.
    if (!records_.empty())
        records_.back()->next_ = record.get();
    records_.push_back(std::move(record));
}

HitRecord* HitLog::ClosestHit()
{
    HitRecord* closest = nullptr;
    for (const auto& record : records_)
        if (closest == nullptr || record->distance < closest->distance)
            closest = record.get();
    return closest;
}

void SubObjHitList::AddHit(DWORD dist, int index)
{
    auto record = std::make_unique<MeshSubHitRec>(dist, index);
    if (!records_.empty())
        records_.back()->next_ = record.get();
    records_.push_back(std::move(record));
}
