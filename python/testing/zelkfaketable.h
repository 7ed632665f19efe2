#pragma once
// A recording stand-in for the solver library's table. Installing it fills every entry with a
// function that records its arguments and answers what the test scripted (a value-initialised result
// when nothing is scripted); the table the process had is restored when it goes away.

#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "python/zelklibrary.h"

namespace Tavrin::Zelk::Testing {

template <class Function>
struct FakeEntry;

template <class Result, class... Arguments>
struct FakeEntry<Result (*)(Arguments...)> {
    using Call = std::tuple<std::decay_t<Arguments>...>;

    explicit FakeEntry(const char* entryName) : name(entryName) {}

    const char* name;
    std::vector<Call> calls;
    // Answers the call; unset, the entry returns Result{}.
    std::function<Result(Arguments...)> answer;

    size_t CallCount() const { return calls.size(); }
    const Call& LastCall() const { return calls.back(); }
};

class FakeZelkTable {
public:
#define ZELK_FAKE_ENTRY(name) FakeEntry<decltype(&::name)> name{#name};
    ZELK_LIBRARY_ENTRIES(ZELK_FAKE_ENTRY)
#undef ZELK_FAKE_ENTRY

    // Names of the entries called, in call order.
    std::vector<std::string> order;
    // Set once the module owner handed to the table was released: a call after that would run
    // unmapped code in a real process.
    bool moduleReleased = false;
    // Names of entries called after the module was released.
    std::vector<std::string> callsAfterRelease;

    FakeZelkTable();
    ~FakeZelkTable();
    FakeZelkTable(const FakeZelkTable&) = delete;
    FakeZelkTable& operator=(const FakeZelkTable&) = delete;

    // The table as installed (entries, module owner), e.g. to drop its module owner in a test.
    static FakeZelkTable& Active();

    // Counts of the entries called so far by name.
    size_t Count(const std::string& name) const;

    // Records the call; used by the installed entries.
    void Record(const char* name);

private:
    Library saved_;
    FakeZelkTable* previous_ = nullptr;
};

}  // namespace Tavrin::Zelk::Testing
