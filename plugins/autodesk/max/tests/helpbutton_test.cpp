/*
 * Checks how a help topic number becomes a page and help file path, and how a dialog's help
 * control gets its image and tip. The path test points configuration directory 4 at a known
 * folder, walks the topics in order, then tries numbers outside the range, relying on the last
 * composed topic being remembered in between. The dialog test opens two dialogs from resources,
 * one with the help control and one without, and reads their custom buttons back. The directory
 * and the remembered topic outlive a single call, so the path test resets both at its end.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/max/core/pathconfig.h"
#include "platform/max/customui/customcontrols.h"
#include "platform/win32/dialogs.h"
#include "platform/win32/imagelists.h"
#include "platform/win32/windows.h"
#include "plugins/autodesk/max/entry/startup.h"
#include "plugins/autodesk/max/kavrilon/private/helpbutton.h"
#include "plugins/autodesk/max/services/cursors.h"
#include "plugins/autodesk/max/services/resourcetable.h"

namespace {

namespace Kv = Tavrin::Plugins::Autodesk::Max::Kavrilon;

// TRUE for WM_INITDIALOG lets the dialog manager set the default focus; zero for other messages
// leaves them to its default handling.
INT_PTR CALLBACK HelpTestNoProc(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }

HWND OpenHelpTestDialog(int id)
{
    Kv::GetResourceTable();
    return CreateDialogParamW(Kv::ModuleHandle(), MAKEINTRESOURCEW(id), nullptr, HelpTestNoProc, 0);
}

}  // namespace

TEST(HelpButton, EveryTopicFormsItsPageAndTheHelpFileTopicsOutsideDoNothing)
{
    // The position in this list is the topic number. It has 18 entries, so a larger
    // kHelpTopicCount needs more names here or the loop reads past the end.
    const char* pages[] = {"Curling",          "Clustering",        "Length",          "Guide_Clustering",
                           "Shadow_Maps",      "Rasterizer",        "Raytracer",       "Guides_From_Surface",
                           "Hair_From_Guides", "Mesh_From_Strands", "Dynamics",        "Shells",
                           "Render_Settings",  "Detail",            "Surface_Comb",    "Guide_Channels",
                           "Ground",           "Presets"};
    IPathConfigMgr* paths = IPathConfigMgr::GetPathConfigMgr();
    const std::string previous = paths->GetDir(4);
    paths->SetDir(4, "/opt/kvmax/help");
    for (int topic = 0; topic < Kv::kHelpTopicCount; ++topic) {
        SCOPED_TRACE(topic);
        const auto composed = Kv::ComposeHelpTopicPath(topic);
        ASSERT_TRUE(composed.has_value());
        EXPECT_EQ(composed->page, pages[topic]);
        // The file name is joined with a backslash whatever separators the directory itself uses.
        EXPECT_EQ(composed->helpFile, "/opt/kvmax/help\\KvHelp.chm");
        ASSERT_TRUE(Kv::LastComposedHelpTopic().has_value());
        EXPECT_EQ(Kv::LastComposedHelpTopic()->page, pages[topic]);
    }
    // 18 is the first number past the last topic, 17. The last value is the smallest int, written
    // as a difference because 2147483648 does not fit an int.
    for (int outside : {-1, 18, 1000, -2147483647 - 1}) {
        SCOPED_TRACE(outside);
        EXPECT_FALSE(Kv::ComposeHelpTopicPath(outside).has_value());
        EXPECT_EQ(Kv::HelpTopicPageName(outside), nullptr);
        ASSERT_TRUE(Kv::LastComposedHelpTopic().has_value()) << "an outside topic does nothing, not even forget";
        // Topic 17, the last one the loop above composed.
        EXPECT_EQ(Kv::LastComposedHelpTopic()->page, "Presets");
    }
    paths->SetDir(4, previous);
    Kv::ForgetComposedHelpTopic();
}

TEST(HelpButton, TheCustomButtonGetsTheWideHelpImageAndTipOtherDialogsAreLeftAlone)
{
    HWND withHelp = OpenHelpTestDialog(159);
    ASSERT_NE(withHelp, nullptr);
    Kv::SetupHelpButton(withHelp);
    ICustButton* help = GetICustButton(GetDlgItem(withHelp, Kv::kHelpButtonControl));
    ASSERT_NE(help, nullptr);
    HIMAGELIST list = help->GetImageList();
    EXPECT_EQ(list, Tavrin::Plugins::GetButtonImageList(Tavrin::Plugins::GetButtonImageLists(), 13));
    int width = 0, height = 0;
    ASSERT_TRUE(ImageList_GetIconSize(list, &width, &height));
    EXPECT_EQ(width, 32);
    EXPECT_EQ(height, 16);
    EXPECT_EQ(help->GetCurrentImage(), 0);
    // A disabled button would switch to another index if its states had separate images.
    help->Enable(FALSE);
    EXPECT_EQ(help->GetCurrentImage(), 0) << "one image for all four states";
    EXPECT_EQ(help->GetTooltip(), "Click for help");
    ReleaseICustButton(help);
    // The dialog's other buttons keep what they had.
    ICustButton* paint = GetICustButton(GetDlgItem(withHelp, 1513));
    ASSERT_NE(paint, nullptr);
    EXPECT_EQ(paint->GetImageList(), nullptr);
    EXPECT_EQ(paint->GetTooltip(), "");
    ReleaseICustButton(paint);
    DestroyWindow(withHelp);

    // Without control 1153 the dialog opens and nothing is dressed.
    HWND without = OpenHelpTestDialog(146);
    ASSERT_NE(without, nullptr);
    ASSERT_EQ(GetDlgItem(without, Kv::kHelpButtonControl), nullptr);
    Kv::SetupHelpButton(without);
    ICustButton* add = GetICustButton(GetDlgItem(without, 1165));
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add->GetImageList(), nullptr);
    EXPECT_EQ(add->GetTooltip(), "");
    ReleaseICustButton(add);
    DestroyWindow(without);
    // Nothing is left to inspect after a null dialog; the call just has to return.
    Kv::SetupHelpButton(nullptr);
}
