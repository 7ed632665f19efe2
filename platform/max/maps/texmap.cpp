#include "platform/max/maps/texmap.h"

#include <functional>
#include <set>

Interval MtlBase::Validity(TimeValue t)
{
    Interval valid = FOREVER;
    Update(t, valid);
    return valid;
}

MSTR MtlBase::GetSubTexmapSlotName(int i, bool)
{
    return MSTR("Map " + std::to_string(i + 1));
}

float Texmap::EvalMono(ShadeContext& sc)
{
    const AColor c = EvalColor(sc);
    return (c.r + c.g + c.b) / 3.0f;
}

AColor ShadeContext::EvalEnvironMap(Texmap* map, Point3)
{
    return map != nullptr ? map->EvalColor(*this) : AColor(0.0f, 0.0f, 0.0f, 0.0f);
}

namespace {

void VisitTree(Texmap* map, std::set<Texmap*>& seen, const std::function<void(Texmap*)>& visit)
{
    if (map == nullptr || !seen.insert(map).second)
        return;
    visit(map);
    for (int i = 0; i < map->NumSubTexmaps(); ++i)
        VisitTree(map->GetSubTexmap(i), seen, visit);
}

}  // namespace

bool LoadMapFilesTree(Texmap* map, TimeValue t)
{
    std::set<Texmap*> seen;
    bool ok = true;
    VisitTree(map, seen, [&](Texmap* m) { ok = m->LoadMapFiles(t) != FALSE && ok; });
    return ok;
}
