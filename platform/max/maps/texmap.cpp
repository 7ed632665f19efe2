#include "platform/max/maps/texmap.h"

#include "platform/max/maps/bitmap.h"

#include <functional>
#include <set>

Interval MtlBase::Validity(TimeValue t)
{
    Interval valid = FOREVER;
    Update(t, valid);
    return valid;
}

MSTR ISubMap::GetSubTexmapSlotName(int i, bool)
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

namespace {

// A shade context at one texture coordinate, for every map channel.
class PixelShadeContext final : public ShadeContext {
public:
    PixelShadeContext(TimeValue t, const Point3& uvw) : time_(t), uvw_(uvw) {}
    TimeValue CurTime() override { return time_; }
    Point3 UVW(int) override { return uvw_; }

private:
    TimeValue time_;
    Point3 uvw_;
};

}  // namespace

void Texmap::RenderBitmap(TimeValue t, Bitmap* bitmap, float, BOOL)
{
    BitmapStorage* storage = bitmap != nullptr ? bitmap->Storage() : nullptr;
    if (storage == nullptr)
        return;
    const int width = storage->Width();
    const int height = storage->Height();
    std::vector<BMM_Color_fl> row(static_cast<size_t>(width));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            PixelShadeContext sc(t, Point3((static_cast<float>(x) + 0.5f) / static_cast<float>(width),
                                           1.0f - (static_cast<float>(y) + 0.5f) / static_cast<float>(height), 0.0f));
            const AColor c = EvalColor(sc);
            row[static_cast<size_t>(x)] = BMM_Color_fl(c.r, c.g, c.b, c.a);
        }
        storage->PutPixels(0, y, width, row.data());
    }
}
