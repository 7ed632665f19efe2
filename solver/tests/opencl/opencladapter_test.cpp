// The adapter and its kernels on the process's device (PoCL in tests), and without any driver: the
// test program runs once each way, so every test here skips in the run it does not belong to.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "solver/OpenCLAdapter.h"
#include "solver/SolverManager.h"
#include "solver/tests/logrecorder.h"

namespace Tavrin::Zelk::Testing {

// Checks device discovery, program building and the argument, buffer and launch operations of
// OpenCLKernel, with failures compared by both the exception text and the log records. A plain
// test covers the run without a driver; the others work on the device, mostly through a fixture
// that builds two programs once and hands out further kernels from them. A typical path fills a
// slot with WriteBuffer, binds it with BindBufferArgument, launches with Execute and copies the
// result back with ReadBuffer. Tests that alter an adapter's state construct their own, because
// the process-wide one is shared by the whole run.
extern const char* const kPlainKernelsText;
extern const char* const kRecordKernelsText;

namespace opencladapter_test {

using Records = std::vector<std::pair<int32_t, std::string>>;

bool DeviceInThisRun() { return GetOpenCLAdapter().isInitialized; }

// The text of what `run` raises as a standard exception, empty when it raises nothing.
std::string RaisedBy(const std::function<void()>& run)
{
    try {
        run();
    } catch (const std::exception& error) {
        return error.what();
    }
    return {};
}

TEST(OpenCLWithoutDriver, InitNamesTheFailedCallAndKernelsAreRefused)
{
    if (DeviceInThisRun())
        GTEST_SKIP() << "this run has an OpenCL device";
    // Capture has to start before the adapter exists, since its constructor already runs discovery
    // and logs the outcome.
    LogCapture log;
    OpenCLAdapter adapter;
    EXPECT_FALSE(adapter.isInitialized);
    EXPECT_TRUE(adapter.platforms.empty());
    EXPECT_EQ(adapter.version, 0);
    // A missing driver is reported at Info level, not as an error: running without OpenCL is an
    // accepted state.
    EXPECT_EQ(log.Records(), (Records{{Log::Info, "OpenCL: Error during initialization clGetPlatformIDs"}}));

    log.Clear();
    // Asking for a kernel in that state is an error, told twice: the exception carries one text
    // and the log another, with its own prefix.
    EXPECT_EQ(RaisedBy([&] { adapter.CreateKernel("__kernel void k() {}", "k", false); }),
              "Cannot create kernel: OpenCL not initialized");
    EXPECT_EQ(log.Records(), (Records{{Log::Error, "OpenCL: Cannot create kernel, OpenCL not initialized"}}));

    SolverManager manager;
    Zelk_SolverParams params{};
    manager.GetParameters(params);
    EXPECT_FALSE(params.hasOpenCL);
}

TEST(OpenCLOnDevice, DiscoveryNamesTheDeviceAndKeepsOne)
{
    if (!DeviceInThisRun())
        GTEST_SKIP() << "no OpenCL device in this run";
    LogCapture log;
    OpenCLAdapter adapter;
    ASSERT_TRUE(adapter.isInitialized);
    // However many devices the search finds, the adapter keeps one, with one command queue for it.
    ASSERT_EQ(adapter.devices.size(), 1u);
    EXPECT_EQ(adapter.queues.size(), 1u);
    EXPECT_FALSE(adapter.platforms.empty());
    ASSERT_TRUE(adapter.context);
    const cl::Device& device = adapter.devices[0];
    std::string name = device.getInfo<CL_DEVICE_NAME>(), version = device.getInfo<CL_DEVICE_VERSION>();
    // Info strings can carry trailing NUL characters inside the std::string. Going through c_str()
    // cuts them at the first one, so the log text assembled below can match.
    name = name.c_str();
    version = version.c_str();
    const std::vector<std::pair<int32_t, std::string>> records = log.Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].first, Log::Info);
    // rfind with position 0 tests for a prefix. Only the fixed parts of this record are compared,
    // because the number of devices depends on the machine.
    EXPECT_EQ(records[0].second.rfind("OpenCL: ", 0), 0u);
    EXPECT_NE(records[0].second.find(" devices discovered"), std::string::npos);
    EXPECT_EQ(records[1], std::pair(int32_t(Log::Info), "OpenCL: using device " + name + " version " + version));
    EXPECT_EQ(adapter.version, OpenCLVersionNumber(version));
    EXPECT_EQ(adapter.maxMemAllocSize, device.getInfo<CL_DEVICE_MAX_MEM_ALLOC_SIZE>());
    EXPECT_EQ(adapter.globalMemSize, device.getInfo<CL_DEVICE_GLOBAL_MEM_SIZE>());

