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
            std::wstring text;
            if (narrowText) {
                const char* narrow = va_arg(arguments, const char*);
                text = Tavrin::Utf8ToUtf16(narrow ? narrow : "(null)");
            } else {
                const wchar_t* wide = va_arg(arguments, const wchar_t*);
                text = wide ? wide : L"(null)";
            }
            // Width pads, '-' on the right; precision cuts.
            const bool left = spec.find('-') != std::string::npos;
            const size_t dot = spec.find('.');
            const size_t widthStart = spec.find_first_of("123456789");
            const size_t width = widthStart < dot ? std::stoul(spec.substr(widthStart, dot - widthStart)) : 0;
            if (dot != std::string::npos)
                text = text.substr(0, std::strtoul(spec.c_str() + dot + 1, nullptr, 10));
            const std::wstring padding(text.size() < width ? width - text.size() : 0, L' ');
            out += left ? text + padding : padding + text;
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

// The narrow forms run the same formatter over the wide form of the format: %s then takes a
// UTF-8 text.
static std::wstring FormatNarrow(const char* format, va_list arguments)
{
    std::wstring wide = Tavrin::Utf8ToUtf16(format ? format : "");
    std::wstring marked;
    for (size_t i = 0; i < wide.size(); ++i) {
        marked += wide[i];
        if (wide[i] != L'%')
            continue;
        // Copy flags, width and precision; a bare s becomes hs.
        size_t j = i + 1;
        while (j < wide.size() && std::wstring_view(L"-+ #0123456789.").find(wide[j]) != std::wstring_view::npos)
            marked += wide[j++];
        if (j < wide.size() && wide[j] == L'%') {
            marked += L'%';
            i = j;
            continue;
        }
        if (j < wide.size() && wide[j] == L's')
            marked += L'h';
        i = j - 1;
    }
    return Format(marked.c_str(), arguments);
}

void CharStream::printf(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    text += FormatNarrow(format, arguments);
    va_end(arguments);
}

void CharStream::puts(const char* value)
{
    if (value)
        text += Tavrin::Utf8ToUtf16(value);
}

void mprintf(const char* format, ...)
{
    if (!the_listener || !the_listener->edit_stream)
        return;
    va_list arguments;
    va_start(arguments, format);
    the_listener->edit_stream->puts(FormatNarrow(format, arguments).c_str());
    va_end(arguments);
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
