/*
 * Swaps the process-wide solver table for one whose entries log each call and return scripted
 * answers. Every entry is a plain function pointer without state, so it finds its table through a
 * global pointer at call time. Tables nest, each restoring the one before it, and so must be
 * destroyed in reverse order of creation.
 */
#include "python/testing/zelkfaketable.h"

#include <algorithm>
#include <stdexcept>

namespace Tavrin::Zelk::Testing {

namespace zelkfaketable_detail {

FakeZelkTable* g_activeFakeTable = nullptr;

template <auto Member, class Entry>
struct Trampoline;

template <auto Member, class Result, class... Arguments>
struct Trampoline<Member, FakeEntry<Result (*)(Arguments...)>> {
    static Result Call(Arguments... arguments)
    {
        FakeZelkTable& table = FakeZelkTable::Active();
        auto& entry = table.*Member;
        table.Record(entry.name);
        // Logged before the answer runs, so a scripted answer already sees its own call, and one
        // that throws still leaves a record.
        entry.calls.emplace_back(arguments...);
        if (entry.answer)
            return entry.answer(arguments...);
        if constexpr (!std::is_void_v<Result>)
            return Result{};
    }
};

template <auto Member>
auto TrampolineOf()
{
    using Entry = std::remove_reference_t<decltype(std::declval<FakeZelkTable&>().*Member)>;
    return &Trampoline<Member, Entry>::Call;
}

}  // namespace zelkfaketable_detail

FakeZelkTable::FakeZelkTable() : saved_(LibraryInstance), previous_(zelkfaketable_detail::g_activeFakeTable)
{
    zelkfaketable_detail::g_activeFakeTable = this;
    Library fake;
#define ZELK_FAKE_BIND(name) fake.name = zelkfaketable_detail::TrampolineOf<&FakeZelkTable::name>();
    ZELK_LIBRARY_ENTRIES(ZELK_FAKE_BIND)
#undef ZELK_FAKE_BIND
    fake.path = "fake/Tavrin.Zelk.Solver.so";
    // Owns nothing: its deleter only sets the flag once the last holder lets go.
    fake.module = std::shared_ptr<void>(this, [](void* table) { static_cast<FakeZelkTable*>(table)->moduleReleased = true; });
    LibraryInstance = std::move(fake);
}

FakeZelkTable::~FakeZelkTable()
{
    // Replacing the table can run the deleter above, which writes to this object while its members
    // are still alive.
    LibraryInstance = saved_;
    zelkfaketable_detail::g_activeFakeTable = previous_;
}

FakeZelkTable& FakeZelkTable::Active()
{
    if (!zelkfaketable_detail::g_activeFakeTable)
        throw std::logic_error("no fake solver table installed");
    return *zelkfaketable_detail::g_activeFakeTable;
}

size_t FakeZelkTable::Count(const std::string& name) const { return std::count(order.begin(), order.end(), name); }

void FakeZelkTable::Record(const char* name)
{
    order.emplace_back(name);
    if (moduleReleased)
        callsAfterRelease.emplace_back(name);
}

}  // namespace Tavrin::Zelk::Testing
