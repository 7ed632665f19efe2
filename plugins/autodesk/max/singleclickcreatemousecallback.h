#pragma once
// Creation with one click: the object appears where the user clicks; dragging before the release
// moves it. One process-wide instance serves every object that creates this way.

#include "platform/max/interaction/mouse.h"
#include "platform/max/values/point3.h"

namespace Tavrin::Plugins::Autodesk::Max {

class ISingleClickCreateMouseCallBackUser {
public:
    // True when creation starts, false when it ends.
    virtual void OnCreation(bool started) = 0;

protected:
    ~ISingleClickCreateMouseCallBackUser() = default;
};

class SingleClickCreateMouseCallBack : public CreateMouseCallBack {
public:
    static SingleClickCreateMouseCallBack& Instance();
    // What an object's GetCreateMouseCallBack answers: the shared instance, with the object as its user.
    static CreateMouseCallBack* For(ISingleClickCreateMouseCallBackUser* user);

    void SetUser(ISingleClickCreateMouseCallBackUser* user) { user_ = user; }
    ISingleClickCreateMouseCallBackUser* User() const { return user_; }
    int proc(ViewExp* vpt, int msg, int point, int flags, IPoint2 m, Matrix3& mat) override;

    IPoint2 firstScreenPoint;
    ::Point3 firstWorldPoint;

private:
    ISingleClickCreateMouseCallBackUser* user_ = nullptr;
};

}  // namespace Tavrin::Plugins::Autodesk::Max
