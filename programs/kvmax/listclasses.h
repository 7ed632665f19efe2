#pragma once
// kvmax --list-classes: the classes of a loaded plug-in directory, one tab-separated line each, the
// host's own after the plug-ins'. kvmax --describe CLASS: every parameter block of one class.

#include <iosfwd>
#include <string>

class ClassDesc;
class DllDir;

namespace kvmax {

void ListClasses(DllDir& directory, std::ostream& out);
// kvmax --list-functions: the script functions the plug-ins register, one tab-separated line each:
// name, positional argument count (as "2" or "1 to 2"), arguments with their types ("-" for none;
// bracketed ones may be left out).
void ListFunctions(DllDir& directory, std::ostream& out);

// The class a scene names (display name, or internal name); null when none has it.
ClassDesc* FindDescribedClass(DllDir& directory, const std::string& name);
// The class's name line, then per parameter block a "block" line, a header and one line per
// parameter: internal name, label (the rollout's beside it where it differs), type, unit, default
// (a new instance's, the block's beside it where they differ), range, animatable, each list parameter
// followed by a "choice" line per value; then per published interface an "interface" line and a
// "function" line per function (name, arguments with types, result type).
void DescribeClass(ClassDesc* desc, std::ostream& out);

// A parameter type as --describe prints it ("float list", "matrix3").
std::string ParameterTypeName(int type);

}  // namespace kvmax