    SolverManager manager;
    Zelk_SolverParams params{};
    manager.GetParameters(params);
    EXPECT_TRUE(params.hasOpenCL);

    // Asking for no kind at all finds nothing: the platforms go with the failed search.
    log.Clear();
    // The adapter was in use until here, so this also shows that a failed Init clears the
    // platforms and devices of the earlier, successful one.
    adapter.Init({}, {""});
    EXPECT_FALSE(adapter.isInitialized);
    EXPECT_TRUE(adapter.platforms.empty());
    EXPECT_TRUE(adapter.devices.empty());
    EXPECT_EQ(log.Records(), (Records{{Log::Info, "OpenCL: No devices discovered"}}));
    adapter.Release();
    EXPECT_FALSE(adapter.context);
}

// Kernels of two programs built once for the whole suite; tests take further kernels from them.
class OpenCLKernelsOnDevice : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Returning early leaves both kernels null, which SetUp turns into a skip for each test of
        // the suite.
        if (!DeviceInThisRun())
            return;
        // Read before the two builds below, so that the last test can check that they were
        // counted.
        buildsBefore = GetOpenCLAdapter().programBuilds;
        plain = GetOpenCLAdapter().CreateKernel(kPlainKernelsText, "AddOffset", false);
        records = GetOpenCLAdapter().CreateKernel(kRecordKernelsText, "FlattenRecords", true);
    }
    static void TearDownTestSuite()
    {
        plain.reset();
        records.reset();
    }
    void SetUp() override
    {
        if (!plain)
            GTEST_SKIP() << "no OpenCL device in this run";
    }

    // Takes a fresh kernel from the plain program without compiling again. Each one has its own
    // argument slots, so buffers and values set in one test do not show up in another.
    static std::shared_ptr<OpenCLKernel> Plain(const std::string& name)
    {
        return GetOpenCLAdapter().CreateKernel(*plain, name);
    }

    inline static std::shared_ptr<OpenCLKernel> plain;
    inline static std::shared_ptr<OpenCLKernel> records;
    inline static uint32_t buildsBefore = 0;
};

TEST_F(OpenCLKernelsOnDevice, BuildsWithAndWithoutTheBasicTypes)
{
    EXPECT_EQ(plain->kernelName, "AddOffset");
    EXPECT_EQ(plain->argumentCount, 2u);
    EXPECT_EQ(plain->argumentBuffers.size(), 2u);
    EXPECT_EQ(plain->argumentNames, (std::vector<std::string>{"values", "offset"}));
    EXPECT_EQ(plain->argumentTypeNames, (std::vector<std::string>{"float*", "float"}));
    EXPECT_EQ(plain->argumentAddressQualifiers,
              (std::vector<uint32_t>{CL_KERNEL_ARG_ADDRESS_GLOBAL, CL_KERNEL_ARG_ADDRESS_PRIVATE}));
    EXPECT_EQ(records->argumentTypeNames[0], "Zelk_ParticleDescription*");

    // The kernel option is defined in every build.
    std::shared_ptr<OpenCLKernel> flagged = Plain("BuiltWithTheKernelOption");
    // Starts at 0 so that a 1 read back can only have come from the kernel.
    int32_t flag = 0;
    // The last parameter asks for a read-only buffer; it is false here because the kernel writes
    // its answer into this one.
    flagged->WriteBuffer(0, sizeof flag, &flag, false);
    // Filling a slot and passing its buffer to the kernel are separate steps; the launch needs
    // both.
    flagged->BindBufferArgument(0);
    flagged->Execute(1, 0, 0);
    flagged->ReadBuffer(0, sizeof flag, &flag);
    EXPECT_EQ(flag, 1);

    // The record kernels need the declarations they were built after.
    LogCapture log;
    // The same source as the fixture's second program, but without the basic types in front, so
    // the compiler meets type names it does not know.
    const std::string raised =
        RaisedBy([] { GetOpenCLAdapter().CreateKernel(kRecordKernelsText, "FlattenRecords", false); });
    // Only the start is fixed; the rest is the device compiler's own log, whose wording varies
    // between drivers.
    EXPECT_EQ(raised.rfind("OpenCL build error\nclBuildProgram", 0), 0u) << raised;
    EXPECT_NE(raised.find("Zelk_ParticleDescription"), std::string::npos) << "the device's build log follows";
    EXPECT_EQ(log.Records(), (Records{{Log::Error, "OpenCL: " + raised}}));
}

