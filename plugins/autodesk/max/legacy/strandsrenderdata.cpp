#include "plugins/autodesk/max/legacy/strandsrenderdata.h"

#include <vector>

#include "platform/max/maps/texmap.h"
#include "plugins/autodesk/max/kavrcore/kavrrdaccess.h"
#include "plugins/autodesk/max/kavrilon/private/generationframe.h"
#include "plugins/autodesk/max/kavrilon/private/strandsobject.h"

namespace {

namespace Kavrilon = Tavrin::Plugins::Autodesk::Max::Kavrilon;

// The access hands records out as its own opaque type.
::KavrRenderData* Handle(Kavrilon::KavrRenderData* record) { return reinterpret_cast<::KavrRenderData*>(record); }
Kavrilon::KavrRenderData* Record(::KavrRenderData* handle) { return reinterpret_cast<Kavrilon::KavrRenderData*>(handle); }

::KavrRenderData* MainRecord(StrandsObject* strands) { return Handle(&strands->defaultRenderingProperties); }

std::vector<::KavrRenderData*> GroupRecords(StrandsObject* strands)
{
    std::vector<::KavrRenderData*> records;
    records.reserve(strands->groupRenderingProperties.size());
    for (Kavrilon::KavrRenderData& record : strands->groupRenderingProperties)
        records.push_back(Handle(&record));
    return records;
}

int GroupOf(::KavrRenderData* record) { return Record(record)->GetStrandGroup(); }

bool UpdateMap(::KavrRenderData* record, TimeValue t, Interval& valid)
{
    const auto* host = dynamic_cast<const Kavrilon::HostTextureMap*>(Record(record)->GetThicknessMap());
    Texmap* map = host != nullptr ? host->Get() : nullptr;
    if (map == nullptr)
        return false;
    map->Update(t, valid);
    LoadMapFilesTree(map, t);
    return true;
}

const KavrRenderDataSource kStrandsRecords{&MainRecord, &GroupRecords, &GroupOf, &UpdateMap};

}  // namespace

void InstallStrandsRenderDataSource() { SetKavrRenderDataSource(&kStrandsRecords); }
