#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "core/definitions/operatordefinitions.h"
#include "core/parametercontainer.h"
#include "core/tests/capturelog.h"
#include "nativetools/chunkstreams.h"

namespace Tavrin::Core {
namespace {

// Replays the parameter-load fuzzing corpus (valid saves of every array type and broken ones): every
// input loads or is refused without throwing, and what loads saves again.
TEST(ParameterLoadCorpus, EveryInputLoadsOrIsRefusedCleanly)
{
    const std::filesystem::path directory =
        std::filesystem::path(KAVRILON_SOURCE_DIR) / "core/tests/data/parameterloadcorpus";
    ASSERT_TRUE(std::filesystem::is_directory(directory)) << directory;
    Testing::CaptureLog log;
    const OperatorDefinition& definition = Plugins::Kavrilon::GetClumpOperatorDefinition();
    std::set<int32_t> arrays;
    for (int32_t i = 0; i < definition.GetParameterCount(); ++i) {
        const ParameterType type = definition.GetParameterDefinition(i).type;
        if (type == ParameterType::IntArray || type == ParameterType::FloatArray || type == ParameterType::Vector3Array)
            arrays.insert(i);
    }
    int files = 0, loaded = 0;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        std::ifstream file(entry.path(), std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        ParameterContainer container(definition);
        auto input = MakeMemoryChunkInputStream(bytes.data(), bytes.size());
        bool ok = false;
        EXPECT_NO_THROW(ok = ParameterContainer::Load(container, definition, *input, nullptr, nullptr))
            << entry.path().filename();
        loaded += ok ? 1 : 0;
        std::vector<uint8_t> saved;
        auto output = MakeMemoryChunkOutputStream(saved);
        EXPECT_TRUE(container.Save(definition, *output, &arrays, nullptr)) << entry.path().filename();
        ++files;
    }
    EXPECT_GT(files, 0);
    EXPECT_GT(loaded, 0);
}

}  // namespace
}  // namespace Tavrin::Core
