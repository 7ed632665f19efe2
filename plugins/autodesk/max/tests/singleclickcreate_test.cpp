/*
 * Drives the single-click creation callback through simulated mouse input and checks the object's
 * position, the creation codes and what the user object is told. The callback is one shared
 * instance, so its user pointer outlives a test unless replaced; each test therefore installs its
 * own user first.
 */
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "nativetools/assert.h"
#include "platform/max/interaction/eventdriver.h"
#include "platform/max/viewport/viewexp.h"
#include "plugins/autodesk/max/singleclickcreatemousecallback.h"

namespace {

using Tavrin::Plugins::Autodesk::Max::ISingleClickCreateMouseCallBackUser;
using Tavrin::Plugins::Autodesk::Max::SingleClickCreateMouseCallBack;

class User : public ISingleClickCreateMouseCallBackUser {
public:
    // Keeps the order of the notifications: true for the start, false for the end.
    void OnCreation(bool started) override { calls.push_back(started); }
    std::vector<bool> calls;
};

ViewExp& TopView()
{
    // One view is shared by the tests; size and camera are set again on every call, so changes do
    // not carry over.
    static ViewExp view;
    view.SetSize(400, 300);
    ViewCamera camera;
    camera.perspective = false;
    camera.orthoWidth = 40.0f;  // ten pixels per unit, the origin in the window centre
    camera.viewTM = TransMatrix(Point3(0.0f, 0.0f, -100.0f));
    view.SetCamera(camera);
    return view;
}

TEST(SingleClickCreate, OneClickPlacesTheObjectAndTellsTheUser)
{
    User user;
    CreateMouseCallBack* callback = SingleClickCreateMouseCallBack::For(&user);
    EXPECT_EQ(callback, &SingleClickCreateMouseCallBack::Instance());
    CreationDriver driver(TopView(), *callback);
    driver.Move(IPoint2(10, 10));
    EXPECT_TRUE(user.calls.empty());
    EXPECT_EQ(driver.Press(IPoint2(250, 100)), CREATE_CONTINUE);
    EXPECT_EQ(user.calls, std::vector<bool>{true});
    EXPECT_EQ(SingleClickCreateMouseCallBack::Instance().firstScreenPoint, IPoint2(250, 100));
    // (250 - 200) / 10 = 5, and since window y runs downwards, (150 - 100) / 10 = 5.
    EXPECT_NEAR(driver.mat.GetTrans().x, 5.0f, 1e-4f);
    EXPECT_NEAR(driver.mat.GetTrans().y, 5.0f, 1e-4f);
    // Dragging before the release moves it.
    EXPECT_EQ(driver.Move(IPoint2(260, 150), MOUSE_LBUTTON), CREATE_CONTINUE);
    EXPECT_NEAR(driver.mat.GetTrans().x, 6.0f, 1e-4f);
    EXPECT_NEAR(driver.mat.GetTrans().y, 0.0f, 1e-4f);
    EXPECT_EQ(driver.Release(IPoint2(270, 150)), CREATE_STOP);
    EXPECT_EQ(user.calls, (std::vector<bool>{true, false}));
    EXPECT_NEAR(driver.mat.GetTrans().x, 7.0f, 1e-4f);
    // The release moved the object to x = 7, but the first world point stays where the button went
    // down.
    EXPECT_NEAR(SingleClickCreateMouseCallBack::Instance().firstWorldPoint.x, 5.0f, 1e-4f);
}

TEST(SingleClickCreate, AbortsOnRequestAndRefusesAThirdPoint)
{
    User user;
    SingleClickCreateMouseCallBack& callback = *static_cast<SingleClickCreateMouseCallBack*>(SingleClickCreateMouseCallBack::For(&user));
    Matrix3 mat;
    // Calling proc directly allows messages and point numbers that a normal click does not
    // produce.
    EXPECT_EQ(callback.proc(&TopView(), MOUSE_ABORT, 0, 0, IPoint2(0, 0), mat), CREATE_ABORT);
    EXPECT_EQ(callback.proc(&TopView(), MOUSE_DBLCLICK, 0, 0, IPoint2(0, 0), mat), CREATE_CONTINUE);
    EXPECT_EQ(callback.override(3), 3);
    EXPECT_TRUE(callback.StartNewCreation());
    EXPECT_FALSE(callback.TolerateOrthoMode());
    Tavrin::AssertManagerInstance()->ResetFailureCount();
    try {
        // Points count from 0, so 2 is the third; the failed assertion surfaces as a logic_error.
        callback.proc(&TopView(), MOUSE_POINT, 2, 0, IPoint2(0, 0), mat);
        ADD_FAILURE() << "a third point was taken";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Assert failed");
    }
    // Neither the abort, the double click nor the refused point reached the user.
    EXPECT_TRUE(user.calls.empty());
    // Without a user nothing is told.
    callback.SetUser(nullptr);
    // The return codes do not depend on a user: point 0 continues and point 1 stops.
    EXPECT_EQ(callback.proc(&TopView(), MOUSE_POINT, 0, 0, IPoint2(200, 150), mat), CREATE_CONTINUE);
    EXPECT_EQ(callback.proc(&TopView(), MOUSE_POINT, 1, 0, IPoint2(200, 150), mat), CREATE_STOP);
}

}  // namespace
