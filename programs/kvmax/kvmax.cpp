#include "programs/kvmax/kvmax.h"

#include <iostream>

#include "programs/kvmax/scriptmode.h"

namespace kvmax {

int Run(int argc, char** argv)
{
    std::vector<std::string> arguments(argv + 1, argv + argc);
    return Run(arguments, std::cout, std::cerr);
}

int Run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err)
{
    if (!arguments.empty() && arguments[0] == "-e") {
        if (arguments.size() != 2) {
            err << "kvmax: -e takes one expression: kvmax -e \"expression\"\n";
            return 2;
        }
        return RunExpression(arguments[1], out);
    }
    if (arguments.size() == 1 && arguments[0].size() > 3 && arguments[0].compare(arguments[0].size() - 3, 3, ".ms") == 0)
        return RunScriptFile(arguments[0], out, err);
    err << "kvmax: usage: kvmax script.ms | kvmax -e \"expression\"\n";
    return 2;
}

}  // namespace kvmax
