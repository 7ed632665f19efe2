#include "plugins/autodesk/max/legacy/kveffect.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "nativetools/assert.h"
#include "hair/parallelarrays.h"
#include "nativetools/parallel.h"
#include "platform/max/maps/bitmap.h"
#include "plugins/autodesk/max/legacy/kavrdraw.h"
#include "plugins/autodesk/max/legacy/kvparts.h"

KvEffect::KvEffect(RenderGlobalContext& context) : KvRasterizer(context)
{
    clampWidths = 0;
    minWidth = 0.0f;
    maxWidth = 1.0f;
}

void KvEffect::RenderSegs(Bitmap* bitmap)
{
    GenerateSegs(bitmap, 1);
    if (gbufferChannels & BMM_CHAN_VELOC)
        ComputeVelVects();
    ComputeSelfShad();
    ShadeSegs();
    RasterizeSegs(bitmap);
}

void KvEffect::ShadeSegs()
{
    ShadeVisibleSegs();
    selfShadow.clear();
}

void KvEffect::RasterizeSegs(Bitmap* bitmap)
{
    TAVRIN_CHECK_LOGIC(bitmap != nullptr, "Assert failed");
    GBuffer* gbuffer = bitmap->GetGBuffer();
    KavrGBuffDraw sinkTemplate;
    sinkTemplate.width = bitmap->Width();
    sinkTemplate.height = bitmap->Height();
    if (gbufferChannels & (BMM_CHAN_Z | BMM_CHAN_VELOC | BMM_CHAN_NORMAL | BMM_CHAN_COVERAGE)) {
        // Every channel asked for must be there before anything is drawn.
        const auto channel = [&](ULONG bit, auto* buffer) {
            if (gbufferChannels & bit)
                TAVRIN_CHECK_LOGIC(buffer != nullptr, "Assert failed");
            return (gbufferChannels & bit) ? buffer : nullptr;
        };
        sinkTemplate.z = channel(BMM_CHAN_Z, gbuffer != nullptr ? gbuffer->Z() : nullptr);
        sinkTemplate.velocity = channel(BMM_CHAN_VELOC, gbuffer != nullptr ? gbuffer->Velocity() : nullptr);
        sinkTemplate.normal = channel(BMM_CHAN_NORMAL, gbuffer != nullptr ? gbuffer->Normal() : nullptr);
        sinkTemplate.coverage = channel(BMM_CHAN_COVERAGE, gbuffer != nullptr ? gbuffer->Coverage() : nullptr);
    }
    if (!drawImage && gbufferChannels == 0)
        return;
    const bool moving = velocities.size() == points.size();

    // The picture is drawn in tiles, each tile by its own drawers walking the segments that reach
    // it in the same order: a pixel gets the same writes in the same order as from one walk over
    // the whole picture, whatever the number of threads. The image pass reads the G-buffer only at
    // the pixel it writes, so a tile's G-buffer pass may follow its own image pass.
    const int width = bitmap->Width(), height = bitmap->Height();
    if (height <= 0 || width <= 0)
        return;
    // The rows and columns a visible segment's pixels can reach (two pixels across a line and its
    // width either side, a pixel beyond its ends; a range that is not finite reaches them all),
    // and its work, which grows with its length and width.
    struct Reach {
        int row0 = 0, row1 = -1, column0 = 0, column1 = -1;
        uint32_t work = 0;
    };
    const auto within = [](double lo, double hi, int size) {
        return std::pair<int, int>(lo >= 0.0 ? static_cast<int>(std::min(lo, double(size))) : 0,
                                   hi < double(size - 1) ? static_cast<int>(std::max(hi, -1.0)) : size - 1);
    };
    const auto reachOf = [&](const KvSeg& seg) {
        if (!seg.visible)
            return Reach();
        const KvPoint& a = points[seg.firstPoint];
        const KvPoint& b = points[seg.firstPoint + 1];
        const double wide = std::max(double(a.screenWidth), double(b.screenWidth)), margin = 4.0 + wide;
        const auto [row0, row1] = within(std::floor(std::min(double(a.sy), double(b.sy)) - margin),
                                         std::floor(std::max(double(a.sy), double(b.sy)) + margin), height);
        const auto [column0, column1] = within(std::floor(std::min(double(a.sx), double(b.sx)) - margin),
                                               std::floor(std::max(double(a.sx), double(b.sx)) + margin), width);
        const double length = std::max(std::fabs(double(a.sx) - b.sx), std::fabs(double(a.sy) - b.sy));
        const double steps = std::min(length, 64.0) * (wide > 1.0 ? 1.0 + std::min(wide, 8.0) : 1.0);
        return Reach{row0, row1, column0, column1, 2 + static_cast<uint32_t>(steps / 8.0)};
    };
    const auto reaches = [](const Reach& r) { return r.row0 <= r.row1 && r.column0 <= r.column1; };

    // On one thread the picture is one tile, walked over the segments in order: no lists, and no
    // segment drawn twice. Otherwise bands of rows of about equal work, then each band's columns
    // split the same way (hair often covers only some of the picture), as many as the threads need
    // to share the work. A segment is weighed where it starts; one that reaches past its tile's
    // edge is walked again by each tile it reaches, so tiles are not made narrow.
    const unsigned threads = Tavrin::ParallelThreadCount();
    KvTiling tiling;
    std::vector<uint32_t> tileStart;
    KvList<uint32_t> tileSegs;
    if (threads <= 1) {
        tiling.tiles.push_back({0, height, 0, width});
    } else {
        KvList<Reach> reach;
        reach.resize(segs.size());
        Tavrin::ParallelFor(static_cast<uint32_t>(segs.size()), [&](uint32_t begin, uint32_t end) {
            for (uint32_t i = begin; i < end; ++i)
                reach[i] = reachOf(segs[i]);
        });
        const std::vector<uint32_t> rowWork = KvWorkByBin(segs.size(), static_cast<size_t>(height), [&](size_t i, auto&& add) {
            if (reaches(reach[i]))
                add(static_cast<size_t>(reach[i].row0), reach[i].work);
        });
        const size_t tiles = std::min<size_t>(64, 16 * size_t(threads)), bands = std::min<size_t>(8, 2 * size_t(threads));
        constexpr int kMinBandRows = 40, kMinTileColumns = 40;
        tiling = KvTileByWork(height, width, rowWork, [&](const std::vector<int>& rowBand) {
            const size_t bandCount = rowBand.empty() ? 0 : static_cast<size_t>(rowBand.back()) + 1;
            return KvWorkByBin(segs.size(), bandCount * width, [&](size_t i, auto&& add) {
                if (reaches(reach[i]))
                    add(static_cast<size_t>(rowBand[static_cast<size_t>(reach[i].row0)]) * width + reach[i].column0, reach[i].work);
            });
        }, bands, tiles, kMinBandRows, kMinTileColumns);
        KvListByPart(segs.size(), static_cast<int>(tiling.tiles.size()), [&](size_t i, auto&& to) {
            if (reaches(reach[i]))
                tiling.ForTilesReaching(reach[i].row0, reach[i].row1, reach[i].column0, reach[i].column1, to);
        }, tileStart, tileSegs);
    }
    const int tileCount = static_cast<int>(tiling.tiles.size());
    // body(segment) for each segment tile t draws, in order.
    const auto forTileSegs = [&](int t, const auto& body) {
        if (tileStart.empty()) {
            for (const KvSeg& seg : segs)
                if (reaches(reachOf(seg)))
                    body(seg);
            return;
        }
        for (uint32_t i = tileStart[static_cast<size_t>(t)]; i != tileStart[static_cast<size_t>(t) + 1]; ++i)
            body(segs[tileSegs[i]]);
    };

    const auto drawTile = [&](int t) {
        const KvTiling::Tile& tile = tiling.tiles[static_cast<size_t>(t)];
        const auto clip = [&tile](auto& draw) {
            draw.rowBegin = tile.row0;
            draw.rowEnd = tile.row1;
            draw.columnBegin = tile.column0;
            draw.columnEnd = tile.column1;
        };
        if (drawImage) {
            KavrLineDraw line(bitmap);
            line.antialias = 1;
            line.sceneDepth = gbuffer != nullptr ? gbuffer->Z() : nullptr;
            line.sceneCoverage = gbuffer != nullptr ? gbuffer->Coverage() : nullptr;
            clip(line);
            // Wide hair's quads, hidden where the rendered scene lies in front.
            KavrTriangleDraw triangle(bitmap);
            triangle.sceneDepth = gbuffer != nullptr ? gbuffer->Z() : nullptr;
            clip(triangle);
            forTileSegs(t, [&](const KvSeg& seg) {
                const KvPoint& a = points[seg.firstPoint];
                const KvPoint& b = points[seg.firstPoint + 1];
                const Point2 p0(a.sx, a.sy), p1(b.sx, b.sy);
                const Color c0(a.u, a.v, a.t), c1(b.u, b.v, b.t);
                const float w0 = a.screenWidth, w1 = b.screenWidth;
                if (w0 <= 1.0f && w1 <= 1.0f) {
                    line.DrawLine(p0, p1, c0, c1, w0, w1, a.z, b.z);
                    return;
                }
                const Point2 n = Point2(p1.y - p0.y, p0.x - p1.x).Normalize();
                const Point2 A = p0 + n * (w0 - 1.0f), B = p0 - n * w0, C = p1 + n * (w1 - 1.0f), D = p1 - n * w1;
                triangle.DrawTriangle(D, C, A, c1, c1, c0, b.z, b.z, a.z);
                triangle.DrawTriangle(D, B, A, c1, c0, c0, b.z, a.z, a.z);
                line.DrawLine(p0 + n * w0, p1 + n * w1, c0, c1, 1.0f, 1.0f, a.z, b.z);
                line.DrawLine(p0 - n * w0, p1 - n * w1, c0, c1, 1.0f, 1.0f, a.z, b.z);
            });
        }
        if (gbufferChannels != 0) {
            KavrGBuffDraw sink = sinkTemplate;
            KavrLineDraw toGBuffer(&sink);
            toGBuffer.antialias = 1;
            clip(toGBuffer);
            forTileSegs(t, [&](const KvSeg& seg) {
                const KvPoint& a = points[seg.firstPoint];
                const KvPoint& b = points[seg.firstPoint + 1];
                const Point2 p0(a.sx, a.sy), p1(b.sx, b.sy);
                const Point2 v0 = moving ? velocities[seg.firstPoint] : Point2(0.0f, 0.0f);
                const Point2 v1 = moving ? velocities[seg.firstPoint + 1] : Point2(0.0f, 0.0f);
                sink.pass = KavrGBuffDraw::DepthPass;
                toGBuffer.DrawLine(p0, p1, Color(v0.x, v0.y, 0.0f), Color(v1.x, v1.y, 0.0f), a.screenWidth, b.screenWidth,
                                   a.z, b.z);
                const Point3 direction = (Point3(b.x, b.y, b.z) - Point3(a.x, a.y, a.z)).Normalize();
                const Color d(direction.x, direction.y, direction.z);
                sink.pass = KavrGBuffDraw::NormalPass;
                toGBuffer.DrawLine(p0, p1, d, d, a.screenWidth, b.screenWidth, a.z, b.z);
            });
        }
    };
    Tavrin::ParallelFor(static_cast<uint32_t>(tileCount), [&](uint32_t begin, uint32_t end) {
        for (uint32_t t = begin; t < end; ++t)
            drawTile(static_cast<int>(t));
    });
}
