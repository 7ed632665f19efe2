#include "platform/max/python/pythoninterface.h"
#include "programs/kvmax/kvmax.h"

// The host carries its own Python, as 3ds Max does.
int main(int argc, char** argv)
{
    MaxPython::RegisterPythonInterface();
    return kvmax::Run(argc, argv);
}
