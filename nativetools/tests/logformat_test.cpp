/*
 * Checks how a log record becomes text and where the text goes: formatters rewrite the message in
 * place, and writers send it to files, streams, the debug output or a plain callback structure.
 * MakeRecord supplies fixed values so that whole lines can be compared character by character. The
 * writers differ in how they end lines, and the file tests read the raw bytes to see it. File
 * tests work in temporary folders and also cover files that cannot be opened, links, files of
 * another owner and writing from several threads.
 */
#include "nativetools/logformat.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "nativetools/datetime.h"
#include "nativetools/paths.h"
#include "nativetools/stringtools.h"
#include "nativetools/systemtools.h"
#include "nativetools/tests/tempfolder.h"

using namespace Tavrin;
using namespace Tavrin::Log;
using Tavrin::Testing::TempFolder;

namespace {

// Leaves the time cleared and the object at zero, so tests that need them set them afterwards. The
// main thread's id is used because it is shown as "main" and not as a number.
Record MakeRecord(int32_t level, const wchar_t* text, const char* file = nullptr)
{
    Record record;
    record.level = level;
    record.message = text;
    record.ticks = 1234;
    record.threadId = GetMainThreadId();
    record.memoryKilobytes = 512000;
    record.location = SourceLocation(file, "void Ns::Mesh::Build(int)", 12);
    return record;
}

// Takes the record by value, since Modify overwrites the message and the caller's record should
// stay as it was.
std::wstring Format(TemplateFormatter& formatter, Record record)
{
    formatter.Modify(record);
    return record.message;
}

std::string ReadBytes(const std::filesystem::path& path)
{
    // Binary mode keeps carriage returns visible to the comparison.
    std::ifstream stream(path, std::ios::binary);
    std::ostringstream text;
    text << stream.rdbuf();
    return text.str();
}


}  // namespace

TEST(TemplateFormatter, BuiltInTemplatesGiveExactLines)
{
    // A null template selects the built-in ones. The cast picks the wide overload, because a bare
    // nullptr would fit the narrow one too.
    TemplateFormatter formatter(static_cast<const wchar_t*>(nullptr));
    // The fields are padded to fixed widths: 7 for the level, 8 for ticks, 6 for the thread and 8
    // for memory. The function name is cut to its last two parts.
    EXPECT_EQ(Format(formatter, MakeRecord(Info, L"text")),
              L"[Info   ] [    1234] [main  ] [  512000] Mesh::Build : text");
    EXPECT_EQ(Format(formatter, MakeRecord(Verbose, L"text")),
              L"[Verbose] [    1234] [main  ] [  512000] Mesh::Build : text");
    EXPECT_EQ(Format(formatter, MakeRecord(Error, L"text", "nativetools/x.cpp")),
              L"[Error  ] [    1234] [main  ] [  512000] nativetools/x.cpp(12): error: Mesh::Build : text");
    EXPECT_EQ(Format(formatter, MakeRecord(Warning, L"text", "nativetools/x.cpp")),
              L"[Warning] [    1234] [main  ] [  512000] nativetools/x.cpp(12): warning: Mesh::Build : text");
    // No file: nothing between the memory field and ": error: ".
    EXPECT_EQ(Format(formatter, MakeRecord(Error, L"text")),
              L"[Error  ] [    1234] [main  ] [  512000] : error: Mesh::Build : text");

    Record other = MakeRecord(Info, L"text");
    // A thread other than the main one is shown by its number, and a non-zero object adds a field
    // of its own.
    other.threadId = GetMainThreadId() + 1;
    other.object = 0x1234;
    EXPECT_EQ(Format(formatter, other), fmt::format(L"[Info   ] [    1234] [{:<6}] [  512000] Mesh::Build [  0x1234]: text",
                                                    GetMainThreadId() + 1));
}

