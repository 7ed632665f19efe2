// The Qt widgets run offscreen; the one application is made before any test.
#include <cstdlib>

#include <gtest/gtest.h>

#include "plugins/autodesk/max/qt/qthostui.h"

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    Tavrin::Plugins::GetQApplication();
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    Tavrin::Plugins::ReleaseMainWindowWidget();
    return result;
}
