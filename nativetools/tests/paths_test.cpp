/*
 * Pins down the path functions in two groups: pure text rules, checked through tables of inputs
 * and expected results, and calls that touch the file system, checked inside a temporary folder.
 * The text rules accept both slash kinds and drive prefixes, although the separator they insert is
 * a forward slash. Tests that alter the current directory, environment variables or special folder
 * redirects change state of the whole process, so they save the old value first or withdraw the
 * change before they end.
 */
#include "nativetools/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "nativetools/systemtools.h"
#include "tempfolder.h"

using namespace Tavrin;
using Tavrin::Testing::TempFolder;

namespace {

// Restores an environment variable at the end of a test.
class ScopedVariable {
public:
    // Construct this before changing the variable, since the constructor records the value that
    // the destructor brings back.
    explicit ScopedVariable(const char* name) : name(name)
    {
        // The text is copied into a string because a later setenv or unsetenv can invalidate the
        // pointer that getenv returned.
        const char* value = std::getenv(name);
        wasSet = value != nullptr;
        if (wasSet)
            saved = value;
    }
    ~ScopedVariable()
    {
        if (wasSet)
            ::setenv(name, saved.c_str(), 1);
        else
            ::unsetenv(name);
    }

private:
    // Only the pointer is kept, so the name has to outlive this object; the tests pass string
    // literals.
    const char* name;
    // Tells an unset variable from one set to empty text, which need different calls to restore.
    bool wasSet = false;
    std::string saved;
};

}  // namespace