TEST(TemplateFormatter, AllPlaceholders)
{
    TemplateFormatter formatter("{datetime}|{file}|{line}|{memory}|{ticks}|{process}|{level}|{function}|{this}");
    Record record = MakeRecord(Info, L"m", "a.cpp");
    record.time = DateTime(2024, 3, 5, 6, 7, 8, DateTime::Utc);
    // The placeholders carry no padding of their own, and {this} yields nothing because the record
    // has no object.
    EXPECT_EQ(Format(formatter, record),
              fmt::format(L"2024-03-05 06:07:08|a.cpp|12|512000|1234|{}|Info|Mesh::Build|", GetCurrentProcessId()));
    // A cleared time formats as an empty text.
    EXPECT_EQ(Format(formatter, MakeRecord(Info, L"m")).substr(0, 3), L"||1");
}

TEST(TemplateFormatter, LineBreakPassesAndMissingTemplatesKeepText)
{
    TemplateFormatter formatter(static_cast<const wchar_t*>(nullptr));
    // A message that is just a line break gets no prefix, so it still prints as an empty line.
    EXPECT_EQ(Format(formatter, MakeRecord(Info, L"\n")), L"\n");
    // Debug has no built-in template, and 0 and 9 are not levels with a template; in these cases
    // the message passes through unchanged.
    EXPECT_EQ(Format(formatter, MakeRecord(Debug, L"debug text")), L"debug text");
    EXPECT_EQ(Format(formatter, MakeRecord(0, L"zero")), L"zero");
    EXPECT_EQ(Format(formatter, MakeRecord(9, L"nine")), L"nine");
}

TEST(TemplateFormatter, SetTemplateStopsAtNoneAndSevenMeansAll)
{
    TemplateFormatter formatter(L"base {message}");
    // None ends the list of levels, so Error after it is not reached and keeps the base template.
    formatter.SetTemplate("x {message}", Warning, None, Error);
    EXPECT_EQ(formatter.GetTemplate(Warning), L"x {message}");
    EXPECT_EQ(formatter.GetTemplate(Error), L"base {message}");

    formatter.SetTemplate(L"all {message}", TemplateFormatter::kAllLevels);
    for (int32_t level = Error; level <= Debug; ++level)
        EXPECT_EQ(formatter.GetTemplate(level), L"all {message}");
    // Setting all levels covers Error to Debug but leaves None without a template.
    EXPECT_TRUE(formatter.GetTemplate(None).empty());

    // Null brings back the built-in templates, and for Debug that means none.
    formatter.SetTemplate(static_cast<const wchar_t*>(nullptr), TemplateFormatter::kAllLevels);
    EXPECT_EQ(formatter.GetTemplate(Info), TemplateFormatter::GetBuiltInTemplate(Info));
    EXPECT_TRUE(formatter.GetTemplate(Debug).empty());

    formatter.SetTemplates(L"e", nullptr, L"i", L"v");
    EXPECT_EQ(formatter.GetTemplate(Error), L"e");
    EXPECT_EQ(formatter.GetTemplate(Warning), TemplateFormatter::GetBuiltInTemplate(Warning));
}

TEST(TemplateFormatter, MalformedTemplateThrows)
{
    // The constructor accepts the broken template; the error appears when a record is formatted.
    TemplateFormatter formatter("{message");
    Record record = MakeRecord(Info, L"x");
    EXPECT_THROW(formatter.Modify(record), fmt::format_error);
}

TEST(PrefixFormatter, Prepends)
{
    PrefixFormatter prefix("Kavrilon: ");
    Record record = MakeRecord(Info, L"hello");
    prefix.Modify(record);
    EXPECT_EQ(record.message, L"Kavrilon: hello");
}

