#pragma once
// Render-data access for renderers: a strands object's legacy render records indexed by strand
// group. The table is the access's own: copies copy it, Set frees the previous one.

#include <vector>

#include "platform/max/values/interval.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {
class StrandsObject;
}

class KavrRenderData;
using StrandsObject = Tavrin::Plugins::Autodesk::Max::Kavrilon::StrandsObject;

// What the table reads of a strands object and its records. The strands object installs it; until
// then (and for tests) any source may be installed. Without one, Set finds no records.
struct KavrRenderDataSource {
    ::KavrRenderData* (*mainRecord)(StrandsObject* strands) = nullptr;
    std::vector<::KavrRenderData*> (*groupRecords)(StrandsObject* strands) = nullptr;
    int (*groupOf)(::KavrRenderData* record) = nullptr;
    // Updates the record's texture map at t (narrowing valid) and loads its map files; false when
    // the record has no map.
    bool (*updateMap)(::KavrRenderData* record, TimeValue t, Interval& valid) = nullptr;
};
void SetKavrRenderDataSource(const KavrRenderDataSource* source);

class KavrRDAccess {
public:
    KavrRDAccess();
    explicit KavrRDAccess(StrandsObject* strands);
    KavrRDAccess(StrandsObject* strands, int t, Interval* valid);
    KavrRDAccess(const KavrRDAccess& other);
    ~KavrRDAccess();
    KavrRDAccess& operator=(const KavrRDAccess& other);

    void Free();
    ::KavrRenderData* GetData(int group);
    void Set(StrandsObject* strands, int t, Interval* valid);

    ::KavrRenderData** table = nullptr;
    int count = 0;
    StrandsObject* strands = nullptr;
};
