#include "platform/max/maxscript/nodes.h"

namespace MaxScript {
namespace {
INodeResolver* currentResolver = nullptr;
}

INodeResolver* SetNodeResolver(INodeResolver* resolver)
{
    INodeResolver* previous = currentResolver;
    currentResolver = resolver;
    return previous;
}

INodeResolver* GetNodeResolver() { return currentResolver; }

bool ParseQuotedNodePath(std::wstring_view text, std::wstring& name)
{
    if (text.size() < 3 || text.substr(0, 2) != L"$'")
        return false;
    std::wstring parsed;
    for (size_t i = 2; i < text.size(); ++i) {
        const wchar_t c = text[i];
        if (c == L'\\') {
            if (i + 1 >= text.size())
                return false;
            parsed += text[++i];
        } else if (c == L'\'') {
            if (i + 1 != text.size())
                return false;
            name = std::move(parsed);
            return true;
        } else {
            parsed += c;
        }
    }
    return false;
}

std::wstring QuoteNodePath(std::wstring_view name)
{
    std::wstring text = L"$'";
    for (wchar_t c : name) {
        if (c == L'\'' || c == L'\\')
            text += L'\\';
        text += c;
    }
    return text + L"'";
}

}  // namespace MaxScript