TEST(PathGrammar, CombinePaths)
{
    struct Case {
        const wchar_t* first;
        const wchar_t* second;
        const wchar_t* result;
    };
    // A trailing separator of either kind is kept and not doubled, while a leading one on the
    // second part is not merged, hence "dir//file". Surrounding whitespace is trimmed.
    const Case cases[] = {
        {L"C:\\dir", L"file.txt", L"C:\\dir/file.txt"},
        {L"C:\\dir\\", L"file.txt", L"C:\\dir\\file.txt"},
        {L"/dir/", L"file.txt", L"/dir/file.txt"},
        {L"", L"  file.txt \t", L"file.txt"},
        {L" dir \n", L"", L"dir"},
        {L"dir", L"/file", L"dir//file"},
        {L"", L"", L""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CombinePaths(std::wstring_view(c.first), std::wstring_view(c.second)), c.result)
            << c.first << " + " << c.second;
    EXPECT_EQ(CombinePaths(std::string_view("a"), std::string_view("b")), "a/b");
}

TEST(PathGrammar, DirectoryAndFileNameParts)
{
    struct Case {
        const wchar_t* path;
        const wchar_t* directory;
        const wchar_t* fileName;
    };
    // The split falls after the last slash of either kind, or after a drive colon if there is no
    // slash. The directory loses its trailing separator except at a root, where "/x" gives "/" and
    // "C:\file.txt" gives "C:/".
    const Case cases[] = {
        {L"C:\\dir\\file.txt", L"C:\\dir", L"file.txt"},
        {L"C:\\file.txt", L"C:/", L"file.txt"},
        {L"C:file.txt", L"C:", L"file.txt"},
        {L"file.txt", L"", L"file.txt"},
        {L"dir\\", L"dir", L""},
        {L"/usr/share/x.png", L"/usr/share", L"x.png"},
        {L"/x", L"/", L"x"},
        {L"a/b\\c", L"a/b", L"c"},
        {L"", L"", L""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GetDirectoryPart(c.path), c.directory) << c.path;
        EXPECT_EQ(GetFileNamePart(c.path), c.fileName) << c.path;
    }
}

TEST(PathGrammar, ExtensionsComeFromTheFileNameOnly)
{
    struct Case {
        const wchar_t* path;
        const wchar_t* withoutExtension;
        const wchar_t* removed;
        const wchar_t* extension;
    };
    // The last dot counts only when it follows the last separator or drive colon, so
    // "dir.old/file" has no extension. The extension keeps its dot, and the removed form plus the
    // extension gives back the whole path: "C:x" and ".y" make "C:x.y".
    const Case cases[] = {
        {L"C:\\dir\\archive.tar.gz", L"archive.tar", L"C:\\dir\\archive.tar", L".gz"},
        {L"C:\\dir.old\\file", L"file", L"C:\\dir.old\\file", L""},
        {L"dir.old/file", L"file", L"dir.old/file", L""},
        {L"dir/.hidden", L"", L"dir/", L".hidden"},
        {L"name.", L"name", L"name", L"."},
        {L"plain", L"plain", L"plain", L""},
        {L"C:x.y", L"x", L"C:x", L".y"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GetFileNameWithoutExtension(c.path), c.withoutExtension) << c.path;
        EXPECT_EQ(RemoveExtension(c.path), c.removed) << c.path;
        EXPECT_EQ(GetExtension(c.path), c.extension) << c.path;
    }
}

TEST(PathGrammar, AbsolutePaths)
{
    for (const wchar_t* path : {L"\\dir", L"/dir", L"C:\\", L"C:/x"})
        EXPECT_TRUE(IsAbsolutePath(path)) << path;
    // A drive without a separator after it is relative to that drive's current directory, so "C:"
    // and "C:dir" do not count as absolute.
    for (const wchar_t* path : {L"", L"C:", L"C:dir", L"dir/x", L"./x"})
        EXPECT_FALSE(IsAbsolutePath(path)) << path;
    // A drive-relative path comes back unchanged instead of being joined to the current directory,
    // even though it is not absolute.
    EXPECT_EQ(GetAbsolutePath(L"C:dir"), L"C:dir");
    EXPECT_EQ(GetAbsolutePath(L"/abs"), L"/abs");
    std::wstring current = GetCurrentDirectory();
    ASSERT_FALSE(current.empty());
    EXPECT_EQ(GetAbsolutePath(L""), current);
    EXPECT_EQ(GetAbsolutePath(L"./x/y"), CombinePaths(current, L"x/y"));
    // A leading "./" is dropped, but "../" stays in the text: the path is joined, not resolved.
    EXPECT_EQ(GetAbsolutePath(L"../x"), CombinePaths(current, L"../x"));
    EXPECT_EQ(GetPathSeparator(), L'/');
    EXPECT_EQ(GetPathSeparators(), L"\\/");
}

TEST(Files, ExistenceCreationAndRemoval)
{
    TempFolder folder;
    std::wstring dir = folder.Wide("sub");
    EXPECT_FALSE(DirectoryExists(dir));
    EXPECT_TRUE(CreateDirectory(dir));
    EXPECT_TRUE(CreateDirectory(dir)) << "an existing directory is fine";
    EXPECT_TRUE(DirectoryExists(dir));
    EXPECT_FALSE(FileExists(dir));
    // Missing parents are not created, and the next check confirms that the failed call left no
    // partial result.
    EXPECT_FALSE(CreateDirectory(folder.Wide("missing/child")));
    EXPECT_FALSE(DirectoryExists(folder.Wide("missing")));

    folder.Write("sub/file.txt", "12345");
    std::wstring file = folder.Wide("sub/file.txt");
    EXPECT_TRUE(FileExists(file));
    // A name taken by a file is a failure, unlike a name taken by a directory.
    EXPECT_FALSE(CreateDirectory(file));
    EXPECT_EQ(GetFileSize(file), 5u);
    // Order matters from here: the directory cannot go until the file inside it has been deleted.
    EXPECT_FALSE(RemoveDirectory(dir)) << "not empty";
    EXPECT_FALSE(DeleteFile(dir));
    EXPECT_TRUE(DeleteFile(file));
    EXPECT_FALSE(DeleteFile(file));
    EXPECT_TRUE(RemoveDirectory(dir));
}

// A NUL inside a wide path must not let the call act on the file named by the part before it.
TEST(Files, PathsWithAnEmbeddedNulNameNoFile)
{
    TempFolder folder;
    folder.Write("victim", "keep");
    std::filesystem::create_directories(folder.path / "victimdir");
    // The explicit length of 5 covers the NUL and ".tmp"; without it the literal would end at the
    // NUL and add nothing.
    const std::wstring file = folder.Wide("victim") + std::wstring(L"\0.tmp", 5);
    const std::wstring dir = folder.Wide("victimdir") + std::wstring(L"\0x", 2);
    EXPECT_EQ(ToFileSystemPath(file), "");
    EXPECT_FALSE(FileExists(file));
    EXPECT_EQ(GetFileSize(file), 0u);
    EXPECT_FALSE(DeleteFile(file));
    EXPECT_FALSE(DirectoryExists(dir));
    EXPECT_FALSE(RemoveDirectory(dir));
    std::ofstream stream;
    // Opening with trunc would empty "victim" if the path were cut at the NUL, which the content
    // check below would reveal.
    EXPECT_FALSE(OpenOutputFileStream(stream, file, std::ios::trunc));
    EXPECT_EQ(folder.Read("victim"), "keep");
    EXPECT_TRUE(std::filesystem::is_directory(folder.path / "victimdir"));
}

TEST(Files, SizeOfMissingEmptyAndNonAsciiNames)
{
    TempFolder folder;
    EXPECT_EQ(GetFileSize(folder.Wide("missing")), 0u);
    folder.Write("empty", "");
    EXPECT_EQ(GetFileSize(folder.Wide("empty")), 0u);
    // A name outside every single-byte code page is measured on the real path.
    std::wstring name = L"log-\u65E5\u672C-\U0001F600.log";
    // Creating the file through ToFileSystemPath gives it the same bytes on disk that the lookups
    // below convert to.
    folder.Write(ToFileSystemPath(name), std::string(1500, 'x'));
    EXPECT_EQ(GetFileSize(CombinePaths(folder.Wide(), name)), 1500u);
    EXPECT_TRUE(FileExists(CombinePaths(folder.Wide(), name)));
    EXPECT_EQ(GetFileSize(folder.Wide()), 0u) << "a directory has no file size";
}

TEST(Files, OpenOutputFileStream)
{
    TempFolder folder;
    std::ofstream stream;
    EXPECT_TRUE(OpenOutputFileStream(stream, folder.Wide("out.txt"), std::ios::binary));
    stream << "x";
    // The stream is still open, so a second open fails and sets the fail bit, yet the first file
    // stays attached and receives its "x" on close.
    EXPECT_FALSE(OpenOutputFileStream(stream, folder.Wide("other.txt"), std::ios::binary));
    EXPECT_TRUE(stream.fail());
    stream.close();
    EXPECT_EQ(folder.Read("out.txt"), "x");
    std::ofstream missing;
    EXPECT_FALSE(OpenOutputFileStream(missing, folder.Wide("no/such/dir.txt"), std::ios::binary));
}

TEST(Folders, CurrentDirectory)
{
    TempFolder folder;
    std::wstring previous = GetCurrentDirectory();
    ASSERT_TRUE(SetCurrentDirectory(folder.Wide()));
    // The system reports the directory with symbolic links resolved, so the expected path has to
    // be made canonical too.
    EXPECT_EQ(std::filesystem::path(ToFileSystemPath(GetCurrentDirectory())),
              std::filesystem::canonical(folder.path));
    EXPECT_FALSE(SetCurrentDirectory(folder.Wide("missing")));
    // Leaves the temporary folder before it goes out of scope and gives later tests their original
    // base for relative paths.
    ASSERT_TRUE(SetCurrentDirectory(previous));
}

TEST(Folders, TemporaryDirectoryFallsBackFromTempToTmpdirToTmp)
{
    ScopedVariable temp("TEMP");
    ScopedVariable tmpdir("TMPDIR");
    ::setenv("TEMP", "/temp/a", 1);
    ::setenv("TMPDIR", "/temp/b", 1);
    // TEMP wins although TMPDIR is set as well; removing them one at a time exposes the next
    // fallback.
    EXPECT_EQ(GetTempDirectory(), L"/temp/a");
    ::unsetenv("TEMP");
    EXPECT_EQ(GetTempDirectory(), L"/temp/b");
    ::unsetenv("TMPDIR");
    EXPECT_EQ(GetTempDirectory(), L"/tmp");
}

TEST(Folders, SpecialFoldersAreCreatedAndCanBeRedirected)
{
    TempFolder folder;
    std::wstring root = CombinePaths(folder.Wide(), L"programdata");
    SetSpecialFolderPath(SpecialFolderCommonAppData, root);
    EXPECT_EQ(GetCommonAppDataPath(), root);
    // The test did not create this folder, so its presence shows that asking for the path creates
    // it.
    EXPECT_TRUE(DirectoryExists(root));
    EXPECT_EQ(GetCommonAppDataPath(L"Kavrilon", L"Grooms"), CombinePaths(CombinePaths(root, L"Kavrilon"), L"Grooms"));
    EXPECT_EQ(GetCommonAppDataPath(L"", L"Grooms"), CombinePaths(root, L"Grooms"));
    SetSpecialFolderPath(SpecialFolderCommonAppData, L"");
    EXPECT_NE(GetCommonAppDataPath(), root);
    // An unknown folder number yields an empty path instead of an error.
    EXPECT_EQ(GetSpecialFolderPath(12345), L"");

    ScopedVariable home("HOME");
    ::setenv("HOME", ToFileSystemPath(folder.Wide("home")).c_str(), 1);
    EXPECT_EQ(GetUserProfilePath(), folder.Wide("home"));
    EXPECT_EQ(GetDocumentsPath(), CombinePaths(folder.Wide("home"), L"Documents"));
    // Nothing under "home" existed beforehand, so the lookups above must have made the missing
    // parent as well.
    EXPECT_TRUE(DirectoryExists(folder.Wide("home/Documents")));
}
