#include "nativetools/dynamiclibrary.h"

#include <cstdlib>
#include <dlfcn.h>
#include <optional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "nativetools/paths.h"
#include "nativetools/stringtools.h"
#include "nativetools/tests/logcapture.h"

namespace Tavrin {
namespace {

#ifdef KAVRILON_WINTAB_LIBRARY
std::wstring StandInPath() { return ToWideString(KAVRILON_WINTAB_LIBRARY); }
#else
// An empty path is the sign that REQUIRE_STAND_IN tests for.
std::wstring StandInPath() { return {}; }
#endif

// This has to be a macro because GTEST_SKIP returns from the function it stands in; inside a
// helper it would leave the helper and the test would go on. The do/while form makes it a single
// statement that takes a semicolon.
#define REQUIRE_STAND_IN()                                        \
    do {                                                          \
        if (StandInPath().empty())                                \
            GTEST_SKIP() << "the stand-in tablet driver is not built"; \
    } while (false)

// Returns a copy, since the pointer from getenv may not survive a later setenv. An unset variable
// gives nullopt and an empty one gives an empty string, a difference the restoring tests depend
// on.
std::optional<std::string> ReadVariable(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

// Puts a variable back as it was when the test began.
class VariableGuard {
public:
    // Reads the value at construction, so the guard must be created before the test changes the
    // variable.
    explicit VariableGuard(const char* name) : name(name), value(ReadVariable(name)) {}
    ~VariableGuard()
    {
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }

private:
    // The pointer is kept without copying the text, so the name must outlive the guard; the
    // callers pass string literals.
    const char* name;
    std::optional<std::string> value;
};

bool IsLoaded(const std::wstring& path)
{
    // RTLD_NOLOAD returns a handle if the module is resident and does not load it otherwise. A
    // successful call still adds a reference, so without the dlclose below the probe itself would
    // keep the module loaded.
    void* handle = ::dlopen(ToFileSystemPath(path).c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!handle)
        return false;
    ::dlclose(handle);
    return true;
}

TEST(DynamicLibrary, LoadsFromTheDirectoryAtTheFirstAttempt)
{
    REQUIRE_STAND_IN();
    // Restores PATH even when an ASSERT leaves the test early.
    VariableGuard guard("PATH");
    const std::optional<std::string> pathBefore = ReadVariable("PATH");
    // A marker text, so that a write to the error string during a successful load would be
    // noticed.
    std::string error = "untouched";
    DynamicLibrary library = DynamicLibrary::Load(L"Wintab32", GetDirectoryPart(StandInPath()), &error);
    // operator! is true when no module is held, hence the double negative for a successful load.
    ASSERT_FALSE(!library);
    EXPECT_EQ(error, "untouched");
    EXPECT_EQ(ReadVariable("PATH"), pathBefore);
    EXPECT_NE(GetDynamicLibrarySymbol(library.GetHandle(), "WTInfoW"), nullptr);
    EXPECT_EQ(GetDynamicLibrarySymbol(library.GetHandle(), "NoSuchEntryPoint"), nullptr);
}

TEST(DynamicLibrary, JoinsSubFolderOfTheNameAndTrimsTheDirectory)
{
    REQUIRE_STAND_IN();
    const std::wstring folder = GetDirectoryPart(StandInPath());
    const std::wstring parent = GetDirectoryPart(folder);
    // Moves the last folder from the directory into the name, with a Windows separator: for /x/y
    // the directory becomes /x and the name y\Wintab32. The loader has to join and convert them.
    const std::wstring name = GetFileNamePart(folder) + L"\\Wintab32";
    std::string error;
    EXPECT_FALSE(!DynamicLibrary::Load(name, parent, &error)) << error;
    EXPECT_FALSE(!DynamicLibrary::Load(L"Wintab32", L" \t" + folder + L"\r\n", &error)) << error;
}

TEST(DynamicLibrary, MissingLibraryReportsTheLoaderTextOnceAndRestoresPath)
{
    VariableGuard guard("PATH");
    struct Case {
        const wchar_t* directory;
        const char* expectedFile;
    };
    const std::wstring missingFolder = CombinePaths(GetTempDirectory(), L"kavrilon-no-such-folder");
    // The cases borrow the characters of missingFolder, which must therefore stay alive and
    // unchanged through the loop.
    const Case cases[] = {
        {L"", "NoSuchLibrary.so"},
        {missingFolder.c_str(), "kavrilon-no-such-folder/NoSuchLibrary.so"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ToNarrowString(c.directory));
        // Taken anew for each case, because a failed load must also leave PATH as it found it.
        const std::optional<std::string> pathBefore = ReadVariable("PATH");
        std::string error;
        DynamicLibrary library = DynamicLibrary::Load(L"NoSuchLibrary", c.directory, &error);
        EXPECT_TRUE(!library);
        EXPECT_NE(error.find(c.expectedFile), std::string::npos) << error;
        // Both attempts fail the same way, so the text is not repeated.
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        EXPECT_EQ(ReadVariable("PATH"), pathBefore);
    }
}

TEST(DynamicLibrary, FailuresWithoutErrorTextAreLogged)
{
    Testing::CaptureLogger capture;
    Testing::ScopedGlobalLogger scoped(&capture.logger);
    EXPECT_TRUE(!DynamicLibrary::Load(L"NoSuchLibrary", L"", nullptr));
    // The extension is part of the name here, while Load above is given a bare name; the log
    // messages repeat the name as the caller wrote it.
    EXPECT_EQ(LoadDynamicLibrary(L"NoSuchLibrary.so", nullptr), nullptr);
    const auto messages = capture.Messages();
    // An ASSERT, since the lines below index the messages.
    ASSERT_EQ(messages.size(), 2u);
    // rfind with start 0 can match at the very beginning alone, so it checks the prefix and leaves
    // the loader's own text open.
    EXPECT_EQ(messages[0].rfind(L"Could not load NoSuchLibrary, error: ", 0), 0u) << ToNarrowString(messages[0]);
    EXPECT_EQ(messages[1].rfind(L"Could not load NoSuchLibrary.so, error: ", 0), 0u) << ToNarrowString(messages[1]);
    EXPECT_EQ(capture.writer->records[0].level, Log::Warning);

    // Drops the two earlier records, so the last check concerns just the call that was given an
    // error string.
    capture.writer->records.clear();
    std::string error;
    EXPECT_EQ(LoadDynamicLibrary(L"NoSuchLibrary.so", &error), nullptr);
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(capture.Messages().empty());
}

TEST(DynamicLibrary, ThrowingConstructorCarriesNameAndError)
{
    try {
        DynamicLibrary library(L"NoSuchLibrary", L"");
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        const std::string text = e.what();
        EXPECT_EQ(text.rfind("Failed to load dynamic library NoSuchLibrary, error: ", 0), 0u) << text;
        // The name passed in has no extension, so finding one in the text shows that the attempted
        // file name is reported as well.
        EXPECT_NE(text.find("NoSuchLibrary.so"), std::string::npos) << text;
    }
}

TEST(DynamicLibrary, LastCopyUnloadsTheModule)
{
    REQUIRE_STAND_IN();
    // A precondition: with a reference held elsewhere, the module would stay resident and the last
    // check could not hold.
    ASSERT_FALSE(IsLoaded(StandInPath())) << "another holder keeps the stand-in loaded";
    {
        DynamicLibrary first(L"Wintab32", GetDirectoryPart(StandInPath()));
        DynamicLibrary copy = first;
        // Releases one of the two references. The module must stay loaded for the copy until the
        // inner block ends and destroys it.
        first = DynamicLibrary();
        EXPECT_TRUE(!first);
        EXPECT_FALSE(!copy);
        EXPECT_TRUE(IsLoaded(StandInPath()));
    }
    EXPECT_FALSE(IsLoaded(StandInPath()));
}

TEST(ScopedEnvironmentVariable, PrefixesAndRestoresWhatWasThere)
{
    const char* const name = "KAVRILON_TEST_SEARCH_PATH";
    VariableGuard guard(name);
    struct Case {
        std::optional<std::string> before;
        const wchar_t* directory;
        std::optional<std::string> during;
    };
    // An existing value gets the directory in front with a colon between them. An unset or empty
    // variable gets no stray colon, and an empty directory changes nothing, so an unset variable
    // stays unset.
    const Case cases[] = {
        {std::string("/a:/b"), L"/lib", std::string("/lib:/a:/b")},
        {std::nullopt, L"/lib", std::string("/lib")},
        {std::string(""), L"/lib", std::string("/lib")},
        {std::string("/a"), L"", std::string("/a")},
        {std::nullopt, L"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before.value_or("(unset)") + " + " + ToNarrowString(c.directory));
        if (c.before)
            ::setenv(name, c.before->c_str(), 1);
        else
            ::unsetenv(name);
        {
            // Lives in its own block so that its destructor has run before the value is compared
            // with the old one.
            ScopedEnvironmentVariable scoped(name, c.directory);
            EXPECT_EQ(scoped.changed, c.directory[0] != 0);
            EXPECT_EQ(ReadVariable(name), c.during);
        }
        EXPECT_EQ(ReadVariable(name), c.before);
    }
}

TEST(DynamicLibrary, NumberedNames)
{
    EXPECT_EQ(MakeNumberedName(L"Hair", 3), L"Hair-3");
    // The dash is added even before a negative number, so an empty name with -12 gives two dashes.
    EXPECT_EQ(MakeNumberedName(L"", -12), L"--12");
}

TEST(DpiScaling, WithoutDisplayLibraryIsOneAfterAWarning)
{
    // The test needs the library to be absent. The probe does not load it, and its extra reference
    // is released before skipping.
    if (void* loaded = ::dlopen("Shcore.so", RTLD_NOW | RTLD_NOLOAD)) {
        ::dlclose(loaded);
        GTEST_SKIP() << "a display library is loaded already";
    }
    Testing::CaptureLogger capture;
    Testing::ScopedGlobalLogger scoped(&capture.logger);
    EXPECT_EQ(Plugins::GetDpiScalingFactor(nullptr), 1.0f);
    const auto messages = capture.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], L"Could not load Shcore.dll, this is likely Windows 7 or older");
    EXPECT_EQ(capture.writer->records[0].level, Log::Warning);
}

TEST(DpiScaling, FactorOfTheWindowsMonitor)
{
#ifdef KAVRILON_SHCORE_LIBRARY
    const std::wstring path = ToWideString(KAVRILON_SHCORE_LIBRARY);
#else
    // Declared so that the rest of the test still compiles; GTEST_SKIP returns before the path is
    // used.
    const std::wstring path;
    GTEST_SKIP() << "the display-scaling stand-in is not built";
#endif
    // Loaded by path first, the library is then found by the name the factor asks for.
    std::string error;
    // Must stay in scope for the whole test, because the scaling code finds the module while it is
    // loaded.
    DynamicLibrary display = DynamicLibrary::Load(L"Shcore", GetDirectoryPart(path), &error);
    ASSERT_FALSE(!display) << error;
    using Setup = void (*)(uintptr_t window, uint32_t dpi, uintptr_t activeWindow, int32_t queryResult);
    auto setup = reinterpret_cast<Setup>(GetDynamicLibrarySymbol(display.GetHandle(), "KvShcoreTestSetup"));
    ASSERT_NE(setup, nullptr);

    Testing::CaptureLogger capture;
    Testing::ScopedGlobalLogger scoped(&capture.logger);
    // The factor is the dpi divided by 96: 144 gives 1.5 for window 5, and 120 gives 1.25 for
    // window 7, the active window that a null handle falls back to.
    setup(5, 144, 7, 0);
    setup(7, 120, 7, 0);
    EXPECT_EQ(Plugins::GetDpiScalingFactor(reinterpret_cast<void*>(5)), 1.5f);
    EXPECT_EQ(Plugins::GetDpiScalingFactor(nullptr), 1.25f) << "the active window's monitor";
    setup(7, 120, 7, static_cast<int32_t>(0x80070057));
    EXPECT_EQ(Plugins::GetDpiScalingFactor(reinterpret_cast<void*>(5)), 1.0f) << "a failed query";
    EXPECT_TRUE(capture.Messages().empty());
}

}  // namespace
}  // namespace Tavrin