TEST(ShortenFunctionName, KeepsTheLastTwoComponents)
{
    struct Case {
        const char* in;
        const char* out;
    };
    // Return type, arguments, a trailing const and the "[with ...]" part are removed before the
    // parts are counted. In the std::vector<int> case the "::" of the return type must not count,
    // while template arguments of the class itself, as in Span<T>, are kept.
    const Case cases[] = {
        {"Ns::Inner::Class::Method(int)", "Class::Method"},
        {"Class::Method", "Class::Method"},
        {"Method", "Method"},
        {"void Ns::Mesh::Build(int)", "Mesh::Build"},
        {"int main()", "main"},
        {"std::vector<int> Ns::Geometry::Points() const", "Geometry::Points"},
        {"void Tavrin::Span<T>::Check() [with T = unsigned int]", "Span<T>::Check"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ShortenFunctionName(c.in), c.out) << c.in;
    EXPECT_EQ(ShortenFunctionName(nullptr), "");
}

TEST(FileWriter, Utf8WithCrLfAndAppendRules)
{
    TempFolder folder;
    std::wstring path = folder.Wide("Kavrilon.log");
    {
        // Existing contents that must disappear when the file is opened without appending.
        std::ofstream existing(folder.path / "Kavrilon.log");
        existing << "old contents\n";
    }
    FileWriter writer;
    writer.Open(path, false);
    writer.Write(MakeRecord(Info, L"caf\u00E9"));
    // A break inside the text also becomes CR LF. A break at the end is not doubled, so the
    // records "\n" and "" below each give one empty line.
    writer.Write(MakeRecord(Info, L"two\nlines"));
    writer.Write(MakeRecord(Info, L"ends with break\n"));
    writer.Write(MakeRecord(Info, L"\n"));
    writer.Write(MakeRecord(Info, L""));
    // The writer is still open at this point, so the records must reach the file without waiting
    // for it to close.
    EXPECT_EQ(ReadBytes(folder.path / "Kavrilon.log"),
              "caf\xC3\xA9\r\ntwo\r\nlines\r\nends with break\r\n\r\n\r\n");

    FileWriter appending;
    // The third argument is written as a line of its own before the first record.
    appending.Open(path, true, "first line");
    appending.Write(MakeRecord(Info, std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)}.c_str()));
    std::string bytes = ReadBytes(folder.path / "Kavrilon.log");
    // 20 bytes are 2 for the break before, 10 for the header, 2 for its break, 4 for the surrogate
    // pair joined into one UTF-8 character, and 2 for the last break.
    EXPECT_EQ(bytes.substr(bytes.size() - 20), "\r\nfirst line\r\n\xF0\x9F\x98\x80\r\n");
}

TEST(FileWriter, UnopenableFileDropsRecordsAndRetries)
{
    TempFolder folder;
    std::wstring path = folder.Wide("missing/Kavrilon.log");
    FileWriter writer;
    writer.Open(path, false);
    // The folder does not exist yet, so the record is dropped without an exception. It is not kept
    // for later: the file ends up with just the second record.
    writer.Write(MakeRecord(Info, L"lost"));
    std::filesystem::create_directories(folder.path / "missing");
    // Writing tries to open the file again, so logging resumes once the folder exists.
    writer.Write(MakeRecord(Info, L"kept"));
    EXPECT_EQ(ReadBytes(folder.path / "missing/Kavrilon.log"), "kept\r\n");
}

// A link planted at the log's name is not followed, and a file that is not the user's own is
// neither cut short nor written to, whether the log appends or starts afresh.
TEST(FileWriter, NeverFollowsALinkNorTouchesAnotherUsersFile)
{
    TempFolder folder;
    const std::filesystem::path victim = folder.path / "victim.txt";
    std::ofstream(victim, std::ios::binary) << "precious";
    std::filesystem::create_symlink(victim, folder.path / "linked.log");
    for (bool append : {false, true}) {
        FileWriter writer;
        writer.Open(folder.Wide("linked.log"), append, "header");
        writer.Write(MakeRecord(Info, L"record"));
        EXPECT_EQ(ReadBytes(victim), "precious") << append;
        // The link must also remain a link, which shows that the writer did not replace it with a
        // file of its own.
        EXPECT_TRUE(std::filesystem::is_symlink(folder.path / "linked.log"));
    }
    const std::filesystem::path foreign = folder.path / "foreign.log";
    std::ofstream(foreign, std::ios::binary) << "theirs";
    // A user id that differs from the one the test runs under.
    const uid_t other = ::geteuid() + 4242;
    // The group argument -1 leaves the group unchanged. Changing the owner usually needs root, so
    // for an ordinary user the test is reported as skipped here, after the link checks have run.
    if (::chown(foreign.c_str(), other, static_cast<gid_t>(-1)) != 0)
        GTEST_SKIP() << "giving a file to another user needs privileges";
    for (bool append : {false, true}) {
        FileWriter writer;
        writer.Open(folder.Wide("foreign.log"), append, "header");
        writer.Write(MakeRecord(Info, L"record"));
        EXPECT_EQ(ReadBytes(foreign), "theirs") << append;
    }
}

