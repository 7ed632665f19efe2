#pragma once
// The host's own Python, as 3ds Max carries it: the core interface "python", whose Execute runs a text
// in the process's interpreter (started on first use), its output in the listener. A host may leave it
// out; scripts that call it then get the evaluator's error.

namespace MaxPython {

// Makes python.Execute callable from scripts; once per process is enough.
void RegisterPythonInterface();

}  // namespace MaxPython
