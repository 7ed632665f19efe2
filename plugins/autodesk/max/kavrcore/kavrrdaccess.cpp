#include "plugins/autodesk/max/kavrcore/kavrrdaccess.h"

#include <algorithm>
#include <cstring>

#include "nativetools/assert.h"

namespace {

const KavrRenderDataSource*& Source()
{
    static const KavrRenderDataSource* source = nullptr;
    return source;
}

}  // namespace

void SetKavrRenderDataSource(const KavrRenderDataSource* source) { Source() = source; }

KavrRDAccess::KavrRDAccess() = default;

KavrRDAccess::KavrRDAccess(StrandsObject* s) { Set(s, 0, nullptr); }

KavrRDAccess::KavrRDAccess(StrandsObject* s, int t, Interval* valid) { Set(s, t, valid); }

KavrRDAccess::KavrRDAccess(const KavrRDAccess& other) { *this = other; }

KavrRDAccess::~KavrRDAccess() { Free(); }

KavrRDAccess& KavrRDAccess::operator=(const KavrRDAccess& other)
{
    if (this == &other)
        return *this;
    // Each access owns its table: sharing it would free it twice.
    Free();
    strands = other.strands;
    count = other.count;
    if (other.table) {
        table = new KavrRenderData*[static_cast<size_t>(other.count)];
        std::copy(other.table, other.table + other.count, table);
    }
    return *this;
}

void KavrRDAccess::Free()
{
    delete[] table;
    table = nullptr;
    count = 0;
}

KavrRenderData* KavrRDAccess::GetData(int group)
{
    if (group == 0 && strands) {
        const KavrRenderDataSource* source = Source();
        return source && source->mainRecord ? source->mainRecord(strands) : nullptr;
    }
    return table && group >= 0 && group < count ? table[group] : nullptr;
}

void KavrRDAccess::Set(StrandsObject* s, int t, Interval* valid)
{
    // A table from an earlier Set is freed, not leaked.
    Free();
    strands = s;
    const KavrRenderDataSource* source = Source();
    if (!strands || !source || !source->groupRecords || !source->groupOf)
        return;
    const std::vector<KavrRenderData*> records = source->groupRecords(strands);
    int maxGN = -1;
    for (KavrRenderData* record : records)
        maxGN = std::max(maxGN, source->groupOf(record));
    TAVRIN_CHECK_LOGIC(maxGN <= 100);
    count = maxGN + 1;
    table = new KavrRenderData*[static_cast<size_t>(count)]();
    for (KavrRenderData* record : records) {
        const int group = source->groupOf(record);
        if (group < 0)
            continue;
        table[group] = record;
        if (source->updateMap) {
            Interval forever = FOREVER;
            source->updateMap(record, t, valid ? *valid : forever);
        }
    }
}
