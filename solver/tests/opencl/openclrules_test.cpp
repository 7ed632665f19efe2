// The adapter's rules that need no device: version texts, build options, status names, the device
// choice over a fake platform list and the launch's local size.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "solver/OpenCLAdapter.h"

namespace Tavrin::Zelk::Testing {
namespace {

TEST(OpenCLRules, VersionNumbersAndBuildOptions)
{
    // The number is the major digit times 100 plus the minor digit times 10, so "OpenCL 1.2 ..."
    // gives 120. Text after the minor digit is ignored, while a missing or non-digit major or
    // minor gives -1. The character between the two digits is not checked, which is why "1-0"
    // still reads as 100.
    const std::pair<const char*, int32_t> versions[] = {
        {"OpenCL 1.2 CUDA 11.4", 120}, {"OpenCL 2.0 ", 200},      {"OpenCL 1.1", 110},
        {"OpenCL 3.0 PoCL HSTR", 300}, {"OpenCL 1.", -1},          {"OpenCL x.2 vendor", -1},
        {"OpenCL 1.y vendor", -1},     {"", -1},                   {"OpenCL 1-0 and more", 100},
    };
    for (const auto& [text, number] : versions)
        EXPECT_EQ(OpenCLVersionNumber(text), number) << '"' << text << '"';

    // The argument-info flag came with OpenCL 1.2, so 110 and the unreadable version -1 get the
    // define alone and 120 is the first number that adds the flag.
    EXPECT_EQ(OpenCLBuildOptions(110), "-DZELK_CL_KERNEL");
    EXPECT_EQ(OpenCLBuildOptions(-1), "-DZELK_CL_KERNEL");
    EXPECT_EQ(OpenCLBuildOptions(120), "-DZELK_CL_KERNEL -cl-kernel-arg-info");
    EXPECT_EQ(OpenCLBuildOptions(300), "-DZELK_CL_KERNEL -cl-kernel-arg-info");
}

TEST(OpenCLRules, StatusNames)
{
    // The unnamed codes sit at the edges of the named ranges: -20 and -29 bound the gap after -19
    // and before -30, -71 follows the last named code, and 1 is positive. A table lookup that is
    // off by one at either end shows up here.
    const std::pair<int32_t, const char*> names[] = {
        {0, "CL_SUCCESS"},
        {-1, "CL_DEVICE_NOT_FOUND"},
        {-11, "CL_BUILD_PROGRAM_FAILURE"},
        {-19, "CL_KERNEL_ARG_INFO_NOT_AVAILABLE"},
        {-30, "CL_INVALID_VALUE"},
        {-48, "CL_INVALID_KERNEL"},
        {-52, "CL_INVALID_KERNEL_ARGS"},
        {-61, "CL_INVALID_BUFFER_SIZE"},
        {-70, "CL_INVALID_DEVICE_QUEUE"},
        {-20, "Unknown error code"},
        {-29, "Unknown error code"},
        {-71, "Unknown error code"},
        {1, "Unknown error code"},
        {-1001, "Unknown error code"},
    };
    for (const auto& [status, name] : names)
        EXPECT_STREQ(OpenCLAdapter::GetErrorText(status), name) << status;
    // Every named status has its own macro name.
    std::map<std::string, int32_t> seen;
    // The walk covers 71 codes, 0 down to -70. The ten from -20 to -29 have no name, which leaves
    // the 61 distinct names counted after the loop.
    for (int32_t status = 0; status >= -70; --status) {
        const std::string name = OpenCLAdapter::GetErrorText(status);
        if (name == "Unknown error code")
            continue;
        // Searching backwards from position 0 can only match at the very start, so this is a
        // prefix test.
        EXPECT_EQ(name.rfind("CL_", 0), 0u) << status;
        // The insertion reports false when the name is already a key, so two codes that share a
        // name fail at the second one.
        EXPECT_TRUE(seen.emplace(name, status).second) << name << " twice";
    }
    EXPECT_EQ(seen.size(), 61u);
}

TEST(OpenCLRules, CheckCLErrorRaisesTheStatusName)
{
    EXPECT_NO_THROW(OpenCLKernel::CheckCLError(0));
    // A plain try block is used because the message is compared too. Reaching the failure line
    // means that nothing was thrown, and an exception of another type leaves the test body and
    // fails it.
    try {
        OpenCLKernel::CheckCLError(-5);
        ADD_FAILURE();
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "OpenCL error CL_OUT_OF_RESOURCES");
    }
}

// Platforms as a driver would list them; a device query of a listed kind answers its count.
class FakePlatforms : public OpenCLPlatformQuery {
public:
    struct Platform {
        std::string name;
        std::string version = "OpenCL 1.2 x";
        size_t gpus = 0;
        size_t cpus = 0;
        bool queriesFail = false;
    };
    explicit FakePlatforms(std::vector<Platform> list) : platforms(std::move(list)) {}

