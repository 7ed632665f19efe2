/*
 * Checks that CheckInterpreterVersion gives an empty text for a Python 3.11 version string, and
 * the exact error text for another version or for input it can't read.
 */
#include <gtest/gtest.h>

#include "python/pythonversion.h"

namespace Tavrin::Zelk {
namespace {

TEST(InterpreterVersion, OnlyTheVersionTheModuleWasBuiltForIsAccepted)
{
    struct Case {
        const char* version;
        const char* error;
    };
    const char* mismatch310 =
        "Python version mismatch: module was compiled for version 3.11, while the interpreter is running version 3.10.";
    // The 3.1.0 case needs the minor number compared as a whole, because 3.1 is also the start of
    // 3.11. A lone major number, a leading word, empty text and null must all give the parse error
    // rather than a mismatch.
    for (const Case& c : {Case{"3.11.2 (main, Mar 13 2023) [GCC 12.2.0]", ""}, Case{"3.11", ""},
                          Case{"3.10.12", mismatch310},
                          Case{"2.11.0",
                               "Python version mismatch: module was compiled for version 3.11, while the interpreter "
                               "is running version 2.11."},
                          Case{"3.1.0",
                               "Python version mismatch: module was compiled for version 3.11, while the interpreter "
                               "is running version 3.1."},
                          Case{"3", "Can't parse Python version."}, Case{"", "Can't parse Python version."},
                          Case{"PyPy 3.11", "Can't parse Python version."}, Case{nullptr, "Can't parse Python version."}}) {
        SCOPED_TRACE(c.version ? c.version : "(null)");
        EXPECT_EQ(CheckInterpreterVersion(c.version), c.error);
    }
}

}  // namespace
}  // namespace Tavrin::Zelk