TEST_F(OpenCLKernelsOnDevice, RecordsKeepTheHostLayout)
{
    Zelk_ParticleDescription particle;
    Zelk_ConstraintDescription constraint;
    // Distinct bytes everywhere, padding included, so a shifted field reads a neighbour's value.
    auto* bytes = reinterpret_cast<unsigned char*>(&particle);
    // The multipliers 7 and 5 are odd, so the bytes repeat only after 256 positions, more than
    // either record has.
    for (size_t i = 0; i < sizeof particle; ++i)
        bytes[i] = static_cast<unsigned char>(i * 7 + 1);
    bytes = reinterpret_cast<unsigned char*>(&constraint);
    for (size_t i = 0; i < sizeof constraint; ++i)
        bytes[i] = static_cast<unsigned char>(i * 5 + 3);
    // Overwrites the pattern with a known 64-bit value whose two halves are expected separately
    // further down.
    particle.polygonMesh = reinterpret_cast<Zelk_PolygonMeshHandle>(uintptr_t(0x1122334455667788ull));

    std::shared_ptr<OpenCLKernel> flatten = GetOpenCLAdapter().CreateKernel(*records, "FlattenRecords");
    // Room for more than the 42 words compared at the end: 27 for the particle, 13 for the
    // constraint and 2 for the sizes.
    std::vector<uint32_t> words(64, 0);
    flatten->WriteBuffer(0, sizeof particle, &particle, true);
    flatten->WriteBuffer(1, sizeof constraint, &constraint, true);
    flatten->WriteBuffer(2, uint32_t(words.size() * 4), words.data(), false);
    for (uint32_t i = 0; i < 3; ++i)
        flatten->BindBufferArgument(i);
    flatten->Execute(1, 0, 0);
    flatten->ReadBuffer(2, uint32_t(words.size() * 4), words.data());

    // The host's view of the same fields, in declaration order.
    std::vector<uint32_t> expected;
    // Copies fields as raw 32-bit words. The byte pattern may form a float NaN, which would not
    // compare equal to itself, while its bits do.
    auto add = [&](const void* field, size_t count) {
        for (size_t i = 0; i < count; ++i) {
            uint32_t w;
            std::memcpy(&w, static_cast<const char*>(field) + 4 * i, 4);
            expected.push_back(w);
        }
    };
    add(&particle.id, 1), add(&particle.x, 3), add(&particle.v, 3), add(&particle.mass, 1);
    add(&particle.type, 1), add(&particle.collisionGroup, 1), add(&particle.radius, 3);
    add(&particle.frictionCoefficient, 1), add(&particle.restitutionCoefficient, 1);
    add(&particle.rotation, 4), add(&particle.angularVelocity, 3), add(&particle.inertiaMoment, 3);
    // The low half of the handle comes before the high half.
    expected.push_back(0x55667788u), expected.push_back(0x11223344u);
    add(&constraint.id, 1), add(&constraint.type, 1), add(&constraint.particleIds, 4), add(&constraint.stiffness, 3);
    add(&constraint.collisionGroup, 1), add(&constraint.radius, 1), add(&constraint.frictionCoefficient, 1);
    add(&constraint.restitutionCoefficient, 1);
    // The record sizes in bytes. The particle's fields before the handle take 100 bytes; the
    // 8-byte handle is aligned to 104 and ends at 112. The constraint has 13 words, which is 52
    // bytes.
    expected.push_back(112), expected.push_back(52);
    // Cuts the 64 words to the 42 that are expected, so the vectors can be compared whole.
    words.resize(expected.size());
    EXPECT_EQ(words, expected);
}

