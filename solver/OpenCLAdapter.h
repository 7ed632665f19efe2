#pragma once
// The process-wide OpenCL device and client kernels. This build has no OpenCL device: the adapter
// never initialises, so kernel creation is refused with its own text and `hasOpenCL` reads false.

#include <cstdint>
#include <memory>
#include <string>

#include "solver/Zelk.h"

namespace Tavrin::Zelk {

class OpenCLKernel;

class OpenCLAdapter {
public:
    OpenCLAdapter();
    virtual ~OpenCLAdapter() = default;
    OpenCLAdapter(const OpenCLAdapter&) = delete;
    OpenCLAdapter& operator=(const OpenCLAdapter&) = delete;

    std::shared_ptr<OpenCLKernel> CreateKernel(const std::string& source, const std::string& kernelName,
                                               bool useBuiltInHeaders);

    bool isInitialized = false;
    int32_t version = 0;
};

// Built on the first call.
OpenCLAdapter& GetOpenCLAdapter();

// The declarations of the public records as OpenCL C, put in front of client kernels on request.
const std::string& GetBasicTypesText();

// One compiled kernel function with a device-buffer slot per argument; made only by the adapter.
class OpenCLKernel {
public:
    int32_t SetArg(uint32_t index, uint32_t size, const void* value);
    void WriteBuffer(uint32_t index, uint32_t size, const void* data, bool readOnly);
    int32_t BindBufferArgument(uint32_t index);
    void ReadBuffer(uint32_t index, uint32_t size, void* out);
    void ReleaseBuffer(uint32_t index);
    void ReleaseBuffers();
    void Execute(uint64_t globalSize, uint64_t localSize, uint64_t offset);

private:
    OpenCLKernel() = default;
};

}  // namespace Tavrin::Zelk

// The handle a client holds: one shared reference to a kernel.
struct Zelk_OpenCLKernel {
    std::shared_ptr<Tavrin::Zelk::OpenCLKernel> kernel;
};
