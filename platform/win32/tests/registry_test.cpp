/*
 * Exercises the registry calls end to end: keys and values written through one handle and read
 * through another, a store saved to a text file and loaded again, and malformed files that must be
 * refused. The registry is state shared by the whole process, so the fixture clears it before and
 * after each test. The two string helpers carry the size arithmetic for REG_SZ values, and files
 * go to a folder that teardown removes.
 */
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "nativetools/stringtools.h"
#include "platform/win32/registry.h"

namespace {

std::filesystem::path TemporaryFile(const char* name)
{
    // The process id in the folder name keeps test programs running at the same time from
    // overwriting each other's files.
    const auto folder = std::filesystem::temp_directory_path() / ("kv-registry-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    return folder / name;
}

void SetString(HKEY key, const wchar_t* name, const std::wstring& value)
{
    // The size is in bytes and counts the terminating zero: "de-DE" is stored as 6 *
    // sizeof(wchar_t) bytes.
    const DWORD size = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ(RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), size), ERROR_SUCCESS);
}

std::wstring GetString(HKEY key, const wchar_t* name)
{
    DWORD size = 0;
    DWORD type = 0;
    // A null data pointer asks for type and size only, so the buffer below can be allocated to
    // fit.
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ)
        return L"<missing>";
    std::wstring value(size / sizeof(wchar_t), L'\0');
    RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(value.data()), &size);
    // Going through c_str() stops at the stored terminator; returning value itself would keep that
    // zero and compare unequal to a literal.
    return value.c_str();
}

class Registry : public testing::Test {
protected:
    void SetUp() override { Win32::ClearRegistry(); }
    void TearDown() override
    {
        Win32::ClearRegistry();
        // The name "x" is only a way to get at the folder; no such file is written.
        std::filesystem::remove_all(TemporaryFile("x").parent_path());
    }
};

TEST_F(Registry, KeysAndValuesRoundTripWithoutCase)
{
    HKEY key = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Tavrin\\Kavrilon", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
    SetString(key, L"Path", L"C:/grooms");
    const DWORD number = 250;
    RegSetValueExW(key, L"Limit", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
    RegCloseKey(key);

    HKEY again = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"software\\TAVRIN\\kavrilon", 0, KEY_READ, &again), ERROR_SUCCESS);
    EXPECT_EQ(GetString(again, L"path"), L"C:/grooms");
    DWORD read = 0;
    // Two bytes are too few for a DWORD: the call must fail and put the needed 4 into size, which
    // the next call then passes on unchanged.
    DWORD size = 2;
    EXPECT_EQ(RegQueryValueExW(again, L"Limit", nullptr, nullptr, reinterpret_cast<BYTE*>(&read), &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(RegQueryValueExW(again, L"Limit", nullptr, nullptr, reinterpret_cast<BYTE*>(&read), &size), ERROR_SUCCESS);
    EXPECT_EQ(read, 250u);
    EXPECT_EQ(RegQueryValueExW(again, L"Other", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteValueW(again, L"PATH"), ERROR_SUCCESS);
    EXPECT_EQ(GetString(again, L"Path"), L"<missing>");
    RegCloseKey(again);

    HKEY missing = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Other", 0, KEY_READ, &missing), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Tavrin"), ERROR_INVALID_PARAMETER);  // has a subkey
    EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Tavrin\\Kavrilon"), ERROR_SUCCESS);
    // Closing takes the handle by value, so again still holds the old number, and that number must
    // no longer be accepted.
    EXPECT_EQ(RegSetValueExW(again, L"x", 0, REG_SZ, nullptr, 0), ERROR_INVALID_HANDLE);  // closed handle
}

TEST_F(Registry, IsSavedToItsFileAndReadBack)
{
    const auto path = TemporaryFile("registry.txt");
    ASSERT_TRUE(Win32::SetRegistryFile(Tavrin::Utf8ToUtf16(path.string())));
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Tavrin", 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
    SetString(key, L"Language", L"de-DE");
    RegCloseKey(key);

    // With the memory emptied, the value read below can only have come from the file.
    Win32::ClearRegistry();
    ASSERT_TRUE(Win32::SetRegistryFile(Tavrin::Utf8ToUtf16(path.string())));
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Tavrin", 0, KEY_READ, &key), ERROR_SUCCESS);
    EXPECT_EQ(GetString(key, L"Language"), L"de-DE");
    RegCloseKey(key);
}

TEST_F(Registry, ACorruptFileIsRefusedAndLeavesAnEmptyRegistry)
{
    const auto path = TemporaryFile("corrupt.txt");
    // The first text lacks the header; the others have a good header and one fault each.
    const char* contents[] = {
        "not a registry\n",
        "KavrilonRegistry 1\nname=1:00\n",               // a value before any key
        "KavrilonRegistry 1\n[HKEY_CURRENT_USER\\A]\nname=1:0\n",   // odd hex
        "KavrilonRegistry 1\n[HKEY_CURRENT_USER\\A]\nname=x:00\n",  // bad type
        "KavrilonRegistry 1\n[HKEY_CURRENT_USER\\A\nname=1:00\n",   // unclosed key
        "KavrilonRegistry 1\n[HKEY_CURRENT_USER\\A]\nname=1:zz\n",  // not hex
    };
    for (const char* text : contents) {
        SCOPED_TRACE(text);
        // The temporary stream is destroyed at the end of this statement, so the text is flushed
        // and closed before it is loaded.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        EXPECT_FALSE(Win32::SetRegistryFile(Tavrin::Utf8ToUtf16(path.string())));
        HKEY key = nullptr;
        // In three of the cases a well-formed line for key A comes before the fault, so this
        // catches a loader that keeps what it read before failing.
        EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"A", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    }
    // A file that does not exist yet is no error, unlike a corrupt one.
    EXPECT_TRUE(Win32::SetRegistryFile(Tavrin::Utf8ToUtf16(TemporaryFile("absent.txt").string())));
}

}  // namespace