TEST_F(OpenCLKernelsOnDevice, KernelCreationFailuresAnswerNullWithTheirTexts)
{
    SolverManager manager;
    LogCapture log;
    // One kernel creation that fails. A null logged text means that the adapter's record holds the
    // device's build log and is not compared word for word.
    struct Case {
        const char* source;
        const char* name;
        const char* logged;  // the adapter's own record; the manager's follows
        const char* raised;
    };
    // In order: source that does not compile, a name the program lacks, and a name that differs
    // only in case, so the lookup is case-sensitive.
    const Case cases[] = {
        {"__kernel void k(__global float* a) { a[0] = ; }", "k", nullptr, "OpenCL build error\nclBuildProgram"},
        {"__kernel void k(__global float* a) {}", "missing", "OpenCL: Kernel not found in source code",
         "Kernel not found in source code"},
        {"__kernel void Kernel(__global float* a) {}", "kernel", "OpenCL: Kernel not found in source code",
         "Kernel not found in source code"},
    };
    for (const Case& c : cases) {
        log.Clear();
        // The adapter throws, but the manager catches that, logs it and answers null, hence two
        // records for each failure.
        EXPECT_EQ(manager.CreateKernel(c.source, c.name, false), nullptr) << c.name;
        const Records heard = log.Records();
        ASSERT_EQ(heard.size(), 2u) << c.name;
        EXPECT_EQ(heard[0].first, Log::Error);
        if (c.logged) {
            EXPECT_EQ(heard[0].second, c.logged);
        }
        EXPECT_EQ(heard[1].first, Log::Error);
        EXPECT_EQ(heard[1].second.rfind(std::string("Error during OpenCL kernel creation: ") + c.raised, 0), 0u)
            << heard[1].second;
    }

    // A null name takes the program's first kernel; so does an empty one.
    for (const char* name : {static_cast<const char*>(nullptr), ""}) {
        Zelk_OpenCLKernel* first = manager.CreateKernel(kPlainKernelsText, name, false);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->kernel->kernelName, "AddOffset");
        // The handle belongs to the caller, who has to delete it.
        delete first;
    }
}

