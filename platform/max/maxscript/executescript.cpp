/*
 * Runs a script for C++ callers and turns its exceptions into a TRUE or FALSE return. The text
 * goes through Evaluate, the value is converted into the caller's FPValue if there is one, and
 * garbage is collected last, after success and handled failure alike.
 */
#include "platform/max/maxscript/executescript.h"

#include "nativetools/stringtools.h"
#include "platform/max/fp/valueconversion.h"
#include "platform/max/maxscript/evaluator.h"
#include "platform/max/maxscript/exceptions.h"
#include "platform/max/maxscript/listener.h"

int ExecuteMAXScriptScript(const MCHAR* script, int quietErrors, FPValue* result)
{
    if (result)
        result->Free();
    int succeeded = TRUE;
    try {
        Value* value = MaxScript::Evaluate(Tavrin::Utf8ToUtf16(script ? script : ""));
        if (result)
            *result = MaxScript::ToFPValue(value);
    } catch (const MAXScriptException& error) {
        // This handler has to precede the std::exception one, its base class, or script errors
        // would be reported as system exceptions.
        succeeded = FALSE;
        if (result)
            result->Free();
        if (!quietErrors && the_listener && the_listener->edit_stream)
            the_listener->edit_stream->printf(L"%s\n", error.Text());
    } catch (const std::exception& error) {
        // A primitive's C++ exception stops the script, as the host's own handler does.
        succeeded = FALSE;
        if (result)
            result->Free();
        if (!quietErrors && the_listener && the_listener->edit_stream)
            the_listener->edit_stream->printf(L"-- Unknown system exception: %s\n", Tavrin::Utf8ToUtf16(error.what()).c_str());
    }
    // A TYPE_VALUE result keeps what it refers to until the next run.
    std::vector<const Value*> keep;
    if (result && result->type == TYPE_VALUE)
        keep.push_back(result->v);
    // Must come after ToFPValue, since values of the run that neither a global nor keep reaches
    // are freed here.
    MaxScript::CollectGarbage(keep);
    return succeeded;
}
