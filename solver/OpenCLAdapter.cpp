#include "solver/OpenCLAdapter.h"

#include <stdexcept>

#include "nativetools/log.h"

namespace Tavrin::Zelk {

namespace {

[[noreturn]] void RefuseWithoutDevice()
{
    TAVRIN_LOG_ERROR("OpenCL: Cannot create kernel, OpenCL not initialized");
    throw std::runtime_error("Cannot create kernel: OpenCL not initialized");
}

}  // namespace

OpenCLAdapter::OpenCLAdapter()
{
    // Device discovery finds nothing in this build.
    TAVRIN_LOG_INFO("OpenCL: No platforms discovered");
}

std::shared_ptr<OpenCLKernel> OpenCLAdapter::CreateKernel(const std::string&, const std::string&, bool)
{
    // isInitialized never becomes true without a device.
    RefuseWithoutDevice();
}

OpenCLAdapter& GetOpenCLAdapter()
{
    static OpenCLAdapter adapter;
    return adapter;
}

// Kernels exist only on a device, so these are reached only once the device path is built.
int32_t OpenCLKernel::SetArg(uint32_t, uint32_t, const void*) { RefuseWithoutDevice(); }
void OpenCLKernel::WriteBuffer(uint32_t, uint32_t, const void*, bool) { RefuseWithoutDevice(); }
int32_t OpenCLKernel::BindBufferArgument(uint32_t) { RefuseWithoutDevice(); }
void OpenCLKernel::ReadBuffer(uint32_t, uint32_t, void*) { RefuseWithoutDevice(); }
void OpenCLKernel::ReleaseBuffer(uint32_t) {}
void OpenCLKernel::ReleaseBuffers() {}
void OpenCLKernel::Execute(uint64_t, uint64_t, uint64_t) { RefuseWithoutDevice(); }

}  // namespace Tavrin::Zelk
