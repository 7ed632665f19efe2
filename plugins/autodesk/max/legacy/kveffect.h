#pragma once
// The draw-hair effect's pass: generates, shades and draws the frame's hair back to front into
// the rendered bitmap and, on request, into its G-buffer channels.

#include "plugins/autodesk/max/legacy/kvrasterizer.h"

class KvEffect : public KvRasterizer {
public:
    explicit KvEffect(RenderGlobalContext& context);

    void RenderSegs(Bitmap* bitmap);
    void ShadeSegs();
    void RasterizeSegs(Bitmap* bitmap);

    int drawImage = 1;
    ULONG gbufferChannels = 0;  // BMM_CHAN_Z, _UV (accepted, never written), _NORMAL, _COVERAGE, _VELOC
};