TEST_F(OpenCLKernelsOnDevice, ArgumentIndicesAndLocalArgumentsAreChecked)
{
    // Argument 0 is the input, 1 the local memory and 2 the sums, so 3 is the first index out of
    // range.
    std::shared_ptr<OpenCLKernel> sum = Plain("SumIntoLocal");
    ASSERT_EQ(sum->argumentCount, 3u);
    std::vector<float> values(4, 1.0f);
    // The operations that take an argument index, wrapped alike so that one loop can check that
    // they share the same range check, exception and log record.
    const std::vector<std::function<void(uint32_t)>> indexed = {
        [&](uint32_t i) { float x = 0; sum->SetArg(i, sizeof x, &x); },
        [&](uint32_t i) { sum->WriteBuffer(i, 16, values.data(), false); },
        [&](uint32_t i) { sum->CreateBuffer(i, 16); },
        [&](uint32_t i) { sum->CreatePartialBufferRequest(i, 16); },
        [&](uint32_t i) { sum->BindBufferArgument(i); },
        [&](uint32_t i) { sum->ReadBuffer(i, 4, values.data()); },
        [&](uint32_t i) { sum->ReleaseBuffer(i); },
        [&](uint32_t i) { sum->GetBuffer(i); },
        [&](uint32_t i) { sum->SetBuffer(i, nullptr); },
        [&](uint32_t i) { sum->SetLocalArg(i, 16); },
    };
    LogCapture log;
    for (size_t k = 0; k < indexed.size(); ++k) {
        log.Clear();
        EXPECT_EQ(RaisedBy([&] { indexed[k](3); }), "OpenCL kernel argument index larger than number of arguments")
            << "operation " << k;
        EXPECT_EQ(log.Records(), (Records{{Log::Error, "OpenCL: Kernel argument index larger than number of arguments"}}));
    }
    // Entry 4 is BindBufferArgument. Slot 2 holds no buffer yet, so this also shows that binding
    // an empty slot raises nothing.
    EXPECT_EQ(RaisedBy([&] { indexed[4](2); }), "") << "the last argument is accepted";

    log.Clear();
    // Argument 0 is in range but points to global memory, so the address qualifier is what refuses
    // it.
    EXPECT_EQ(RaisedBy([&] { sum->SetLocalArg(0, 16); }), "SetLocalArg used for non-local kernel argument");
    EXPECT_EQ(log.Records(), (Records{{Log::Error, "OpenCL: SetLocalArg used for non-local kernel argument"}}));
    // One float for each of the four items in a work group.
    EXPECT_EQ(RaisedBy([&] { sum->SetLocalArg(1, 4 * sizeof(float)); }), "");

    // The local argument takes part in a real launch: four work groups of four.
    std::vector<float> input(16);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = float(i);
    std::vector<float> sums(4, -1.0f);
    sum->WriteBuffer(0, 64, input.data(), true);
    sum->WriteBuffer(2, 16, sums.data(), false);
    sum->BindBufferArgument(0);
    sum->BindBufferArgument(2);
    sum->Execute(16, 4, 0);
    sum->ReadBuffer(2, 16, sums.data());
    // Groups of four over 0 to 15: 0+1+2+3 = 6, 4+5+6+7 = 22, 8+9+10+11 = 38, 12+13+14+15 = 54.
    EXPECT_EQ(sums, (std::vector<float>{6, 22, 38, 54}));

    // Without argument information (a 1.1 device) every index below the count is passed on; here the
    // driver is the one to refuse.
    sum->argumentAddressQualifiers.clear();
    EXPECT_EQ(RaisedBy([&] { sum->SetLocalArg(0, 16); }), "clSetKernelArg");
}

