/*
 * Passes debug text on to Tavrin::OutputDebugText as a string view; a null pointer is ignored.
 */
#include "platform/win32/debugoutput.h"

#include <string_view>

#include "nativetools/systemtools.h"

void OutputDebugStringW(LPCWSTR text)
{
    if (text)
        Tavrin::OutputDebugText(std::wstring_view(text));
}

void OutputDebugStringA(LPCSTR text)
{
    if (text)
        Tavrin::OutputDebugText(std::string_view(text));
}
