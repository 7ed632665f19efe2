#include "solver/OpenCLAdapter.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "nativetools/log.h"

namespace Tavrin::Zelk {

namespace opencladapter_detail {

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// Queries answer texts with their terminating zero included on some drivers.
std::string Trimmed(std::string text)
{
    while (!text.empty() && text.back() == '\0')
        text.pop_back();
    return text;
}

[[noreturn]] void RefuseUninitialised()
{
    TAVRIN_LOG_ERROR("OpenCL: Cannot create kernel, OpenCL not initialized");
    throw std::runtime_error("Cannot create kernel: OpenCL not initialized");
}

[[noreturn]] void Fail(const char* logged, const char* raised)
{
    TAVRIN_LOG_ERROR("OpenCL: {}", logged);
    throw std::runtime_error(raised);
}

// Asks the installed driver; remembers the platforms and the last device list it was given.
class DriverPlatformQuery : public OpenCLPlatformQuery {
public:
    DriverPlatformQuery() { cl::Platform::get(&platforms); }

    size_t PlatformCount() override { return platforms.size(); }
    std::string PlatformName(size_t platform) override
    {
        return Trimmed(platforms[platform].getInfo<CL_PLATFORM_NAME>());
    }
    std::string PlatformVersion(size_t platform) override
    {
        return Trimmed(platforms[platform].getInfo<CL_PLATFORM_VERSION>());
    }
    size_t DeviceCount(size_t platform, cl_device_type type) override
    {
        found.clear();
        platforms[platform].getDevices(type, &found);
        return found.size();
    }

