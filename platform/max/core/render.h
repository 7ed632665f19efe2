#pragma once
// What a render does to the scene, without producing pixels: it tells every object and modifier
// that a render begins and ends, sends the pre-evaluation notification before each frame, and
// collects each renderable node's render mesh in world space, deleting what the objects said to
// delete.

#include <string>
#include <vector>

#include "platform/max/meshes/mesh.h"
#include "platform/max/pipeline/object.h"

class Interface;

constexpr ULONG RENDERBEGIN_IN_MEDIT = 1;

struct RenderedNode {
    INode* node = nullptr;
    // In world space.
    Mesh mesh;
    // The object asked for its mesh to be deleted after use.
    bool deleted = false;
};

// A camera at cameraTM (looking down its -Z) with a horizontal field of view in radians.
View MakeRenderView(const Matrix3& cameraTM, float fov, int width, int height);

class RenderSession {
public:
    explicit RenderSession(Interface& core);
    ~RenderSession();
    RenderSession(const RenderSession&) = delete;
    RenderSession& operator=(const RenderSession&) = delete;

    // RenderBegin on every object, modifier and material the nodes reach, each once.
    void Begin(TimeValue t, ULONG flags = 0);
    std::vector<RenderedNode> RenderFrame(TimeValue t, View& view);
    // One frame seen through several views (cameras of a batch, stereo eyes): each node's world
    // state is evaluated once and its render mesh asked for per view; one list per view.
    std::vector<std::vector<RenderedNode>> RenderViews(TimeValue t, const std::vector<View*>& views);
    // RenderEnd on the same set; also run by the destructor when Begin was not matched.
    void End(TimeValue t);

private:
    Interface& core_;
    std::vector<Animatable*> begun_;
    bool open_ = false;
};
