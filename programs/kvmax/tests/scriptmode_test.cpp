/*
 * Runs kvmax in-process through kvmax::Run and checks its exit code and both output streams. A
 * script that fails gives code 1 with its message on the output stream, while refused arguments
 * give code 2, an empty output stream and one error line.
 */
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "programs/kvmax/kvmax.h"

namespace {

struct ScriptRun {
    int code;
    std::string out;
    std::string err;
};

ScriptRun RunScriptMode(const std::vector<std::string>& arguments)
{
    std::ostringstream out;
    std::ostringstream err;
    const int code = kvmax::Run(arguments, out, err);
    return ScriptRun{code, out.str(), err.str()};
}

TEST(KvmaxScripts, ExpressionsEchoTheirValueAfterWhatTheyPrinted)
{
    const ScriptRun printed = RunScriptMode({"-e", "print \"h\u00e9\"; #(1, [1,2,3])"});
    EXPECT_EQ(printed.code, 0);
    EXPECT_EQ(printed.out, "\"h\u00e9\"\n#(1, [1,2,3])\n");
    EXPECT_EQ(printed.err, "");
    const ScriptRun failed = RunScriptMode({"-e", "1 ^ 2"});
    EXPECT_EQ(failed.code, 1);
    EXPECT_EQ(failed.out, "-- Runtime error: The operator ^ is not supported by this host\n");
}

TEST(KvmaxScripts, AScriptFileRunsAndItsListenerIsPrinted)
{
    const auto path = std::filesystem::temp_directory_path() / ("kvmax-" + std::to_string(::getpid()) + ".ms");
    // The leading three bytes are a UTF-8 byte order mark, which must not become part of the name
    // x. The temporary stream closes when the statement ends, so the text is in the file before
    // the run.
    std::ofstream(path) << "\xEF\xBB\xBFx = 5\nformat \"x is %\\n\" x\nx\n";
    const ScriptRun ran = RunScriptMode({path.string()});
    EXPECT_EQ(ran.code, 0);
    EXPECT_EQ(ran.out, "x is 5\n");  // a file does not echo its values
    // Reopening truncates the earlier script. The output must begin with the syntax error, so
    // print 1 may not run before the unclosed parenthesis is found.
    std::ofstream(path) << "print 1\nprint (\n";
    const ScriptRun broken = RunScriptMode({path.string()});
    EXPECT_EQ(broken.code, 1);
    EXPECT_EQ(broken.out.rfind("-- Syntax error: at <end of script>, expected )", 0), 0u) << broken.out;
    std::filesystem::remove(path);
}

TEST(KvmaxScripts, BadArgumentsFailWithOneLine)
{
    const std::vector<std::vector<std::string>> cases = {
        {"-e"}, {"-e", "1", "2"}, {"/nonexistent/script.ms"}, {"script.txt"}, {},
        {"/nonexistent/scene.kvscene"}, {"scene.kvscene", "/nonexistent/script.ms"}, {"a.kvscene", "b.ms", "c.ms"},
        {"a.kvscene", "b.kvscene"}};
    for (const auto& arguments : cases) {
        const ScriptRun outcome = RunScriptMode(arguments);
        EXPECT_EQ(outcome.code, 2);
        EXPECT_EQ(outcome.out, "");
        ASSERT_FALSE(outcome.err.empty());
        // The first newline must be the last character. Empty text would pass too, since npos
        // equals 0 - 1 in size_t, hence the assertion before it.
        EXPECT_EQ(outcome.err.find('\n'), outcome.err.size() - 1) << outcome.err;
        EXPECT_EQ(outcome.err.rfind("kvmax: ", 0), 0u);
    }
}

}  // namespace
