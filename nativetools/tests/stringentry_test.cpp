/*
 * Checks the string keys and entries of StringsResource, where a text may be held in narrow form,
 * wide form or both. Hash and equality have to agree across the forms, so that a narrow key can
 * find the same text stored wide. An entry starts with the form it was built from and gains the
 * other when an Ensure method is called.
 */
#include "nativetools/stringentry.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

using namespace Tavrin;
using Key = StringsResource::Key;
using Entry = StringsResource::Entry;

TEST(StringEntry, HashIsTheSameForNarrowAndWideAsciiKeys)
{
    for (const char* text : {"", "a", "Radius", "a much longer parameter name of forty chars"}) {
        std::wstring wide(text, text + std::char_traits<char>::length(text));
        EXPECT_EQ(Entry::Hash(Key{text, nullptr}), Entry::Hash(Key{nullptr, wide.c_str()})) << text;
    }
    // A key with no text hashes to the bare basis, just like an empty text. The two share a hash
    // but do not compare equal.
    EXPECT_EQ(Entry::Hash(Key{}), 0x811C9DC5u);
    EXPECT_EQ(Entry::Hash(Key{"", nullptr}), 0x811C9DC5u);
    // FNV-1 of "a": (basis * prime) ^ 'a', in 64 bits.
    EXPECT_EQ(Entry::Hash(Key{"a", nullptr}), (0x811C9DC5ull * 16777619ull) ^ 'a');
}

TEST(StringEntry, LongTextsAreSampledAndToldApartByEquality)
{
    std::string a(20, 'x');
    std::string b = a;
    // In a text of 20 characters the hash skips index 1 but reads index 3, so a change at index 1
    // gives the same hash and equality has to settle it.
    b[1] = 'y';
    EXPECT_EQ(Entry::Hash(Key{a.c_str(), nullptr}), Entry::Hash(Key{b.c_str(), nullptr}));
    EXPECT_FALSE((Key{a.c_str(), nullptr} == Key{b.c_str(), nullptr}));
    b = a;
    b[3] = 'y';
    EXPECT_NE(Entry::Hash(Key{a.c_str(), nullptr}), Entry::Hash(Key{b.c_str(), nullptr}));
}

TEST(StringEntry, KeyEquality)
{
    EXPECT_TRUE((Key{"abc", nullptr} == Key{nullptr, L"abc"}));
    EXPECT_TRUE((Key{nullptr, L"abc"} == Key{"abc", nullptr}));
    EXPECT_TRUE((Key{"caf\xC3\xA9", nullptr} == Key{nullptr, L"caf\u00E9"}));
    EXPECT_TRUE((Key{"", nullptr} == Key{"", nullptr}));
    EXPECT_FALSE((Key{"", nullptr} == Key{"a", nullptr}));
    EXPECT_FALSE((Key{"ab", nullptr} == Key{"abc", nullptr}));
    EXPECT_TRUE((Key{nullptr, L"w"} == Key{nullptr, L"w"}));
    EXPECT_FALSE((Key{nullptr, L"w"} == Key{nullptr, L"x"}));
    EXPECT_TRUE((Key{} == Key{}));
    EXPECT_FALSE((Key{} == Key{"", nullptr}));
    EXPECT_FALSE((Key{nullptr, L""} == Key{}));
    // The wide form counts only when there is no narrow one.
    EXPECT_TRUE((Key{"abc", L"zzz"} == Key{"abc", nullptr}));
}

TEST(StringEntry, FormsAreAddedOnDemand)
{
    // The view covers 6 characters of a longer text with no terminator after them, so the entry
    // has to add its own.
    Entry entry(std::string_view("Radius of the clump", 6));
    EXPECT_STREQ(entry.narrow.get(), "Radius");
    EXPECT_EQ(entry.length, 6);
    EXPECT_EQ(entry.wide, nullptr);
    entry.EnsureWide();
    EXPECT_STREQ(entry.wide.get(), L"Radius");
    const wchar_t* wide = entry.wide.get();
    entry.EnsureWide();
    EXPECT_EQ(entry.wide.get(), wide) << "converted once";
    Entry copy = entry;
    EXPECT_EQ(copy.narrow.get(), entry.narrow.get()) << "copies share buffers";

    Entry ascii(std::wstring_view(L"Gravity"));
    ascii.EnsureNarrow();
    EXPECT_STREQ(ascii.narrow.get(), "Gravity");

    // Two bytes per character in the narrow code page: the narrow form stays absent.
    Entry accented(std::wstring_view(L"\u00E9t\u00E9"));
    accented.EnsureNarrow();
    // A null narrow form is a valid outcome of EnsureNarrow, so code that uses it has to check.
    EXPECT_EQ(accented.narrow, nullptr);
}

TEST(StringEntry, WorksAsAHashSetKey)
{
    Entry first("Length");
    Entry second("Width");
    // A Key holds pointers rather than text, so the entries stay alive as long as the set. lookup
    // has its own buffer, which shows that the text is compared and not the address.
    std::unordered_set<Key, StringsResource::KeyHash> keys = {first.GetKey(), second.GetKey()};
    std::string lookup = "Width";
    EXPECT_EQ(keys.count(Key{lookup.c_str(), nullptr}), 1u);
    EXPECT_EQ(keys.count(Key{"Height", nullptr}), 0u);
}
