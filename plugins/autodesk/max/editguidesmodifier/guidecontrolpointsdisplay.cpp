// The control points of edited guides in the viewport: drawn as markers in their selection colours
// and picked through the graphics window's hit region. Host-free code never calls these; they live
// with the host layer, which links the viewport.

#include <unordered_set>
#include <vector>

#include "brushes/guidecontrolpointsdata.h"
#include "platform/max/viewport/graphicswindow.h"
#include "platform/max/viewport/hitrecords.h"
#include "platform/max/viewport/hitregion.h"
#include "plugins/autodesk/max/kavrilon/private/hair.h"
#include "plugins/autodeskmaxtypes.h"

namespace Tavrin::Plugins::Kavrilon {

namespace {

constexpr auto kControlPointMarker = static_cast<MarkerType>(13);
constexpr auto kInfluenceEndMarker = static_cast<MarkerType>(14);
constexpr int kSkipBackFacingFlag = 0x8000000;

std::unordered_set<int32_t> ControlPointIdSet(const IHair& hair, int32_t (IHair::*count)() const,
                                              bool (IHair::*get)(int32_t, int32_t, int32_t*) const)
{
    std::vector<int32_t> ids(static_cast<size_t>((hair.*count)()));
    if (!ids.empty() && !(hair.*get)(0, static_cast<int32_t>(ids.size()), ids.data()))
        ids.clear();
    return {ids.begin(), ids.end()};
}

// Ids per strand (indices without ids) and the strands' frames, read once per draw.
struct ControlPointStrands {
    std::vector<int32_t> ids;
    std::vector<Matrix34> frames;

    explicit ControlPointStrands(const IHair& hair)
    {
        const int32_t n = hair.GetStrandCount();
        ids.resize(static_cast<size_t>(n));
        for (int32_t i = 0; i < n; ++i)
            ids[static_cast<size_t>(i)] = i;
        if (hair.HasStrandIds() && n > 0)
            hair.GetStrandIds(0, n, ids.data());
        frames.assign(static_cast<size_t>(n), Matrix34::Identity());
        if (n > 0 && !hair.GetStrandToObjectTransforms(0, n, frames.data()))
            frames.assign(static_cast<size_t>(n), Matrix34::Identity());
    }
    // The strand's frame Z axis through the window transform against the camera's Z axis.
    bool FacesView(int32_t strand, const ::Matrix3& window, const ::Matrix3& camera) const
    {
        const ::Point3 z = window.VectorTransform(ToMatrix3(frames[static_cast<size_t>(strand)]).GetRow(2));
        return DotProd(z, camera.GetRow(2)) > 0.0f;
    }
};

bool HidesBackFacing(IHair& hair)
{
    auto* host = dynamic_cast<Autodesk::Max::Kavrilon::Hair*>(&hair);
    return host && host->GetLegacyDisplayFlagC();
}

}  // namespace

void GuideControlPointsData::DisplayControlPoints(IHair& hair, GraphicsWindow& gw, const ::Matrix3* viewTransform) const
{
    const ::Matrix3 window = gw.getTransform();
    const ::Matrix3 camera = viewTransform ? Inverse(*viewTransform) : ::Matrix3();
    const ControlPointStrands strands(hair);
    const auto selected = ControlPointIdSet(hair, &IHair::GetSelectedStrandIdCount, &IHair::GetSelectedStrandIds);
    const auto frozen = ControlPointIdSet(hair, &IHair::GetFrozenStrandIdCount, &IHair::GetFrozenStrandIds);
    const bool cull = viewTransform && HidesBackFacing(hair);
    const int32_t k = countPerStrand_;
    for (int32_t s = 0; s < static_cast<int32_t>(strands.ids.size()); ++s) {
        if (cull && !strands.FacesView(s, window, camera))
            continue;
        const int32_t id = strands.ids[static_cast<size_t>(s)];
        const bool isFrozen = frozen.count(id) != 0;
        for (int32_t j = 0; j < k; ++j) {
            const size_t a = static_cast<size_t>(s) * static_cast<size_t>(k) + static_cast<size_t>(j);
            if (a >= positions_.size())
                break;
            // A frozen strand's markers keep the colour last set.
            if (!isFrozen) {
                const bool on = a < selection_.size() && selection_[a];
                gw.setColor(LINE_COLOR, 1.0f, on ? 0.0f : 1.0f, 0.0f);
            }
            const ::Point3 p = ToPoint3(positions_[a]);
            gw.marker(&p, kControlPointMarker);
        }
        if (selected.count(id) != 0) {
            gw.setColor(LINE_COLOR, 0.0f, 1.0f, 1.0f);
            for (size_t e = 2 * static_cast<size_t>(s); e < 2 * static_cast<size_t>(s) + 2 && e < influenceEnds_.size(); ++e) {
                const ::Point3 p = ToPoint3(influenceEnds_[e]);
                gw.marker(&p, kInfluenceEndMarker);
            }
        }
    }
}

int GuideControlPointsData::HitTestControlPoints(IHair& hair, GraphicsWindow& gw, const HitRegion& region, int flags,
                                                 SubObjHitList& hitList, const ::Matrix3* viewTransform) const
{
    gw.setHitRegion(&region);
    gw.clearHitCode();
    const ::Matrix3 window = gw.getTransform();
    const ::Matrix3 camera = viewTransform ? Inverse(*viewTransform) : ::Matrix3();
    const ControlPointStrands strands(hair);
    const auto hidden = ControlPointIdSet(hair, &IHair::GetHiddenStrandIdCount, &IHair::GetHiddenStrandIds);
    const auto frozen = ControlPointIdSet(hair, &IHair::GetFrozenStrandIdCount, &IHair::GetFrozenStrandIds);
    const bool cull = (flags & kSkipBackFacingFlag) != 0 && viewTransform != nullptr;
    const int32_t k = countPerStrand_;
    int hits = 0;
    for (int32_t s = 0; s < static_cast<int32_t>(strands.ids.size()); ++s) {
        const int32_t id = strands.ids[static_cast<size_t>(s)];
        if (hidden.count(id) != 0 || frozen.count(id) != 0)
            continue;
        const bool facing = !cull || strands.FacesView(s, window, camera);
        for (int32_t j = 0; j < k; ++j) {
            const size_t a = static_cast<size_t>(s) * static_cast<size_t>(k) + static_cast<size_t>(j);
            if (a >= positions_.size())
                break;
            gw.setTransform(window);
            if (facing) {
                const ::Point3 p = ToPoint3(positions_[a]);
                gw.marker(&p, kControlPointMarker);
            }
            if (gw.checkHitCode()) {
                const bool on = a < selection_.size() && selection_[a];
                if (!((flags & SUBHIT_SELONLY) && !on) && !((flags & SUBHIT_UNSELONLY) && on)) {
                    hitList.AddHit(gw.getHitDistance(), static_cast<int>(a));
                    ++hits;
                }
                if (flags & SUBHIT_ABORTONHIT)
                    return hits;
            }
            gw.clearHitCode();
        }
    }
    return hits;
}

}  // namespace Tavrin::Plugins::Kavrilon
