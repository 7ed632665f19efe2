#include <gtest/gtest.h>

#include <dlfcn.h>

#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/max/classes/dlldir.h"
#include "platform/max/core/interface.h"
#include "platform/max/maxscript/primitives.h"
#include "platform/max/refs/reference.h"
#include "platform/win32/windows.h"

namespace {

class DllDirTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = std::filesystem::temp_directory_path() / ("kvmax_plugins_" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        std::filesystem::copy_file(MAXSDK_TEST_PLUGIN, folder / "b_good.so", std::filesystem::copy_options::overwrite_existing);
        std::ofstream(folder / "a_broken.so") << "not a library";
        std::ofstream(folder / "readme.txt") << "ignored";
    }
    void TearDown() override { std::filesystem::remove_all(folder); }
    std::filesystem::path folder;
};

TEST_F(DllDirTest, BrokenLibrariesAreReportedAndSkipped)
{
    DllDir directory;
    EXPECT_EQ(directory.LoadFolder(folder.string()), 1);
    ASSERT_EQ(directory.Errors().size(), 1u);
    EXPECT_EQ(directory.Errors()[0].rfind("a_broken.so: ", 0), 0u) << directory.Errors()[0];
    ASSERT_EQ(directory.Count(), 1);
    EXPECT_EQ(directory[0].description, "Test plug-in");
    ASSERT_EQ(directory.Classes().size(), 1u) << "the null descriptor is skipped";

    ClassDesc* desc = directory.FindClass(GEOMOBJECT_CLASS_ID, Class_ID(0x1234, 0x5678));
    ASSERT_NE(desc, nullptr);
    EXPECT_EQ(directory.FindClass(OSM_CLASS_ID, Class_ID(0x1234, 0x5678)), nullptr) << "the super class matters";
    EXPECT_EQ(directory.ClassesOf(GEOMOBJECT_CLASS_ID).size(), 1u);
    auto* object = static_cast<ReferenceTarget*>(desc->Create(FALSE));
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->ClassID(), Class_ID(0x1234, 0x5678));
    object->DeleteThis();

    // The host's order: version, description, deferral, start-up, count, then each class.
    auto calls = reinterpret_cast<const char* (*)()>(dlsym(directory[0].handle, "TestPluginCalls"));
    ASSERT_NE(calls, nullptr);
    EXPECT_STREQ(calls(), "VDAINCC");
    directory.UnloadAll();
    EXPECT_STREQ(calls(), "VDAINCCS");
}

// A process that ends with a plug-in loaded in the host shuts it down while the plug-in's own
// objects and the host's lists still exist, not from the host's static destructor after them.
TEST_F(DllDirTest, AProcessEndingWithAPluginLoadedShutsItDownBeforeItsObjectsGo)
{
    // A name of its own, so the child maps the library afresh after the host exists.
    const std::filesystem::path library = folder / "exit_order.so";
    std::filesystem::copy_file(MAXSDK_TEST_PLUGIN, library, std::filesystem::copy_options::overwrite_existing);
    const std::filesystem::path record = folder / "shutdown.txt";
    EXPECT_EXIT(
        {
            ::setenv("DLLDIR_TEST_SHUTDOWN_RECORD", record.c_str(), 1);
            if (!GetCOREInterface()->GetDllDir().LoadLibrary(library.string()))
                std::_Exit(3);
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
    std::ifstream in(record);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "while the plug-in's objects lived");
}

def_visible_primitive(dlldirtest_which, "DllDirTestWhich")
{
    return Integer::intern(1);
}

// A library the host lets go of stays mapped; its script functions must stop answering.
TEST_F(DllDirTest, UnloadingALibraryBringsBackTheFunctionsItShadowed)
{
    const auto which = [] {
        const Primitive* found = MaxScript::FindPrimitive(L"dlldirtestwhich");
        return found ? found->apply(nullptr, 0)->to_int() : 0;
    };
    EXPECT_EQ(which(), 1);
    DllDir directory;
    ASSERT_EQ(directory.LoadFolder(folder.string()), 1);
    EXPECT_EQ(which(), 2);
    directory.UnloadAll();
    EXPECT_EQ(which(), 1);
}

LRESULT DllDirHostWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcW(window, message, wParam, lParam);
}

// Window classes are found by name alone, so a class left behind by a copy the host let go of
// would serve the next copy (or the host) with the old copy's procedure.
TEST_F(DllDirTest, UnloadingALibraryTakesItsWindowClassesAlong)
{
    const auto procedure = [](const wchar_t* name) {
        WNDCLASSW found;
        return GetClassInfoW(nullptr, name, &found) ? found.lpfnWndProc : nullptr;
    };
    WNDCLASSW host;
    host.lpfnWndProc = DllDirHostWindowProc;
    host.lpszClassName = L"DllDirHostWindow";
    ASSERT_NE(RegisterClassW(&host), 0);
    DllDir directory;
    ASSERT_EQ(directory.LoadFolder(folder.string()), 1);
    const auto plugin = reinterpret_cast<WNDPROC>(dlsym(directory[0].handle, "TestPluginWindowProc"));
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(procedure(L"DllDirTestWindow"), plugin);
    HWND window = CreateWindowExW(0, L"DllDirTestWindow", L"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    directory.UnloadAll();
    EXPECT_EQ(procedure(L"DllDirTestWindow"), nullptr);
    EXPECT_EQ(procedure(L"DllDirHostWindow"), DllDirHostWindowProc) << "the host's classes stay";
    EXPECT_TRUE(IsWindow(window)) << "a window of the class outlives it";
    DestroyWindow(window);

    // The name is free for the next to register it, and the library, loaded again, registers it again.
    WNDCLASSW again = host;
    again.lpszClassName = L"DllDirTestWindow";
    ASSERT_NE(RegisterClassW(&again), 0);
    EXPECT_EQ(procedure(L"DllDirTestWindow"), DllDirHostWindowProc);
    UnregisterClassW(L"DllDirTestWindow", nullptr);
    ASSERT_EQ(directory.LoadFolder(folder.string()), 1);
    EXPECT_EQ(procedure(L"DllDirTestWindow"), plugin);
    directory.UnloadAll();
    UnregisterClassW(L"DllDirHostWindow", nullptr);
}

TEST_F(DllDirTest, MissingFolderIsAnError)
{
    DllDir directory;
    EXPECT_EQ(directory.LoadFolder((folder / "absent").string()), 0);
    EXPECT_EQ(directory.Errors().size(), 1u);
}

}  // namespace
