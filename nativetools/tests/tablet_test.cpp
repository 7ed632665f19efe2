#include "nativetools/tablet.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nativetools/paths.h"
#include "nativetools/stringtools.h"
#include "nativetools/tests/logcapture.h"

namespace Tavrin {
namespace {

#ifdef KAVRILON_WINTAB_LIBRARY
const char* const kDriverPath = KAVRILON_WINTAB_LIBRARY;
const char* const kMinimalDriverPath = KAVRILON_WINTAB_MINIMAL_LIBRARY;
#else
const char* const kDriverPath = "";
const char* const kMinimalDriverPath = "";
#endif

// Makes a handle from a plain number. There is no window behind it; the tests just compare it with
// what the context and the driver recorded.
WindowHandle Window(uintptr_t id) { return reinterpret_cast<WindowHandle>(id); }

// The rest of the packet stays zero, so the pressure is the one value that differs between
// packets.
WintabPacket Pressure(uint32_t value)
{
    WintabPacket packet{};
    packet.pkNormalPressure = value;
    return packet;
}

// Loads the stand-in driver the way the brush mode loads the real one.
class TabletTest : public ::testing::Test {
protected:
    void SetUp() override { LoadDriver(kDriverPath); }

    void LoadDriver(const char* path)
    {
        // Skipping during SetUp keeps the test body from running, so library and control are not
        // used while they are null.
        if (!*path)
            GTEST_SKIP() << "the stand-in tablet driver is not built";
        std::string error;
        DynamicLibrary module = DynamicLibrary::Load(L"Wintab32", GetDirectoryPart(ToWideString(path)), &error);
        ASSERT_FALSE(!module) << error;
        // The control function lives in the loaded module, so this pointer is valid only as long
        // as that module stays loaded.
        control = reinterpret_cast<KvWintabTestFunction>(GetDynamicLibrarySymbol(module.GetHandle(), "KvWintabTest"));
        ASSERT_NE(control, nullptr);
        library = std::make_shared<WintabLibrary>(module);
        Call(KvWintabReset);
    }

    // One structure carries both directions: the caller's fields go in, the driver writes its
    // answers into the same copy, and that copy is returned.
    KvWintabTestCall Call(int32_t command, KvWintabTestCall call = {})
    {
        call.command = command;
        control(&call);
        return call;
    }

    // The two sizes are what the driver reports for its default context and its pressure axis. A
    // context size of 212 is accepted and 200 is rejected; an axis size of 0 means that there is
    // no pressure axis.
    void SetDevice(uint32_t contextSize, uint32_t axisSize, int32_t minimum, int32_t maximum, bool refuseOpen = false)
    {
        KvWintabTestCall call{};
        call.defaultContextSize = contextSize;
        call.pressureAxisSize = axisSize;
        call.device = 2;
        call.pressureAxis = AXIS{minimum, maximum, 0, 0};
        call.refuseOpen = refuseOpen ? 1 : 0;
        Call(KvWintabSetDevice, call);
    }

    void Push(const std::vector<WintabPacket>& packets)
    {
        KvWintabTestCall call{};
        // Callers pass temporary vectors, so the pointer holds only during this call and the
        // driver has to copy the packets it queues.
        call.packets = packets.data();
        call.packetCount = static_cast<int32_t>(packets.size());
        Call(KvWintabPushPackets, call);
    }

    KvWintabTestCall Query() { return Call(KvWintabQuery); }

