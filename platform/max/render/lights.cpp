#include "platform/max/render/lights.h"

#include <algorithm>

#include "platform/max/core/inode.h"

int ObjLightDesc::Update(TimeValue t, const RendContext& rc, RenderGlobalContext*, BOOL shadows, BOOL)
{
    Object* object = inode != nullptr ? inode->EvalWorldState(t).obj : nullptr;
    if (object == nullptr || object->SuperClassID() != LIGHT_CLASS_ID)
        return 0;
    auto* light = static_cast<LightObject*>(object);
    ls = light->EvalLightState(t);
    ls.tm = inode->GetObjectTM(t);
    const Color level = rc.GlobalLightLevel();
    ls.color = Color(ls.color.r * level.r, ls.color.g * level.g, ls.color.b * level.b);
    castsShadows = shadows && ls.shadow;
    return 1;
}

int ObjLightDesc::UpdateViewDepParams(const Matrix3& worldToCam)
{
    lightToCam = ls.tm * worldToCam;
    lightPos = lightToCam.GetTrans();
    // A directional light shines down its -Z.
    lightDir = VectorTransform(lightToCam, Point3(0.0f, 0.0f, 1.0f)).Normalize();
    return 1;
}

BOOL ObjLightDesc::Illuminate(ShadeContext& sc, Point3& normal, Color& color, Point3& dir, float& dotNL,
                              float& diffuseCoef)
{
    if (!ls.on)
        return FALSE;
    dir = ls.type == DIRECT_LGT ? lightDir : (lightPos - sc.P()).Normalize();
    color = ls.color * ls.intens;
    dotNL = DotProd(normal, dir);
    diffuseCoef = std::max(0.0f, dotNL);
    return TRUE;
}

ObjLightDesc* GenLight::CreateLightDesc(INode* node, BOOL) { return new ObjLightDesc(node); }

LightState GenLight::EvalLightState(TimeValue)
{
    LightState state;
    state.type = type_;
    state.color = colour_;
    state.intens = intensity_;
    state.on = on_;
    state.shadow = shadow_;
    return state;
}

ObjLightDesc* SkyLight::CreateLightDesc(INode* node, BOOL)
{
    auto* desc = new ObjLightDesc(node);
    desc->ambientOnly = TRUE;
    return desc;
}

LightState SkyLight::EvalLightState(TimeValue)
{
    LightState state;
    state.on = on_;
    return state;
}

BOOL GetViewParamsFromNode(INode* node, ViewParams& params, TimeValue t)
{
    if (node == nullptr)
        return FALSE;
    params = ViewParams();
    params.affineTM = Inverse(node->GetObjectTM(t));
    Object* object = node->EvalWorldState(t).obj;
    if (object != nullptr && object->SuperClassID() == LIGHT_CLASS_ID &&
        static_cast<LightObject*>(object)->EvalLightState(t).type == DIRECT_LGT) {
        params.projType = 1;
        params.zoom = 100.0f;
    }
    return TRUE;
}
