/*
 * Checks resource lookup by module and id, first with a table registered for the test program
 * itself, then with one exported by a loaded library. Strings, bitmaps, cursors and image lists
 * are read through the Windows calls, and the failing lookups are checked beside the working ones.
 * The last tests cover the loader's error text and module paths, including buffers too short for
 * the path.
 */
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "nativetools/stringtools.h"
#include "platform/win32/imagelists.h"
#include "platform/win32/modules.h"
#include "platform/win32/resources.h"

namespace {

const Win32::StringResource kStrings[] = {{1, L"TAVRIN Kavrilon"}, {2, L"A longer text"}};
const Win32::BitmapResource kBitmaps[] = {{188, 256, 32, nullptr, 0}, {157, 84, 12, nullptr, 0}};
const Win32::CursorResource kCursors[] = {{114, 32, 32, 4, 4}};
// Each array is followed by its length, which must be kept in step by hand; a kind without entries
// is a null pointer and 0.
const Win32::ResourceTable kResourceTable = {kStrings, 2, nullptr, 0, kBitmaps, 2, kCursors, 1};

class Resources : public testing::Test {
protected:
    void SetUp() override
    {
        // Any address inside a module identifies it, and the table is itself an object of this
        // program.
        module = Win32::GetModuleOf(reinterpret_cast<const void*>(&kResourceTable));
        Win32::RegisterResourceTable(module, &kResourceTable);
    }
    // A null table withdraws the registration, so it does not leak into later tests.
    void TearDown() override { Win32::RegisterResourceTable(module, nullptr); }
    HINSTANCE module = nullptr;
};

TEST_F(Resources, StringsLoadIntoBuffersOfAnySize)
{
    wchar_t buffer[260];
    EXPECT_EQ(LoadStringW(module, 1, buffer, 260), 15);
    EXPECT_EQ(std::wstring(buffer), L"TAVRIN Kavrilon");
    wchar_t small[5];
    // Five places hold four characters and the terminator: "A lo".
    EXPECT_EQ(LoadStringW(module, 2, small, 5), 4);  // cut, zero-terminated
    EXPECT_EQ(std::wstring(small), L"A lo");
    const wchar_t* direct = nullptr;
    // With a buffer length of 0 the argument is instead the place for a pointer to the stored
    // string, hence the cast; the answer is the full length, 13.
    EXPECT_EQ(LoadStringW(module, 2, reinterpret_cast<wchar_t*>(&direct), 0), 13);
    EXPECT_EQ(std::wstring(direct), L"A longer text");
    buffer[0] = L'x';
    EXPECT_EQ(LoadStringW(module, 3, buffer, 260), 0);
    // A null module finds no string, although the table belongs to the executable.
    EXPECT_EQ(LoadStringW(nullptr, 1, buffer, 260), 0);
}

TEST_F(Resources, BitmapsCursorsAndImageLists)
{
    HBITMAP bitmap = LoadBitmapW(module, MAKEINTRESOURCEW(188));
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(Win32::GetBitmapInfo(bitmap)->width, 256);
    EXPECT_EQ(LoadBitmapW(module, MAKEINTRESOURCEW(189)), nullptr);

    HIMAGELIST list = ImageList_Create(32, 32, ILC_COLOR32, 8, 0);
    // The answer is the index of the first image added. The strip is cut by the list's image
    // width: 256 / 32 gives 8 images.
    EXPECT_EQ(ImageList_Add(list, bitmap, nullptr), 0);
    EXPECT_EQ(ImageList_GetImageCount(list), 8);
    EXPECT_EQ(ImageList_Add(list, nullptr, nullptr), -1);
    EXPECT_TRUE(DeleteObject(bitmap));
    // The handle died with the first call, so a second deletion must report failure.
    EXPECT_FALSE(DeleteObject(bitmap));
    EXPECT_EQ(ImageList_GetImageCount(list), 8);  // the list keeps its own copy
    EXPECT_TRUE(ImageList_Destroy(list));
    EXPECT_EQ(ImageList_GetImageCount(list), 0);

    HCURSOR cursor = LoadCursorW(module, MAKEINTRESOURCEW(114));
    EXPECT_NE(cursor, nullptr);
    // Loading the same cursor twice must give the same handle.
    EXPECT_EQ(LoadCursorW(module, MAKEINTRESOURCEW(114)), cursor);
    EXPECT_EQ(LoadCursorW(module, MAKEINTRESOURCEW(121)), nullptr);
    EXPECT_NE(LoadCursorW(nullptr, IDC_ARROW), nullptr);
    EXPECT_NE(LoadCursorW(nullptr, IDC_HAND), LoadCursorW(nullptr, IDC_CROSS));
}

#ifdef KAVRILON_RESOURCE_MODULE
TEST(ResourceModules, ALoadedLibraryServesItsExportedTable)
{
    const std::wstring path = Tavrin::Utf8ToUtf16(KAVRILON_RESOURCE_MODULE);
    HMODULE library = LoadLibraryExW(path.c_str(), nullptr, 0);
    ASSERT_NE(library, nullptr) << Win32::GetLastLoadError();
    wchar_t buffer[32];
    EXPECT_EQ(LoadStringW(library, 1, buffer, 32), 7);
    EXPECT_EQ(std::wstring(buffer), L"Bonjour");
    EXPECT_EQ(Win32::FindBitmap(library, 504)->width, 64);

    wchar_t name[1024];
    const DWORD length = GetModuleFileNameW(library, name, 1024);
    // The name is built from the returned length, which leaves out the terminator.
    EXPECT_EQ(std::filesystem::path(Tavrin::Utf16ToUtf8(std::wstring(name, length))),
              std::filesystem::path(KAVRILON_RESOURCE_MODULE));
    EXPECT_EQ(GetModuleHandleW(path.c_str()), library);
    EXPECT_TRUE(FreeLibrary(library));
    // One load is balanced by one free, so the second free has nothing to release. The lookups
    // above come first because the table lives in the library.
    EXPECT_FALSE(FreeLibrary(library));
}
#endif

TEST(ResourceModules, AMissingLibraryFailsWithTheLoaderText)
{
    EXPECT_EQ(LoadLibraryExW(L"/nonexistent/Tavrin.Plugins.Autodesk.Max.Kavrilon.fr-FR.so", nullptr, 0), nullptr);
    EXPECT_NE(std::string(Win32::GetLastLoadError()).find("No such file"), std::string::npos);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(ModuleFileName, ShortBuffersAreCutAndAnsweredWithTheirSize)
{
    HMODULE self = Win32::GetModuleOf(reinterpret_cast<const void*>(&kResourceTable));
    wchar_t full[4096];
    const DWORD length = GetModuleFileNameW(self, full, 4096);
    ASSERT_GT(length, 4u);
    EXPECT_EQ(std::filesystem::path(Tavrin::Utf16ToUtf8(full)), std::filesystem::read_symlink("/proc/self/exe"));
    EXPECT_EQ(GetModuleFileNameW(nullptr, full, 4096), length);  // null is the executable

    wchar_t cut[4];
    // A cut path is answered with the buffer size, not the characters copied: 4 here, for three
    // characters and a terminator.
    EXPECT_EQ(GetModuleFileNameW(self, cut, 4), 4u);
    EXPECT_EQ(std::wstring(cut), std::wstring(full, 3));
    // The doubling loop of a caller ends with the whole path.
    std::wstring buffer(8, L'\0');
    DWORD answered = 0;
    // An answer of size - 1 or more is treated as cut. A path of 40 characters takes the buffer
    // through 8, 16 and 32 to 64, where 40 < 63 ends the loop.
    while ((answered = GetModuleFileNameW(self, buffer.data(), static_cast<DWORD>(buffer.size()))) >= buffer.size() - 1)
        buffer.resize(buffer.size() * 2);
    EXPECT_EQ(buffer.substr(0, answered), std::wstring(full, length));
}

}  // namespace