    size_t PlatformCount() override { return platforms.size(); }
    std::string PlatformName(size_t i) override { return platforms[i].name; }
    std::string PlatformVersion(size_t i) override { return platforms[i].version; }
    size_t DeviceCount(size_t i, cl_device_type type) override
    {
        // The index is recorded before the failure can be thrown, so a query that fails still
        // counts as asked.
        asked.push_back(i);
        if (platforms[i].queriesFail)
            throw cl::Error(CL_DEVICE_NOT_FOUND, "clGetDeviceIDs");
        return type == CL_DEVICE_TYPE_GPU ? platforms[i].gpus : type == CL_DEVICE_TYPE_CPU ? platforms[i].cpus : 0;
    }

    std::vector<Platform> platforms;
    // Platform indices in the order of the device queries, repeats included.
    std::vector<size_t> asked;
};

TEST(OpenCLRules, DeviceChoiceOrder)
{
    using P = FakePlatforms::Platform;
    // The kind of device is the outer choice and the name preference the inner one: each platform
    // is tried for GPUs before a CPU is considered.
    const std::vector<int32_t> kinds = {OpenCLAdapter::Gpu, OpenCLAdapter::Cpu};
    const std::vector<std::string> preferences = {"nvidia", "intel", ""};
    struct Case {
        const char* what;
        std::vector<P> platforms;
        size_t platform;
        cl_device_type type;
    };
    const Case cases[] = {
        {"an NVIDIA GPU beats an Intel GPU and CPU",
         {{"Intel(R) OpenCL", "OpenCL 2.1 x", 1, 1}, {"NVIDIA CUDA", "OpenCL 1.2 x", 2, 0}}, 1, CL_DEVICE_TYPE_GPU},
        {"any GPU beats a preferred platform's CPU",
         {{"Intel(R) CPU Runtime", "OpenCL 2.1 x", 0, 1}, {"AMD Accelerated Parallel Processing", "OpenCL 2.0 x", 1, 0}},
         1, CL_DEVICE_TYPE_GPU},
        {"CPUs only: the preferred platform's", {{"Portable Computing Language", "OpenCL 3.0 x", 0, 4},
                                                 {"intel", "OpenCL 1.2 x", 0, 2}}, 1, CL_DEVICE_TYPE_CPU},
        {"names match without case", {{"Other", "OpenCL 1.2 x", 1, 0}, {"NviDIA", "OpenCL 1.2 x", 1, 0}}, 1,
         CL_DEVICE_TYPE_GPU},
        {"a 1.0 platform offers nothing", {{"NVIDIA", "OpenCL 1.0 x", 1, 1}, {"Other", "OpenCL 1.1 x", 0, 1}}, 1,
         CL_DEVICE_TYPE_CPU},
        {"a failing query counts as none", {{"NVIDIA", "OpenCL 1.2 x", 1, 0, true}, {"Other", "OpenCL 1.2", 0, 1}}, 1,
         CL_DEVICE_TYPE_CPU},
    };
    for (const Case& c : cases) {
        FakePlatforms fake(c.platforms);
        const std::optional<OpenCLDeviceChoice> choice = ChooseOpenCLDevices(fake, kinds, preferences);
        // The choice is dereferenced below, so an empty one has to end the test here.
        ASSERT_TRUE(choice) << c.what;
        EXPECT_EQ(choice->platform, c.platform) << c.what;
        EXPECT_EQ(choice->type, c.type) << c.what;
    }

    // Platform 0 passes the version check but has no devices. It is reached twice for each kind,
    // once through its name and once through the last preference, so two kinds give four queries
    // of index 0.
    FakePlatforms none({{"NVIDIA", "OpenCL 1.2 x"}, {"Intel", "OpenCL 1.0 x", 3, 3}});
    EXPECT_FALSE(ChooseOpenCLDevices(none, kinds, preferences));
    // GPUs of the NVIDIA platform, then of every platform again; the 1.0 platform is never asked.
    EXPECT_EQ(none.asked, (std::vector<size_t>{0, 0, 0, 0}));

    // "nvidia" matches 1 and 2, "intel" matches 0 and 2, and the last preference admits 0, 1 and
    // 2. The three runs are joined without removing repeats, and list order is kept inside each
    // run.
    EXPECT_EQ(OrderPlatformsByPreference({"Intel A", "NVIDIA B", "nvidia intel C"}, preferences),
              (std::vector<size_t>{1, 2, 0, 2, 0, 1, 2}));
    EXPECT_EQ(OpenCLDeviceTypeOf(OpenCLAdapter::Cpu), cl_device_type(CL_DEVICE_TYPE_CPU));
    EXPECT_EQ(OpenCLDeviceTypeOf(OpenCLAdapter::Gpu), cl_device_type(CL_DEVICE_TYPE_GPU));
    // A kind that is neither Cpu nor Gpu falls back to the default device type.
    EXPECT_EQ(OpenCLDeviceTypeOf(7), cl_device_type(CL_DEVICE_TYPE_DEFAULT));
}

TEST(OpenCLRules, LaunchLocalSizes)
{
    struct Case {
        uint64_t global, local;
        uint32_t max, multiple;
        uint64_t used;
        bool globalWarning, multipleWarning;
    };
    // In the fourth row 1024 is first cut to the maximum 256, then rounded down to 5 x 48 = 240;
    // 1024 leaves 64 over 240, hence the global warning. A local size already within the maximum
    // is kept even when it misses the multiple: 40 stays 40 and only warns. A multiple of 0 must
    // not be divided by and gives no multiple warning.
    const Case cases[] = {
        {1000, 0, 256, 32, 0, false, false},  // the implementation chooses
        {1000, 64, 256, 32, 64, true, false},
        {1024, 64, 256, 32, 64, false, false},
        {1024, 1024, 256, 48, 240, true, false},  // clamped to a multiple the kernel can run
        {960, 40, 256, 32, 40, false, true},
        {100, 64, 16, 32, 16, true, true},  // a maximum below the multiple runs the maximum, never 0
        {100, 64, 16, 0, 16, true, false},
    };
    for (const Case& c : cases) {
        const OpenCLLaunchSize plan = PlanOpenCLLaunch(c.global, c.local, c.max, c.multiple);
        EXPECT_EQ(plan.localSize, c.used) << c.global << "/" << c.local << " max " << c.max << " x" << c.multiple;
        EXPECT_EQ(plan.globalNotMultiple, c.globalWarning) << c.global << "/" << c.local;
        EXPECT_EQ(plan.localNotPreferred, c.multipleWarning) << c.global << "/" << c.local;
    }
}

}  // namespace
}  // namespace Tavrin::Zelk::Testing