TEST(FileWriter, LinesFromManyThreadsNeverInterleave)
{
    TempFolder folder;
    FileWriter writer;
    writer.Open(folder.Wide("threads.log"), false);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The thread number is captured by value, because the loop goes on changing t while the
        // threads run; the writer is shared by reference on purpose.
        threads.emplace_back([&writer, t] {
            std::wstring line(200, static_cast<wchar_t>(L'a' + t));
            for (int i = 0; i < 50; ++i)
                writer.Write(MakeRecord(Info, line.c_str()));
        });
    }
    for (auto& thread : threads)
        thread.join();
    std::istringstream lines(ReadBytes(folder.path / "threads.log"));
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        // 200 letters plus the carriage return, since getline removes just the line feed.
        ASSERT_EQ(line.size(), 201u);
        // A line holds one repeated letter, so the first different character must be the carriage
        // return at index 200. A letter from another thread would be found earlier.
        EXPECT_EQ(line.find_first_not_of(line[0]), 200u);
        ++count;
    }
    EXPECT_EQ(count, 200);
}

TEST(StreamWriter, EndsLinesOnce)
{
    std::ostringstream out;
    StreamWriter writer(&out);
    writer.Write(MakeRecord(Info, L"one"));
    writer.Write(MakeRecord(Info, L"two\n"));
    writer.Write(MakeRecord(Info, L"\u00E9"));
    writer.Write(MakeRecord(Info, L""));
    // This writer ends lines with a plain line feed, adds none where the message already has one,
    // and still gives an empty message its own line.
    EXPECT_EQ(out.str(), "one\ntwo\n\xC3\xA9\n\n");
}

TEST(SystemDebugWriter, AlwaysAddsALineBreak)
{
    std::string text;
    // The bar marks the end of each handler call, so the expected text shows that a record arrives
    // as two calls, the message and then a break. Unlike StreamWriter, the break is added even
    // after a message that ends with one.
    DebugOutputHandler previous = SetDebugOutputHandler([&text](std::string_view part) { text += std::string(part) + "|"; });
    SystemDebugWriter writer;
    writer.Write(MakeRecord(Info, L"a\n"));
    writer.Write(MakeRecord(Info, L"b"));
    // The handler refers to the local text, so it must be removed before that string is destroyed.
    SetDebugOutputHandler(previous);
    EXPECT_EQ(text, "a\n|\n|b|\n|");
}

TEST(CallbackRecord, CopiesTextsIntoTaskMemory)
{
    Record record = MakeRecord(Warning, L"caf\u00E9", "nativetools/x.cpp");
    int32_t seenLevel = 0;
    std::string seen;
    int result = RecordToCallbackRecord(
        [&](CallbackRecord* plain) {
            seenLevel = plain->level;
            // Copies the texts out before they are freed below. They arrive as UTF-8, and the
            // function name is the full signature, not the shortened form used by the templates.
            seen = std::string(plain->message) + "|" + plain->file + "|" + plain->function + "|" +
                   std::to_string(plain->line) + "|" + std::to_string(plain->ticks);
            // The callback owns the texts it receives and releases them itself; its return value
            // is handed back by RecordToCallbackRecord.
            FreeCallbackRecord(*plain);
            return 5;
        },
        record);
    EXPECT_EQ(result, 5);
    EXPECT_EQ(seenLevel, Warning);
    EXPECT_EQ(seen, "caf\xC3\xA9|nativetools/x.cpp|void Ns::Mesh::Build(int)|12|1234");

    // A record without a source location must give empty strings and not null pointers, so that a
    // receiver can read them without a check. Here the test owns the copy and frees it.
    Record bare;
    CallbackRecord plain = MakeCallbackRecord(bare);
    EXPECT_STREQ(plain.file, "");
    EXPECT_STREQ(plain.function, "");
    FreeCallbackRecord(plain);
}
