// A plug-in with one class, for the plug-in directory's tests. It records the order in which the
// host calls its entry points, and registers a window class at start-up as plug-ins do.

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/max/classes/classdesc.h"
#include "platform/max/maxscript/primitives.h"
#include "platform/max/refs/reference.h"
#include "platform/win32/windows.h"

namespace {

std::string calls;

// Set when the library's own objects are destroyed at process exit: a shut-down after that would
// use them.
bool objectsGone = false;
struct MarksItsEnd {
    ~MarksItsEnd() { objectsGone = true; }
} marksItsEnd;

class TestObject : public ReferenceTarget {
public:
    Class_ID ClassID() override { return Class_ID(0x1234, 0x5678); }
    SClass_ID SuperClassID() override { return GEOMOBJECT_CLASS_ID; }
};

class TestClassDesc : public ClassDesc2 {
public:
    int IsPublic() override { return 1; }
    void* Create(BOOL) override { return new TestObject(); }
    const MCHAR* ClassName() override { return "Test Object"; }
    SClass_ID SuperClassID() override { return GEOMOBJECT_CLASS_ID; }
    Class_ID ClassID() override { return Class_ID(0x1234, 0x5678); }
    const MCHAR* Category() override { return "Testing"; }
    const MCHAR* InternalName() override { return "TestObject"; }
};

TestClassDesc descriptor;

}  // namespace

// Shadows the host's function of the same name while the plug-in is loaded.
def_visible_primitive(testplugin_which, "DllDirTestWhich")
{
    return Integer::intern(2);
}

namespace {

}  // namespace

extern "C" {
__attribute__((visibility("default"))) const MCHAR* LibDescription()
{
    calls += "D";
    return "Test plug-in";
}
__attribute__((visibility("default"))) int LibNumberClasses()
{
    calls += "N";
    return 2;
}
// Index 1 is a class whose feature is off.
__attribute__((visibility("default"))) ClassDesc* LibClassDesc(int i)
{
    calls += "C";
    return i == 0 ? &descriptor : nullptr;
}
__attribute__((visibility("default"))) ULONG LibVersion()
{
    calls += "V";
    return 1;
}
__attribute__((visibility("default"))) ULONG CanAutoDefer()
{
    calls += "A";
    return 0;
}
__attribute__((visibility("default"))) LRESULT TestPluginWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcW(window, message, wParam, lParam);
}
__attribute__((visibility("default"))) int LibInitialize()
{
    calls += "I";
    Dl_info info{};
    dladdr(reinterpret_cast<const void*>(&TestPluginWindowProc), &info);
    WNDCLASSW windowClass;
    windowClass.lpfnWndProc = TestPluginWindowProc;
    windowClass.hInstance = reinterpret_cast<HINSTANCE>(info.dli_fbase);
    windowClass.lpszClassName = L"DllDirTestWindow";
    RegisterClassW(&windowClass);
    return TRUE;
}
__attribute__((visibility("default"))) int LibShutdown()
{
    if (const char* record = std::getenv("DLLDIR_TEST_SHUTDOWN_RECORD")) {
        if (std::FILE* file = std::fopen(record, "w")) {
            std::fputs(objectsGone ? "after the plug-in's objects went" : "while the plug-in's objects lived", file);
            std::fclose(file);
        }
    }
    if (objectsGone)
        return TRUE;
    calls += "S";
    return TRUE;
}
__attribute__((visibility("default"))) const char* TestPluginCalls() { return calls.c_str(); }
}