TEST_F(OpenCLKernelsOnDevice, WritesReuseABufferLargeEnoughAndReplaceASmallerOne)
{
    std::shared_ptr<OpenCLKernel> add = Plain("AddOffset");
    // In bytes these are 400, 100 and 500: the first size, one that fits into it and one that does
    // not.
    std::vector<float> first(100, 1.0f), second(25, 2.0f), third(125, 3.0f);
    add->WriteBuffer(0, 400, first.data(), false);
    // A copy of the pointer, so the first buffer outlives its replacement and the later comparison
    // cannot meet a reused address.
    const std::shared_ptr<cl::Buffer> kept = add->GetBuffer(0);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->getInfo<CL_MEM_SIZE>(), 400u);
    // The mask leaves out any other flags the driver may report.
    EXPECT_EQ(kept->getInfo<CL_MEM_FLAGS>() & CL_MEM_READ_WRITE, cl_mem_flags(CL_MEM_READ_WRITE));

    // Asks for read-only this time, but a buffer that is reused keeps the flags it was created
    // with.
    add->WriteBuffer(0, 100, second.data(), true);
    EXPECT_EQ(add->GetBuffer(0), kept) << "large enough: written in place, size and flags kept";
    EXPECT_EQ(kept->getInfo<CL_MEM_SIZE>(), 400u);
    std::vector<float> back(100);
    add->ReadBuffer(0, 400, back.data());
    // The 100 bytes cover the first 25 floats; the other 75 keep the values of the first write.
    EXPECT_EQ(std::vector<float>(back.begin(), back.begin() + 25), second);
    EXPECT_EQ(std::vector<float>(back.begin() + 25, back.end()), std::vector<float>(75, 1.0f));

    // 500 bytes exceed the 400 available, so a new buffer is made, and now the read-only request
    // takes effect.
    add->WriteBuffer(0, 500, third.data(), true);
    const std::shared_ptr<cl::Buffer> replaced = add->GetBuffer(0);
    EXPECT_NE(replaced, kept);
    EXPECT_EQ(replaced->getInfo<CL_MEM_SIZE>(), 500u);
    EXPECT_EQ(replaced->getInfo<CL_MEM_FLAGS>() & CL_MEM_READ_ONLY, cl_mem_flags(CL_MEM_READ_ONLY));

    // Slots of different kernels can share one buffer; releasing keeps the slot count.
    std::shared_ptr<OpenCLKernel> other = Plain("AddOffset");
    other->SetBuffer(0, add->GetBuffer(0));
    EXPECT_EQ(other->GetBuffer(0), replaced);
    add->ReleaseBuffers();
    EXPECT_FALSE(add->GetBuffer(0));
    EXPECT_EQ(add->argumentBuffers.size(), 2u);
    EXPECT_EQ(other->GetBuffer(0), replaced) << "the sharing slot keeps it alive";
    // Argument 1 is the plain float offset; buffer slots exist for every argument, whatever its
    // kind.
    add->CreateBuffer(1, 64);
    EXPECT_EQ(add->GetBuffer(1)->getInfo<CL_MEM_SIZE>(), 64u);
    add->ReleaseBuffer(1);
    EXPECT_FALSE(add->GetBuffer(1));
}

TEST_F(OpenCLKernelsOnDevice, PartialBuffersKeepTheReserveAndHalveDownToTheirFloor)
{
    // An adapter of the test's own, so its memory figures can be made up.
    OpenCLAdapter own;
    ASSERT_TRUE(own.isInitialized);
    // The kernel goes on using the figures of the adapter that made it, so the changes to
    // globalMemSize and maxMemAllocSize below affect its later requests.
    std::shared_ptr<OpenCLKernel> add = own.CreateKernel(kPlainKernelsText, "AddOffset", false);
    std::vector<float> data(64, 0.0f);
    add->WriteBuffer(1, 256, data.data(), false);  // counts toward what the kernel already holds

    EXPECT_EQ(add->CreatePartialBufferRequest(0, 0), 0u);
    EXPECT_FALSE(add->GetBuffer(0)) << "a request of 0 makes no buffer";
    EXPECT_EQ(add->CreatePartialBufferRequest(0, 4096), 4096u);
    EXPECT_EQ(add->GetBuffer(0)->getInfo<CL_MEM_SIZE>(), 4096u);

    // Of these 8376 bytes, 4096 and 256 are held by the two slots and 1024 stay in reserve, which
    // leaves 3000 of the megabyte requested.
    own.globalMemSize = 4096 + 256 + 1024 + 3000;
    EXPECT_EQ(add->CreatePartialBufferRequest(0, 1 << 20), 3000u) << "the slot's own buffer counts as used";
    // Slot 0 now holds 3000, so 8376 - 3000 - 256 - 1024 = 4096 bytes are free, and the limit for
    // a single allocation decides instead.
    own.maxMemAllocSize = 2000;
    EXPECT_EQ(add->CreatePartialBufferRequest(0, 1 << 20), 2000u);

    LogCapture log;
    // Slot 0 holds 2000 and slot 1 holds 256, so nothing is left beyond the reserve and even 16
    // bytes are refused.
    own.globalMemSize = 2000 + 256 + 1024;
    EXPECT_EQ(RaisedBy([&] { add->CreatePartialBufferRequest(0, 16); }), "Not enough memory on OpenCL device");
    EXPECT_EQ(log.Records(), (Records{{Log::Error, "OpenCL: Not enough memory on OpenCL device"}}));

    // A device that grants nothing: every size down to below 1024 bytes is tried, then it gives up.
    add->ReleaseBuffer(0);
    // Makes the figures ample again, so that the memory check passes and the failure has to come
    // from the allocation itself.
    own.globalMemSize = own.maxMemAllocSize = 1 << 20;
    const std::shared_ptr<cl::Context> context = own.context;
    // An empty context makes each buffer creation fail. Halving 5000 gives 2500, 1250 and then
    // 625, the first size below 1024.
    own.context = std::make_shared<cl::Context>();
    log.Clear();
    EXPECT_EQ(RaisedBy([&] { add->CreatePartialBufferRequest(0, 5000); }), "Cannot allocate OpenCL device buffer");
    // Puts the working context back before the adapter and its kernel are used or destroyed.
    own.context = context;
    // A single record: the sizes that failed on the way down are not logged one by one.
    EXPECT_EQ(log.Records(), (Records{{Log::Error, "OpenCL: Cannot allocate OpenCL device buffer"}}));
    EXPECT_FALSE(add->GetBuffer(0));
}

