#pragma once
// The entry stored for each interned text of the string-resource table, and the key through which
// the table finds it. Copies of an entry share its buffers.

#include <cstdint>
#include <memory>
#include <string_view>

namespace Tavrin {

class StringsResource {
public:
    // Does not own its texts: a stored key points into its entry, a lookup key into the caller's text.
    struct Key {
        const char* narrow = nullptr;
        const wchar_t* wide = nullptr;  // used only when narrow is null

        bool operator==(const Key& other) const;
    };

    struct KeyHash {
        uint64_t operator()(const Key& key) const;
    };

    struct Entry {
        explicit Entry(std::string_view text);
        explicit Entry(std::wstring_view text);

        // Adds the wide form from the narrow one when it is missing.
        void EnsureWide();
        // Adds the narrow form from the wide one when the conversion keeps the length.
        void EnsureNarrow();
        Key GetKey() const { return Key{narrow.get(), wide.get()}; }

        // FNV-1 over about ten characters spread over the text.
        static uint64_t Hash(const Key& key);

        std::shared_ptr<char[]> narrow;
        std::shared_ptr<wchar_t[]> wide;
        int64_t length = 0;
    };
};

}  // namespace Tavrin
