// The one interpreter of the test executable: started through the context's own start, never
// finalised, with the solver library of the build loaded first.

#include <gtest/gtest.h>

#include "nativetools/stringtools.h"
#include "python/context/tests/pythontesting.h"
#include "python/zelkclient.h"
#include "python/zelklibrary.h"

namespace Tavrin::Plugins::Kavrilon::Testing {

py::object EvalPython(const std::string& expression, const std::string& statements)
{
    const GilState gil;
    py::dict scope;
    scope["__builtins__"] = py::module_::import("builtins");
    if (!statements.empty())
        py::exec(statements, scope);
    return py::eval(expression, scope);
}

std::vector<std::string> Texts(Tavrin::Testing::CaptureLogger& log, int32_t maxLevel)
{
    std::vector<std::string> texts;
    std::lock_guard<std::mutex> lock(log.writer->mutex);
    for (const auto& record : log.writer->records)
        if (record.level <= maxLevel)
            texts.push_back(Tavrin::Utf16ToUtf8(record.message));
    return texts;
}

std::vector<std::string> TextsAt(Tavrin::Testing::CaptureLogger& log, int32_t level)
{
    std::vector<std::string> texts;
    std::lock_guard<std::mutex> lock(log.writer->mutex);
    for (const auto& record : log.writer->records)
        if (record.level == level)
            texts.push_back(Tavrin::Utf16ToUtf8(record.message));
    return texts;
}

namespace pythonenvironment_detail {

class PythonEnvironment : public testing::Environment {
public:
    void SetUp() override
    {
        Tavrin::Zelk::InstallLibraryOnce(ZELK_SOLVER_DIRECTORY);
        // The library reports its device set-up once, at the first solver; not a record of any test.
        const Tavrin::Zelk::Solver first;
        ASSERT_TRUE(InitializePython());
    }
};

const testing::Environment* const environment = testing::AddGlobalTestEnvironment(new PythonEnvironment);

}  // namespace pythonenvironment_detail

}  // namespace Tavrin::Plugins::Kavrilon::Testing