    std::vector<cl::Platform> platforms;
    std::vector<cl::Device> found;
};

}  // namespace opencladapter_detail


int32_t OpenCLVersionNumber(const std::string& versionText)
{
    if (versionText.size() < 10)
        return -1;
    const char major = versionText[7], minor = versionText[9];
    if (!std::isdigit(static_cast<unsigned char>(major)) || !std::isdigit(static_cast<unsigned char>(minor)))
        return -1;
    return 100 * (major - '0') + 10 * (minor - '0');
}

std::string OpenCLBuildOptions(int32_t version)
{
    std::string options = "-DZELK_CL_KERNEL";
    if (version >= 120)
        options += " -cl-kernel-arg-info";
    return options;
}

cl_device_type OpenCLDeviceTypeOf(int32_t deviceType)
{
    switch (deviceType) {
    case OpenCLAdapter::Cpu: return CL_DEVICE_TYPE_CPU;
    case OpenCLAdapter::Gpu: return CL_DEVICE_TYPE_GPU;
    default: return CL_DEVICE_TYPE_DEFAULT;
    }
}

std::vector<size_t> OrderPlatformsByPreference(const std::vector<std::string>& platformNames,
                                               const std::vector<std::string>& namePreferences)
{
    std::vector<size_t> order;
    for (const std::string& preference : namePreferences) {
        const std::string wanted = opencladapter_detail::Lower(preference);
        for (size_t i = 0; i < platformNames.size(); ++i)
            if (opencladapter_detail::Lower(platformNames[i]).find(wanted) != std::string::npos)
                order.push_back(i);
    }
    return order;
}

std::optional<OpenCLDeviceChoice> ChooseOpenCLDevices(OpenCLPlatformQuery& query, const std::vector<int32_t>& deviceTypes,
                                                      const std::vector<std::string>& namePreferences)
{
    std::vector<std::string> names;
    std::vector<int32_t> versions;
    for (size_t i = 0; i < query.PlatformCount(); ++i) {
        names.push_back(query.PlatformName(i));
        versions.push_back(OpenCLVersionNumber(query.PlatformVersion(i)));
    }
    const std::vector<size_t> order = OrderPlatformsByPreference(names, namePreferences);
    for (const int32_t deviceType : deviceTypes) {
        const cl_device_type type = OpenCLDeviceTypeOf(deviceType);
        for (const size_t platform : order) {
            if (versions[platform] < 110)
                continue;
            size_t count = 0;
            try {
                count = query.DeviceCount(platform, type);
            } catch (const std::exception&) {
                count = 0;
            }
            if (count > 0)
                return OpenCLDeviceChoice{platform, type, count};
        }
    }
    return std::nullopt;
}

OpenCLLaunchSize PlanOpenCLLaunch(uint64_t globalSize, uint64_t localSize, uint32_t maxSize, uint32_t multiple)
{
    OpenCLLaunchSize plan;
    plan.localSize = localSize;
    if (localSize == 0)
        return plan;
    if (localSize > maxSize) {
        const uint32_t rounded = multiple == 0 ? 0 : multiple * (maxSize / multiple);
        // A kernel that runs fewer items than its preferred multiple still runs its maximum.
        plan.localSize = rounded == 0 ? maxSize : rounded;
    }
    if (plan.localSize == 0)
        return plan;
    plan.globalNotMultiple = globalSize % plan.localSize != 0;
    plan.localNotPreferred = multiple != 0 && plan.localSize % multiple != 0;
    return plan;
}

const char* OpenCLAdapter::GetErrorText(int32_t status)
{
    static const char* const kFirst[] = {"CL_SUCCESS",
                                         "CL_DEVICE_NOT_FOUND",
                                         "CL_DEVICE_NOT_AVAILABLE",
                                         "CL_COMPILER_NOT_AVAILABLE",
                                         "CL_MEM_OBJECT_ALLOCATION_FAILURE",
                                         "CL_OUT_OF_RESOURCES",
                                         "CL_OUT_OF_HOST_MEMORY",
                                         "CL_PROFILING_INFO_NOT_AVAILABLE",
                                         "CL_MEM_COPY_OVERLAP",
                                         "CL_IMAGE_FORMAT_MISMATCH",
                                         "CL_IMAGE_FORMAT_NOT_SUPPORTED",
                                         "CL_BUILD_PROGRAM_FAILURE",
                                         "CL_MAP_FAILURE",
                                         "CL_MISALIGNED_SUB_BUFFER_OFFSET",
                                         "CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST",
                                         "CL_COMPILE_PROGRAM_FAILURE",
                                         "CL_LINKER_NOT_AVAILABLE",
                                         "CL_LINK_PROGRAM_FAILURE",
                                         "CL_DEVICE_PARTITION_FAILED",
                                         "CL_KERNEL_ARG_INFO_NOT_AVAILABLE"};
    static const char* const kInvalid[] = {"CL_INVALID_VALUE",
                                           "CL_INVALID_DEVICE_TYPE",
                                           "CL_INVALID_PLATFORM",
                                           "CL_INVALID_DEVICE",
                                           "CL_INVALID_CONTEXT",
                                           "CL_INVALID_QUEUE_PROPERTIES",
                                           "CL_INVALID_COMMAND_QUEUE",
                                           "CL_INVALID_HOST_PTR",
                                           "CL_INVALID_MEM_OBJECT",
                                           "CL_INVALID_IMAGE_FORMAT_DESCRIPTOR",
                                           "CL_INVALID_IMAGE_SIZE",
                                           "CL_INVALID_SAMPLER",
                                           "CL_INVALID_BINARY",
                                           "CL_INVALID_BUILD_OPTIONS",
                                           "CL_INVALID_PROGRAM",
                                           "CL_INVALID_PROGRAM_EXECUTABLE",
                                           "CL_INVALID_KERNEL_NAME",
                                           "CL_INVALID_KERNEL_DEFINITION",
                                           "CL_INVALID_KERNEL",
                                           "CL_INVALID_ARG_INDEX",
                                           "CL_INVALID_ARG_VALUE",
                                           "CL_INVALID_ARG_SIZE",
                                           "CL_INVALID_KERNEL_ARGS",
                                           "CL_INVALID_WORK_DIMENSION",
                                           "CL_INVALID_WORK_GROUP_SIZE",
                                           "CL_INVALID_WORK_ITEM_SIZE",
                                           "CL_INVALID_GLOBAL_OFFSET",
                                           "CL_INVALID_EVENT_WAIT_LIST",
                                           "CL_INVALID_EVENT",
                                           "CL_INVALID_OPERATION",
                                           "CL_INVALID_GL_OBJECT",
                                           "CL_INVALID_BUFFER_SIZE",
                                           "CL_INVALID_MIP_LEVEL",
                                           "CL_INVALID_GLOBAL_WORK_SIZE",
                                           "CL_INVALID_PROPERTY",
                                           "CL_INVALID_IMAGE_DESCRIPTOR",
                                           "CL_INVALID_COMPILER_OPTIONS",
                                           "CL_INVALID_LINKER_OPTIONS",
                                           "CL_INVALID_DEVICE_PARTITION_COUNT",
                                           "CL_INVALID_PIPE_SIZE",
                                           "CL_INVALID_DEVICE_QUEUE"};
    if (status <= 0 && status >= -19)
        return kFirst[-status];
    if (status <= -30 && status >= -70)
        return kInvalid[-30 - status];
    return "Unknown error code";
}

void CL_CALLBACK OpenCLAdapter::ContextCallback(const char* errorInfo, const void*, size_t, void*)
{
    if (errorInfo)
        TAVRIN_LOG_ERROR("OpenCL error: {}", errorInfo);
}

OpenCLAdapter::OpenCLAdapter() : OpenCLAdapter({Gpu, Cpu}, {"nvidia", "intel", ""}) {}

OpenCLAdapter::OpenCLAdapter(const std::vector<int32_t>& deviceTypes, const std::vector<std::string>& namePreferences)
{
    Init(deviceTypes, namePreferences);
}

OpenCLAdapter::~OpenCLAdapter() { Release(); }

void OpenCLAdapter::Release()
{
    isInitialized = false;
    isGpu = false;
    queues.clear();
    context.reset();
    devices.clear();
    platforms.clear();
}

void OpenCLAdapter::Init(const std::vector<int32_t>& deviceTypes, const std::vector<std::string>& namePreferences)
{
    Release();
    try {
        opencladapter_detail::DriverPlatformQuery query;
        if (query.platforms.empty()) {
            TAVRIN_LOG_INFO("OpenCL: No platforms discovered");
            return;
        }
        platforms = query.platforms;
        const std::optional<OpenCLDeviceChoice> choice = ChooseOpenCLDevices(query, deviceTypes, namePreferences);
        if (!choice) {
            TAVRIN_LOG_INFO("OpenCL: No devices discovered");
            platforms.clear();
            return;
        }
        query.DeviceCount(choice->platform, choice->type);
        devices = query.found;
        TAVRIN_LOG_INFO("OpenCL: {} devices discovered", devices.size());
        TAVRIN_LOG_INFO("OpenCL: using device {} version {}", opencladapter_detail::Trimmed(devices[0].getInfo<CL_DEVICE_NAME>()),
                        opencladapter_detail::Trimmed(devices[0].getInfo<CL_DEVICE_VERSION>()));
        devices.resize(1);
        context = std::make_shared<cl::Context>(devices, nullptr, &OpenCLAdapter::ContextCallback, nullptr);
        for (const cl::Device& device : devices)
            queues.emplace_back(*context, device, cl::QueueProperties::None);
        maxMemAllocSize = devices[0].getInfo<CL_DEVICE_MAX_MEM_ALLOC_SIZE>();
        globalMemSize = devices[0].getInfo<CL_DEVICE_GLOBAL_MEM_SIZE>();
        version = OpenCLVersionNumber(opencladapter_detail::Trimmed(devices[0].getInfo<CL_DEVICE_VERSION>()));
        isGpu = (devices[0].getInfo<CL_DEVICE_TYPE>() & CL_DEVICE_TYPE_GPU) != 0;
        isInitialized = true;
    } catch (const cl::Error& error) {
        TAVRIN_LOG_INFO("OpenCL: Error during initialization {}", error.what());
        Release();
    }
}

std::shared_ptr<OpenCLKernel> OpenCLAdapter::CreateKernel(const std::string& source, const std::string& kernelName,
                                                          bool useBuiltInHeaders)
{
    if (!isInitialized)
        opencladapter_detail::RefuseUninitialised();
    return std::make_shared<OpenCLKernel>(*this, source, kernelName, useBuiltInHeaders);
}

std::shared_ptr<OpenCLKernel> OpenCLAdapter::CreateKernel(const OpenCLKernel& kernel, const std::string& kernelName)
{
    if (!isInitialized || kernel.adapter != this)
        opencladapter_detail::RefuseUninitialised();
    return std::make_shared<OpenCLKernel>(*this, kernel, kernelName);
}

OpenCLAdapter& GetOpenCLAdapter()
{
    static OpenCLAdapter adapter;
    return adapter;
}

OpenCLKernel::OpenCLKernel(OpenCLAdapter& owner, const std::string& source, const std::string& name,
                           bool useBuiltInHeaders)
    : adapter(&owner)
{
    if (!owner.isInitialized)
        opencladapter_detail::RefuseUninitialised();
    queue = &owner.queues.front();
    cl::Program::Sources sources;
    if (useBuiltInHeaders)
        sources.push_back(GetBasicTypesText());
    sources.push_back(source);
    program = cl::Program(*owner.context, sources);
    try {
        ++owner.programBuilds;
        program.build(owner.devices, OpenCLBuildOptions(owner.version).c_str());
        for (const cl::Device& device : owner.devices)
            buildLog += program.getBuildInfo<CL_PROGRAM_BUILD_LOG>(device);
    } catch (const cl::Error& error) {
        for (const cl::Device& device : owner.devices) {
            try {
                buildLog += program.getBuildInfo<CL_PROGRAM_BUILD_LOG>(device);
            } catch (const cl::Error&) {
                // The build's own error is the one to report.
            }
        }
        const std::string message = "OpenCL build error\n" + std::string(error.what()) + buildLog;
        TAVRIN_LOG_ERROR("OpenCL: {}", message);
        throw std::runtime_error(message);
    }
    TAVRIN_LOG_VERBOSE("OpenCL: Program build log: {}", buildLog);
    InitKernel(name);
}

OpenCLKernel::OpenCLKernel(OpenCLAdapter& owner, const OpenCLKernel& other, const std::string& name)
    : adapter(&owner), queue(&owner.queues.front()), program(other.program), buildLog(other.buildLog)
{
    InitKernel(name);
}

void OpenCLKernel::InitKernel(const std::string& name)
{
    std::vector<cl::Kernel> kernels;
    program.createKernels(&kernels);
    cl::Kernel chosen;
    if (!name.empty()) {
        bool found = false;
        for (const cl::Kernel& candidate : kernels) {
            kernelName = opencladapter_detail::Trimmed(candidate.getInfo<CL_KERNEL_FUNCTION_NAME>());
            if (kernelName == name) {
                chosen = candidate;
                found = true;
                break;
            }
        }
        if (!found)
            opencladapter_detail::Fail("Kernel not found in source code", "Kernel not found in source code");
    } else {
        // An empty program leaves a null kernel, whose queries below fail with the driver's error.
        if (!kernels.empty())
            chosen = kernels.front();
        kernelName = opencladapter_detail::Trimmed(chosen.getInfo<CL_KERNEL_FUNCTION_NAME>());
    }
    argumentCount = chosen.getInfo<CL_KERNEL_NUM_ARGS>();
    argumentNames.clear();
    argumentTypeNames.clear();
    argumentAddressQualifiers.clear();
    if (adapter->version >= 120) {
        for (uint32_t i = 0; i < argumentCount; ++i) {
            argumentTypeNames.push_back(opencladapter_detail::Trimmed(chosen.getArgInfo<CL_KERNEL_ARG_TYPE_NAME>(i)));
            argumentNames.push_back(opencladapter_detail::Trimmed(chosen.getArgInfo<CL_KERNEL_ARG_NAME>(i)));
            argumentAddressQualifiers.push_back(chosen.getArgInfo<CL_KERNEL_ARG_ADDRESS_QUALIFIER>(i));
        }
    }
    argumentBuffers.resize(argumentCount);
    kernel = chosen;
}

void OpenCLKernel::CheckArgIndex(uint32_t index) const
{
    if (index >= argumentCount)
        opencladapter_detail::Fail("Kernel argument index larger than number of arguments",
             "OpenCL kernel argument index larger than number of arguments");
}

void OpenCLKernel::CheckCLError(int32_t status)
{
    if (status == CL_SUCCESS)
        return;
    TAVRIN_LOG_ERROR("OpenCL: Error code {}: {}", status, OpenCLAdapter::GetErrorText(status));
    throw std::runtime_error(std::string("OpenCL error ") + OpenCLAdapter::GetErrorText(status));
}

int32_t OpenCLKernel::SetArg(uint32_t index, uint32_t size, const void* value)
{
    CheckArgIndex(index);
    kernel.setArg(index, size, value);
    return 0;
}

void OpenCLKernel::SetLocalArg(uint32_t index, uint32_t size)
{
    CheckArgIndex(index);
    if (index < argumentAddressQualifiers.size() && argumentAddressQualifiers[index] != CL_KERNEL_ARG_ADDRESS_LOCAL)
        opencladapter_detail::Fail("SetLocalArg used for non-local kernel argument", "SetLocalArg used for non-local kernel argument");
    kernel.setArg(index, cl::Local(size));
}

int32_t OpenCLKernel::BindBufferArgument(uint32_t index)
{
    CheckArgIndex(index);
    const std::shared_ptr<cl::Buffer>& buffer = argumentBuffers[index];
    if (buffer) {
        kernel.setArg(index, *buffer);
    } else {
        const cl_mem none = nullptr;
        kernel.setArg(index, sizeof none, &none);
    }
    return 0;
}

void OpenCLKernel::WriteBuffer(uint32_t index, uint32_t size, const void* data, bool readOnly)
{
    CheckArgIndex(index);
    std::shared_ptr<cl::Buffer>& slot = argumentBuffers[index];
    if (slot && slot->getInfo<CL_MEM_SIZE>() >= size) {
        queue->enqueueWriteBuffer(*slot, CL_TRUE, 0, size, data);
        return;
    }
    const cl_mem_flags flags = CL_MEM_COPY_HOST_PTR | (readOnly ? CL_MEM_READ_ONLY : CL_MEM_READ_WRITE);
    slot = std::make_shared<cl::Buffer>(*adapter->context, flags, size, const_cast<void*>(data));
}

void OpenCLKernel::CreateBuffer(uint32_t index, uint64_t size)
{
    CheckArgIndex(index);
    argumentBuffers[index] = std::make_shared<cl::Buffer>(*adapter->context, CL_MEM_READ_WRITE, size);
}

uint64_t OpenCLKernel::CreatePartialBufferRequest(uint32_t index, uint64_t requestedSize)
{
    CheckArgIndex(index);
    uint64_t used = 0;
    for (const std::shared_ptr<cl::Buffer>& buffer : argumentBuffers)
        if (buffer)
            used += buffer->getInfo<CL_MEM_SIZE>();
    const uint64_t reserved = used + 1024;
    if (adapter->globalMemSize <= reserved)
        opencladapter_detail::Fail("Not enough memory on OpenCL device", "Not enough memory on OpenCL device");
    const uint64_t available = std::min(adapter->maxMemAllocSize, adapter->globalMemSize - reserved);
    if (available == 0)
        opencladapter_detail::Fail("Not enough memory on OpenCL device", "Not enough memory on OpenCL device");
    uint64_t size = std::min(requestedSize, available);
    if (size == 0)
        return 0;
    for (;;) {
        try {
            argumentBuffers[index] = std::make_shared<cl::Buffer>(*adapter->context, CL_MEM_READ_WRITE, size);
            return size;
        } catch (const std::exception&) {
            if (size < 1024)
                opencladapter_detail::Fail("Cannot allocate OpenCL device buffer", "Cannot allocate OpenCL device buffer");
            size /= 2;
        }
    }
}

void OpenCLKernel::ReadBuffer(uint32_t index, uint32_t size, void* out)
{
    CheckArgIndex(index);
    const std::shared_ptr<cl::Buffer>& slot = argumentBuffers[index];
    // Reading less than asked and calling it done would hand the caller stale bytes as results.
    if (!slot || slot->getInfo<CL_MEM_SIZE>() < size)
        opencladapter_detail::Fail("Read larger than the kernel argument's buffer", "OpenCL read larger than the kernel argument's buffer");
    queue->enqueueReadBuffer(*slot, CL_TRUE, 0, size, out);
}

void OpenCLKernel::ReleaseBuffer(uint32_t index)
{
    CheckArgIndex(index);
    argumentBuffers[index].reset();
}

void OpenCLKernel::ReleaseBuffers()
{
    for (std::shared_ptr<cl::Buffer>& slot : argumentBuffers)
        slot.reset();
}

std::shared_ptr<cl::Buffer> OpenCLKernel::GetBuffer(uint32_t index)
{
    CheckArgIndex(index);
    return argumentBuffers[index];
}

void OpenCLKernel::SetBuffer(uint32_t index, std::shared_ptr<cl::Buffer> buffer)
{
    CheckArgIndex(index);
    argumentBuffers[index] = std::move(buffer);
}

uint32_t OpenCLKernel::GetPreferredWorkGroupSizeMultiple()
{
    return uint32_t(kernel.getWorkGroupInfo<CL_KERNEL_PREFERRED_WORK_GROUP_SIZE_MULTIPLE>(adapter->devices.front()));
}

void OpenCLKernel::Execute(uint64_t globalSize, uint64_t localSize, uint64_t offset)
{
    if (localSize != 0) {
        const cl::Device& device = adapter->devices.front();
        const auto maxSize = uint32_t(kernel.getWorkGroupInfo<CL_KERNEL_WORK_GROUP_SIZE>(device));
        const uint32_t multiple = GetPreferredWorkGroupSizeMultiple();
        const OpenCLLaunchSize plan = PlanOpenCLLaunch(globalSize, localSize, maxSize, multiple);
        localSize = plan.localSize;
        if (plan.globalNotMultiple)
            TAVRIN_LOG_WARNING("OpenCL: Global size is not multiple of local size; this will not work in OpenCL < 2.0");
        if (plan.localNotPreferred)
            TAVRIN_LOG_WARNING("OpenCL: Local size {} is not optimal; use a multiple of {}", localSize, multiple);
    }
    queue->enqueueNDRangeKernel(kernel, cl::NDRange(offset), cl::NDRange(globalSize),
                                localSize != 0 ? cl::NDRange(localSize) : cl::NullRange);
    queue->finish();
}

}  // namespace Tavrin::Zelk
