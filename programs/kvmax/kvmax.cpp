#include "programs/kvmax/kvmax.h"

#include <iostream>

namespace kvmax {

int Run(int argc, char** argv)
{
    std::vector<std::string> arguments(argv + 1, argv + argc);
    return Run(arguments, std::cout, std::cerr);
}

int Run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err)
{
    (void)arguments;
    (void)out;
    err << "kvmax: not yet able to run anything\n";
    return 2;
}

}  // namespace kvmax
