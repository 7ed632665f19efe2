#pragma once
// The process-wide OpenCL device and the kernels compiled for it. Every transfer blocks and every
// launch waits for the queue, so callers see plain synchronous calls. Failures outside `Init` raise
// the wrapper's `cl::Error` (its text is the failing call's name) or `std::runtime_error`.

#ifndef CL_HPP_ENABLE_EXCEPTIONS
#define CL_HPP_ENABLE_EXCEPTIONS
#endif
#ifndef CL_HPP_TARGET_OPENCL_VERSION
#define CL_HPP_TARGET_OPENCL_VERSION 120
#endif
#ifndef CL_HPP_MINIMUM_OPENCL_VERSION
#define CL_HPP_MINIMUM_OPENCL_VERSION 110
#endif
#include <CL/opencl.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "solver/Zelk.h"

namespace Tavrin::Zelk {

class OpenCLKernel;

// What device discovery asks of the installed platforms; the adapter asks the driver, tests a fake.
class OpenCLPlatformQuery {
public:
    virtual ~OpenCLPlatformQuery() = default;
    virtual size_t PlatformCount() = 0;
    virtual std::string PlatformName(size_t platform) = 0;
    virtual std::string PlatformVersion(size_t platform) = 0;
    // May throw; a failing query counts as no devices.
    virtual size_t DeviceCount(size_t platform, cl_device_type type) = 0;
};

struct OpenCLDeviceChoice {
    size_t platform = 0;
    cl_device_type type = 0;
    size_t count = 0;
};

class OpenCLAdapter {
public:
    enum DeviceType : int32_t { Cpu = 0, Gpu = 1, Default = 2 };

    // Discovers with (Gpu, Cpu) and the preferences "nvidia", "intel", "".
    OpenCLAdapter();
    OpenCLAdapter(const std::vector<int32_t>& deviceTypes, const std::vector<std::string>& namePreferences);
    virtual ~OpenCLAdapter();
    OpenCLAdapter(const OpenCLAdapter&) = delete;
    OpenCLAdapter& operator=(const OpenCLAdapter&) = delete;

    // Never throws for OpenCL errors: a failure leaves the adapter uninitialised, logged at Info.
    void Init(const std::vector<int32_t>& deviceTypes, const std::vector<std::string>& namePreferences);
    void Release();

    std::shared_ptr<OpenCLKernel> CreateKernel(const std::string& source, const std::string& kernelName,
                                               bool useBuiltInHeaders);
    // Another kernel of an already built program; nothing is compiled.
    std::shared_ptr<OpenCLKernel> CreateKernel(const OpenCLKernel& kernel, const std::string& kernelName);

    static void CL_CALLBACK ContextCallback(const char* errorInfo, const void* privateInfo, size_t size,
                                            void* userData);
    static const char* GetErrorText(int32_t status);

    bool isInitialized = false;
    // The chosen device is a GPU (not a CPU or an accelerator).
    bool isGpu = false;
    std::vector<cl::Platform> platforms;
    std::vector<cl::Device> devices;
    std::vector<cl::CommandQueue> queues;
    std::shared_ptr<cl::Context> context;
    uint64_t maxMemAllocSize = 0;
    uint64_t globalMemSize = 0;
    int32_t version = 0;
    // Programs compiled through this adapter, so tests can see built programs being shared.
    std::atomic<uint32_t> programBuilds{0};
};

// Built on the first call; the first solver of a process makes it.
OpenCLAdapter& GetOpenCLAdapter();

// The declarations of the public records as OpenCL C, put in front of client kernels on request.
const std::string& GetBasicTypesText();

// 100 x major + 10 x minor of an "OpenCL M.m ..." text; -1 for a text too short or not of that form.
int32_t OpenCLVersionNumber(const std::string& versionText);
std::string OpenCLBuildOptions(int32_t version);

// Platforms in preference order: for each preference (lower-cased), every platform whose lower-cased
// name contains it, in discovery order; the empty preference matches them all.
std::vector<size_t> OrderPlatformsByPreference(const std::vector<std::string>& platformNames,
                                               const std::vector<std::string>& namePreferences);
// The first non-empty device list: device kinds in order, platforms of version 1.1 or later in
// preference order. Throws only what PlatformCount, PlatformName or PlatformVersion throw.
std::optional<OpenCLDeviceChoice> ChooseOpenCLDevices(OpenCLPlatformQuery& query, const std::vector<int32_t>& deviceTypes,
                                                      const std::vector<std::string>& namePreferences);
cl_device_type OpenCLDeviceTypeOf(int32_t deviceType);

// The local size a launch uses and the warnings it earns.
struct OpenCLLaunchSize {
    uint64_t localSize = 0;
    bool globalNotMultiple = false;
    bool localNotPreferred = false;
};
OpenCLLaunchSize PlanOpenCLLaunch(uint64_t globalSize, uint64_t localSize, uint32_t maxSize, uint32_t multiple);

// One compiled kernel function with a device-buffer slot per argument. One thread at a time.
class OpenCLKernel {
public:
    OpenCLKernel(OpenCLAdapter& adapter, const std::string& source, const std::string& kernelName,
                 bool useBuiltInHeaders);
    // Shares the program of `other` (built by `adapter`) and chooses another of its kernels.
    OpenCLKernel(OpenCLAdapter& adapter, const OpenCLKernel& other, const std::string& kernelName);

    void InitKernel(const std::string& kernelName);

    int32_t SetArg(uint32_t index, uint32_t size, const void* value);
    void SetLocalArg(uint32_t index, uint32_t size);
    int32_t BindBufferArgument(uint32_t index);
    // Reuses the slot's buffer when it holds at least `size` bytes, else replaces it; never binds.
    void WriteBuffer(uint32_t index, uint32_t size, const void* data, bool readOnly);
    void CreateBuffer(uint32_t index, uint64_t size);
    // The largest read-write buffer up to the request that the device grants; its size in bytes.
    uint64_t CreatePartialBufferRequest(uint32_t index, uint64_t requestedSize);
    // Raises when the slot holds no buffer of at least `size` bytes.
    void ReadBuffer(uint32_t index, uint32_t size, void* out);
    void ReleaseBuffer(uint32_t index);
    void ReleaseBuffers();
    std::shared_ptr<cl::Buffer> GetBuffer(uint32_t index);
    void SetBuffer(uint32_t index, std::shared_ptr<cl::Buffer> buffer);
    uint32_t GetPreferredWorkGroupSizeMultiple();
    // localSize 0 leaves the work-group size to the implementation.
    void Execute(uint64_t globalSize, uint64_t localSize, uint64_t offset);
    void CheckArgIndex(uint32_t index) const;
    static void CheckCLError(int32_t status);

    OpenCLAdapter* adapter = nullptr;
    cl::CommandQueue* queue = nullptr;
    cl::Program program;
    cl::Kernel kernel;
    std::vector<std::shared_ptr<cl::Buffer>> argumentBuffers;
    uint32_t argumentCount = 0;
    std::vector<std::string> argumentNames;
    std::vector<std::string> argumentTypeNames;
    std::vector<uint32_t> argumentAddressQualifiers;
    std::string kernelName;
    std::string buildLog;
};

}  // namespace Tavrin::Zelk

// The handle a client holds: one shared reference to a kernel.
struct Zelk_OpenCLKernel {
    std::shared_ptr<Tavrin::Zelk::OpenCLKernel> kernel;
};
