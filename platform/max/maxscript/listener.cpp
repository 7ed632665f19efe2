#include "platform/max/maxscript/listener.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "nativetools/stringtools.h"

namespace {

CharStream stream;
Listener listener{&stream};

std::wstring Format(const wchar_t* format, va_list arguments)
{
    std::wstring out;
    for (const wchar_t* p = format; p && *p; ++p) {
        if (*p != L'%') {
            out += *p;
            continue;
        }
        // Collect the specification: flags, width, precision and length up to the conversion.
        std::string spec = "%";
        ++p;
        while (*p && std::wstring_view(L"-+ #0123456789.").find(*p) != std::wstring_view::npos)
            spec += static_cast<char>(*p++);
        bool narrowText = false;
        bool isLong = false;
        while (*p == L'h' || *p == L'l') {
            narrowText = narrowText || *p == L'h';
            isLong = isLong || *p == L'l';
            ++p;
        }
        char buffer[512];
        switch (*p) {
        case L'%':
            out += L'%';
            break;
        case L's': {
            if (narrowText) {
                const char* text = va_arg(arguments, const char*);
                out += Tavrin::Utf8ToUtf16(text ? text : "(null)");
            } else {
                const wchar_t* text = va_arg(arguments, const wchar_t*);
                out += text ? text : L"(null)";
            }
            break;
        }
        case L'c':
            out += static_cast<wchar_t>(va_arg(arguments, int));
            break;
        case L'd':
        case L'i':
        case L'u':
        case L'x':
        case L'X':
            spec += isLong ? "ll" : "";
            spec += static_cast<char>(*p);
            if (isLong)
                std::snprintf(buffer, sizeof buffer, spec.c_str(), va_arg(arguments, long long));
            else
                std::snprintf(buffer, sizeof buffer, spec.c_str(), va_arg(arguments, int));
            out += Tavrin::Utf8ToUtf16(buffer);
            break;
        case L'f':
        case L'g':
        case L'e':
            spec += static_cast<char>(*p);
            std::snprintf(buffer, sizeof buffer, spec.c_str(), va_arg(arguments, double));
            out += Tavrin::Utf8ToUtf16(buffer);
            break;
        case 0:
            return out;
        default:
            out += L'%';
            out += *p;
        }
    }
    return out;
}

}  // namespace

Listener* the_listener = &listener;

void CharStream::printf(const wchar_t* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    text += Format(format, arguments);
    va_end(arguments);
}

void CharStream::puts(const wchar_t* value)
{
    if (value)
        text += value;
}

void mprintf(const wchar_t* format, ...)
{
    if (!the_listener || !the_listener->edit_stream)
        return;
    va_list arguments;
    va_start(arguments, format);
    the_listener->edit_stream->puts(Format(format, arguments).c_str());
    va_end(arguments);
}

namespace MaxScript {

void SetListenerEnabled(bool enabled) { the_listener = enabled ? &listener : nullptr; }
std::wstring GetListenerText() { return stream.GetText(); }
void ClearListener() { stream.Clear(); }

}  // namespace MaxScript
