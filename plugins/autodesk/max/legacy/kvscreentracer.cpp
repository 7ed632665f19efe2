/*
 * Takes the hair through generation, filing into the screen tree, self-shadowing and shading
 * before the frame, then answers pixel queries from the tree, so Prepare has to finish before
 * ShadePixel is called.
 */
#include "plugins/autodesk/max/legacy/kvscreentracer.h"

KvScreenTracer::KvScreenTracer(RenderGlobalContext& context) : KvRasterizer(context)
{
    clampWidths = 0;
    minWidth = 0.0f;
    maxWidth = 1.0f;
    selfShadowDefault = 0;
}

void KvScreenTracer::GenerateStrandSegs() { GenerateSegs(nullptr, 1); }

void KvScreenTracer::BuildTree()
{
    KvScreenTreeSettings settings;
    settings.leafSegs = leafSegs;
    settings.leafSize = leafSize;
    settings.allocNodes = allocNodes;
    settings.roundCorners = roundCorners != 0;
    settings.radTest = radTest != 0;
    tree_.Build(points, segs, renderContext->devWidth, renderContext->devHeight, settings);
}

void KvScreenTracer::Prepare()
{
    GenerateStrandSegs();
    BuildTree();
    ComputeSelfShad();
    ShadeVisibleSegs();
    // BuildTree copied the points' values before self-shadowing and shading ran; without this
    // second copy ShadePixel would blend the values from before them.
    tree_.RefreshShading();
    selfShadow.clear();
}

int KvScreenTracer::ShadePixel(float x, float y, void*, float colour[3], float transparency[3], float zFar,
                               float zNear) const
{
    return tree_.ShadePixel(x, y, colour, transparency, zFar, zNear);
}
