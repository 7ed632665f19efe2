#pragma once
// The fast ray-trace effect's rasterizer: before the frame it generates, self-shadows and shades
// the hair segments and files the visible ones into its screen tree; during rendering it
// composites the hair covering a pixel between two depths of a camera ray.

#include "plugins/autodesk/max/legacy/kvrasterizer.h"
#include "plugins/autodesk/max/legacy/kvscreentree.h"

class KvScreenTracer : public KvRasterizer {
public:
    explicit KvScreenTracer(RenderGlobalContext& context);

    // GenerateStrandSegs, BuildTree, ComputeSelfShad, every visible segment shaded, then the
    // self-shadow factors dropped.
    void Prepare();
    // The points and sorted segments of GenerateSegs without a bitmap: nothing hides the hair.
    void GenerateStrandSegs();
    void BuildTree();
    // The second argument is not read. Answers the pixel's leaf segment count (0 off the tree).
    int ShadePixel(float x, float y, void* unused, float colour[3], float transparency[3], float zFar, float zNear) const;

    const KvScreenTree& Tree() const { return tree_; }

    int leafSegs = 10;
    float leafSize = 20.0f;
    int maxDepth = 999999;
    int allocNodes = 40000;
    int roundCorners = 0;
    int radTest = 1;
    int useVolAtten = 1;
    float extinction = 0.2f;

private:
    KvScreenTree tree_;
};