    std::shared_ptr<WintabLibrary> library;
    KvWintabTestFunction control = nullptr;
};

TEST_F(TabletTest, OpensTheChangedDefaultContextOnTheWindow)
{
    SetDevice(212, 16, 100, 1123);
    std::shared_ptr<TabletContext> context = TabletContext::Create(*library, Window(7), false);
    ASSERT_TRUE(context);
    EXPECT_EQ(context->window, Window(7));
    EXPECT_EQ(context->minimumPressure, 100);
    // The range is maximum minus minimum, 1123 - 100 = 1023, kept as a float for the later
    // division.
    EXPECT_EQ(context->pressureRange, 1023.0f);

    // A snapshot of the driver's records. Later changes need a new Query, as the check after the
    // context is gone does.
    const KvWintabTestCall state = Query();
    EXPECT_EQ(state.openContextCount, 1);
    EXPECT_EQ(state.lastWindow, Window(7));
    EXPECT_EQ(state.lastEnable, 0);
    EXPECT_EQ(state.lastInfoCategory, WTI_DEVICES + 2u) << "the axis of the default context's device";
    EXPECT_EQ(state.lastOpened.lcOptions & CXO_SYSTEM, CXO_SYSTEM);
    EXPECT_EQ(state.lastOpened.lcPktData, 0x7E0u);
    EXPECT_EQ(state.lastOpened.lcMoveMask, 0x7E0u);
    EXPECT_EQ(state.lastOpened.lcPktMode, 0u);
    EXPECT_EQ(state.lastOpened.lcDevice, 2u);
    EXPECT_EQ(std::u16string(state.lastOpened.lcName), u"Default Digitizing") << "the rest of the default context stays";

    // Creating the context with false leaves it disabled until WTEnable is called.
    LOGCONTEXTW current{};
    ASSERT_EQ(library->WTGetW(context->context, &current), 1);
    EXPECT_EQ(current.lcStatus & CXS_DISABLED, CXS_DISABLED);
    library->WTEnable(context->context, 1);
    library->WTGetW(context->context, &current);
    EXPECT_EQ(current.lcStatus & CXS_DISABLED, 0u);

    context.reset();
    EXPECT_EQ(Query().openContextCount, 0) << "the destructor closes the context";
}

TEST_F(TabletTest, PressureIsTheOldestPacketWithinTheUnitRange)
{
    struct Case {
        int32_t minimum;
        int32_t maximum;
        uint32_t reading;
        float expected;
    };
    // The result is (reading - minimum) / range, held between 0 and 1: 611 gives (611 - 100) /
    // 1023. The reading is unsigned, so 50 - 100 must not wrap around, or a light touch would come
    // out as full pressure.
    const Case cases[] = {
        {0, 1023, 512, 512.0f / 1023.0f},
        {0, 1023, 0, 0.0f},
        {0, 1023, 1023, 1.0f},
        {0, 1023, 4000, 1.0f},          // above the axis
        {100, 1123, 50, 0.0f},          // below the axis minimum
        {100, 1123, 611, 511.0f / 1023.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.minimum << ".." << c.maximum << " reading " << c.reading);
        Call(KvWintabReset);
        SetDevice(212, 16, c.minimum, c.maximum);
        auto context = TabletContext::Create(*library, Window(1), true);
        ASSERT_TRUE(context);
        // The newer packet reads the axis maximum. The first read must return the older one and
        // still empty the queue.
        Push({Pressure(c.reading), Pressure(c.maximum)});
        EXPECT_FLOAT_EQ(context->GetPressure(), c.expected);
        EXPECT_EQ(context->GetPressure(), 1.0f) << "the newer packet was taken with the first read";
    }
}

TEST_F(TabletTest, ReadsAtMostOneBufferOfPackets)
{
    SetDevice(212, 16, 0, 1000);
    auto context = TabletContext::Create(*library, Window(1), true);
    ASSERT_TRUE(context);
    std::vector<WintabPacket> packets;
    for (uint32_t i = 0; i < 130; ++i)
        packets.push_back(Pressure(i));
    Push(packets);
    EXPECT_EQ(context->GetPressure(), 0.0f);
    // One read takes at most 128 packets, so two of the 130 remain. The next read returns the
    // older of those, number 128.
    EXPECT_EQ(Query().queuedPackets, 2);
    EXPECT_FLOAT_EQ(context->GetPressure(), 128.0f / 1000.0f);
    // The queue is empty now and the answer is full pressure, not the last reading, which would
    // have been 129 / 1000.
    EXPECT_EQ(context->GetPressure(), 1.0f);
}

TEST_F(TabletTest, DriverAnswersThatPreventOrLimitAContext)
{
    SetDevice(200, 16, 0, 1023);
    EXPECT_FALSE(TabletContext::Create(*library, Window(1), true)) << "wrong default-context size";
    EXPECT_EQ(Query().openContextCount, 0);

    // Without a pressure axis the context opens and reads nothing.
    SetDevice(212, 0, 0, 1023);
    auto context = TabletContext::Create(*library, Window(1), true);
    ASSERT_TRUE(context);
    Push({Pressure(512)});
    // The queued packet is ignored: without an axis the range is 0, and the result is 0 instead of
    // a division by it.
    EXPECT_EQ(context->GetPressure(), 0.0f);

    // A driver that refuses to open leaves no handle to read packets with.
    Call(KvWintabReset);
    SetDevice(212, 16, 0, 1023, true);
    // Constructed directly, so that the object exists although its open was refused and its
    // behaviour with a null context can be checked.
    TabletContext refused(library.get(), Window(1), true);
    EXPECT_EQ(refused.context, nullptr);
    EXPECT_EQ(refused.GetPressure(), 0.0f);
    EXPECT_EQ(Query().packetsGetCalls, 0);
    EXPECT_EQ(Query().nullContextCalls, 0);
}

TEST_F(TabletTest, ContextNeedsTheInfoOpenAndPacketEntryPoints)
{
    for (int missing = 0; missing < 3; ++missing) {
        // A fresh table of entry points for each round, made from the same module. Clearing one
        // pointer affects neither the fixture's library nor the next round.
        WintabLibrary partial(library->library);
        if (missing == 0)
            partial.WTInfoW = nullptr;
        else if (missing == 1)
            partial.WTOpenW = nullptr;
        else
            partial.WTPacketsGet = nullptr;
        EXPECT_FALSE(TabletContext::Create(partial, Window(1), true)) << missing;
    }
    EXPECT_EQ(Query().openContextCount, 0);
}

TEST_F(TabletTest, ReopeningMovesTheContextToTheNewWindow)
{
    TabletContext context(library.get(), Window(1), true);
    ASSERT_NE(context.context, nullptr);
    EXPECT_TRUE(context.Open(Window(2), true));
    EXPECT_EQ(context.window, Window(2));
    // Still one open context after the second Open, so the first one was closed and not leaked.
    EXPECT_EQ(Query().openContextCount, 1);
    EXPECT_EQ(Query().lastWindow, Window(2));

    SetDevice(212, 0, 0, 1023);
    EXPECT_TRUE(context.Open(Window(3), true));
    // Reopening must also clear the old range; a stale value would scale readings by the previous
    // device's axis.
    EXPECT_EQ(context.pressureRange, 0.0f) << "no axis on the new device";
}

TEST_F(TabletTest, DriverWithoutQueueSizeEntryPointsStillWorks)
{
    // Drops the first driver before loading the other. LoadDriver also replaces control, so later
    // calls steer the new driver.
    library.reset();
    LoadDriver(kMinimalDriverPath);
    // These two entry points are optional: they stay null, and creating a context and reading
    // pressure must work without them.
    EXPECT_EQ(library->WTQueueSizeGet, nullptr);
    EXPECT_EQ(library->WTQueueSizeSet, nullptr);
    EXPECT_NE(library->WTGetW, nullptr);
    auto context = TabletContext::Create(*library, Window(1), true);
    ASSERT_TRUE(context);
    Push({Pressure(1023)});
    EXPECT_EQ(context->GetPressure(), 1.0f);
}

TEST(Tablet, MissingDriverIsQuietAndRefused)
{
    Testing::CaptureLogger capture;
    // Takes the place of the global logger until the end of the test. It is declared after capture
    // and so destroyed first, while the logger it refers to still exists.
    Testing::ScopedGlobalLogger scoped(&capture.logger);
    std::string error;
    DynamicLibrary module =
        DynamicLibrary::Load(L"Wintab32", CombinePaths(GetTempDirectory(), L"kavrilon-no-driver"), &error);
    EXPECT_TRUE(!module);
    EXPECT_FALSE(error.empty());
    // A missing driver is an ordinary situation: the reason goes to the error string and nothing
    // is logged.
    EXPECT_TRUE(capture.Messages().empty());
    try {
        // Wrapping an unloaded module must throw, so no table of null entry points comes into
        // being.
        WintabLibrary library(module);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Library not loaded");
    }
}

}  // namespace
}  // namespace Tavrin
