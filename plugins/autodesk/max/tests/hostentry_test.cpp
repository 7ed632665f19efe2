// The one catch around every host entry of the generating classes: a failure is logged with the
// entry's name and goes no further, and a body that runs to the end reports success.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "core/tests/capturelog.h"
#include "plugins/autodesk/max/kavrilon/private/generationframe.h"

namespace hostentry_test {

using Tavrin::Core::Testing::CaptureLog;
using Tavrin::Plugins::Autodesk::Max::Kavrilon::RunHostEntry;

TEST(HostEntry, AFailureIsLoggedWithTheEntrysNameAndGoesNoFurther)
{
    struct Case {
        const char* name;
        void (*body)();
        const wchar_t* logged;
    };
    const Case cases[] = {
        {"a library error", [] { throw std::runtime_error("no mesh"); }, L"Strips update failed: no mesh"},
        {"something else thrown", [] { throw 7; }, L"Strips update failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureLog log;
        bool ran = false;
        EXPECT_FALSE(RunHostEntry("Strips update", [&] {
            ran = true;
            c.body();
        }));
        EXPECT_TRUE(ran);
        EXPECT_TRUE(log.Logged(c.logged));
        EXPECT_EQ(log.MessageCount(), 1u);
    }
}

TEST(HostEntry, ABodyThatRunsToTheEndReportsSuccessAndLogsNothing)
{
    CaptureLog log;
    int calls = 0;
    EXPECT_TRUE(RunHostEntry("Weaver update", [&] { ++calls; }));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(log.MessageCount(), 0u);
}

}  // namespace hostentry_test
