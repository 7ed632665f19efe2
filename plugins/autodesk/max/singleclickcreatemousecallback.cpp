#include "plugins/autodesk/max/singleclickcreatemousecallback.h"

#include "nativetools/assert.h"
#include "platform/max/viewport/viewexp.h"

namespace Tavrin::Plugins::Autodesk::Max {

SingleClickCreateMouseCallBack& SingleClickCreateMouseCallBack::Instance()
{
    static SingleClickCreateMouseCallBack instance;
    return instance;
}

CreateMouseCallBack* SingleClickCreateMouseCallBack::For(ISingleClickCreateMouseCallBackUser* user)
{
    Instance().SetUser(user);
    return &Instance();
}

int SingleClickCreateMouseCallBack::proc(ViewExp* vpt, int msg, int point, int, IPoint2 m, Matrix3& mat)
{
    IPoint2 snapped;
    switch (msg) {
    case MOUSE_FREEMOVE:
        vpt->SnapPreview(m, snapped, nullptr, SNAP_IN_3D);
        return CREATE_CONTINUE;
    case MOUSE_POINT:
    case MOUSE_MOVE:
        if (point == 0) {
            if (user_ != nullptr)
                user_->OnCreation(true);
            firstScreenPoint = m;
            firstWorldPoint = vpt->SnapPoint(m, snapped, nullptr, SNAP_IN_3D);
            mat.SetTrans(firstWorldPoint);
            return CREATE_CONTINUE;
        }
        if (point == 1) {
            mat.SetTrans(vpt->SnapPoint(m, snapped, nullptr, SNAP_IN_3D));
            if (msg == MOUSE_MOVE)
                return CREATE_CONTINUE;
            if (user_ != nullptr)
                user_->OnCreation(false);
            return CREATE_STOP;
        }
        TAVRIN_FAIL();
    case MOUSE_ABORT:
        return CREATE_ABORT;
    default:
        return CREATE_CONTINUE;
    }
}

}  // namespace Tavrin::Plugins::Autodesk::Max