TEST_F(OpenCLKernelsOnDevice, LaunchesFollowTheLocalSizeRules)
{
    std::shared_ptr<OpenCLKernel> add = Plain("AddOffset");
    const cl::Device& device = GetOpenCLAdapter().devices[0];
    const auto maxSize = uint32_t(add->kernel.getWorkGroupInfo<CL_KERNEL_WORK_GROUP_SIZE>(device));
    const uint32_t multiple = add->GetPreferredWorkGroupSizeMultiple();
    // With a multiple of 1 every local size would be a multiple of it, and the case that uses
    // multiple + 1 could not warn.
    ASSERT_GT(multiple, 1u) << "the warnings below need a multiple above 1";
    // The largest multiple that is not above the kernel's limit: with a limit of 100 and a
    // multiple of 8, 8 * 12 = 96.
    const uint32_t clamped = multiple * (maxSize / multiple);
    const std::string globalWarning = "OpenCL: Global size is not multiple of local size; this will not work in OpenCL < 2.0";
    struct Case {
        uint64_t global, local;
        Records logged;
        bool runs = true;
    };
    // With a multiple of 8 the cases are 1000 items with no local size given, 1000 in groups of 8,
    // 1001 in groups of 8, 90 in groups of 9, and a local size four times the limit. The last one
    // logs nothing, so the global size is compared with the reduced local size, of which it is
    // exactly twice.
    const Case cases[] = {
        {1000, 0, {}},
        {uint64_t(multiple) * 125, multiple, {}},
        // Only a warning from us; a device before OpenCL 2.0 semantics then refuses the launch.
        {uint64_t(multiple) * 125 + 1, multiple, {{Log::Warning, globalWarning}}, false},
        {uint64_t(multiple + 1) * 10, multiple + 1,
         {{Log::Warning, "OpenCL: Local size " + std::to_string(multiple + 1) + " is not optimal; use a multiple of " +
                             std::to_string(multiple)}}},
        {uint64_t(clamped) * 2, uint64_t(maxSize) * 4, {}},  // brought down to what the kernel runs
    };
    for (const Case& c : cases) {
        std::vector<float> values(c.global, 1.0f);
        const float offset = 0.5f;
        add->WriteBuffer(0, uint32_t(values.size() * 4), values.data(), false);
        // Bound anew in each round, because a write larger than the slot's buffer replaces it and
        // the argument has to follow.
        add->BindBufferArgument(0);
        add->SetArg(1, sizeof offset, &offset);
        LogCapture log;
        const std::string raised = RaisedBy([&] { add->Execute(c.global, c.local, 0); });
        EXPECT_EQ(log.Records(), c.logged) << c.global << "/" << c.local;
        if (!c.runs) {
            // Whether a last, smaller group is allowed depends on the device, so both outcomes
            // pass and the values are not looked at.
            EXPECT_TRUE(raised.empty() || raised == "clEnqueueNDRangeKernel") << raised;
            continue;
        }
        EXPECT_EQ(raised, "") << c.global << "/" << c.local;
        add->ReadBuffer(0, uint32_t(values.size() * 4), values.data());
        // 1.0 + 0.5 is exact in float, so plain equality is enough.
        EXPECT_EQ(values, std::vector<float>(c.global, 1.5f)) << c.global << "/" << c.local;
    }

    // An offset shifts the items; an unset argument fails the launch with the call's name.
    std::vector<float> values(8, 0.0f);
    const float one = 1.0f;
    add->WriteBuffer(0, 32, values.data(), false);
    add->BindBufferArgument(0);
    add->SetArg(1, sizeof one, &one);
    // Four items starting at 4 touch only elements 4 to 7.
    add->Execute(4, 0, 4);
    add->ReadBuffer(0, 32, values.data());
    EXPECT_EQ(values, (std::vector<float>{0, 0, 0, 0, 1, 1, 1, 1}));
    // A fresh kernel is needed here, since an argument once set stays set for later launches of
    // the same kernel.
    std::shared_ptr<OpenCLKernel> unset = Plain("AddOffset");
    unset->WriteBuffer(0, 32, values.data(), false);
    unset->BindBufferArgument(0);
    EXPECT_EQ(RaisedBy([&] { unset->Execute(8, 0, 0); }), "clEnqueueNDRangeKernel");
}

TEST_F(OpenCLKernelsOnDevice, ReadsLargerThanTheBufferRaise)
{
    std::shared_ptr<OpenCLKernel> add = Plain("AddOffset");
    std::vector<float> values(4, 7.0f), out(8, -1.0f);
    LogCapture log;
    // Nothing has been written yet, so a slot without a buffer is refused like one that is too
    // small.
    EXPECT_EQ(RaisedBy([&] { add->ReadBuffer(0, 16, out.data()); }),
              "OpenCL read larger than the kernel argument's buffer")
        << "an empty slot";
    add->WriteBuffer(0, 16, values.data(), false);
    // 32 bytes from a buffer of 16: the read is refused as a whole, not shortened to what is
    // there.
    EXPECT_EQ(RaisedBy([&] { add->ReadBuffer(0, 32, out.data()); }),
              "OpenCL read larger than the kernel argument's buffer");
    EXPECT_EQ(out, std::vector<float>(8, -1.0f)) << "nothing read";
    EXPECT_EQ(log.Count(Log::Error, "OpenCL: Read larger than the kernel argument's buffer"), 2);
    add->ReadBuffer(0, 16, out.data());
    EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 4), values);
}

TEST_F(OpenCLKernelsOnDevice, ProgramsAreBuiltOncePerSuite)
{
    OpenCLAdapter& adapter = GetOpenCLAdapter();
    // The counter belongs to the process-wide adapter, so it is compared with a reading taken just
    // before the kernels are requested.
    const uint32_t builds = adapter.programBuilds;
    for (const char* name : {"AddOffset", "SumIntoLocal", "BuiltWithTheKernelOption"})
        EXPECT_EQ(Plain(name)->kernelName, name);
    // A kernel taken from a built program also carries the log of that build.
    EXPECT_EQ(adapter.CreateKernel(*records, "SelectAll")->buildLog, records->buildLog);
    EXPECT_EQ(adapter.programBuilds, builds) << "kernels taken from a built program compile nothing";
    // At least two, for the fixture's own programs; other tests build on the same adapter and may
    // have raised the count further.
    EXPECT_GE(builds, buildsBefore + 2);

    // A kernel of another adapter is refused, as an uninitialised adapter refuses.
    OpenCLAdapter own;
    LogCapture log;
    // This adapter may well have found a device. What it refuses is a source kernel made by a
    // different adapter, and it does so with the same texts as an adapter without a device.
    EXPECT_EQ(RaisedBy([&] { own.CreateKernel(*plain, "AddOffset"); }), "Cannot create kernel: OpenCL not initialized");
    EXPECT_EQ(log.Records(), (Records{{Log::Error, "OpenCL: Cannot create kernel, OpenCL not initialized"}}));
}

}  // namespace opencladapter_test
}  // namespace Tavrin::Zelk::Testing
