#pragma once
// Strand-group patterns: which groups an operator works on, as a comma-separated list of items
// ("1", "2+", "3-", "2:5", "0:10:3", "^2" ...), parsed into an integer set, and the tester that
// operators ask strand by strand.

#include <cstdint>
#include <string_view>
#include <vector>

namespace Tavrin {

namespace Kavrilon {
class IHair;
}

// An ordered list of ranges; a value is inside when one of them accepts it. -1 is the open marker in
// every number field, so a literal -1 in a pattern is an open bound (or no step).
template <class T>
class NumberSet {
public:
    struct Range {
        bool valid = true;
        T from = 0;
        T to = 0;
        T step = -1;
        bool negated = false;

        bool IsValid() const { return valid; }
    };

    // Replaces the ranges; false at the first invalid item, keeping the items before it.
    bool Parse(std::string_view text);
    static Range ParseRange(std::string_view item);
    bool IsInsideSet(T value) const;

    void Clear() { ranges_.clear(); }
    void Add(const Range& range) { ranges_.push_back(range); }
    const std::vector<Range>& GetRanges() const { return ranges_; }

private:
    std::vector<Range> ranges_;
};

extern template class NumberSet<int>;

namespace Kavrilon {

// Interface of the tester; testers are owned by value.
class IStrandGroupApplicationTester {
public:
    virtual void SetHair(const IHair& hair) = 0;
    virtual void SetAllowedGroupSet(const char* pattern) = 0;
    virtual bool IsOperatorApplicableToStrand(int32_t strandIndex) const = 0;

protected:
    ~IStrandGroupApplicationTester() = default;
};

class StrandGroupApplicationTester final : public IStrandGroupApplicationTester {
public:
    void SetHair(const IHair& hair) override { hair_ = &hair; }
    // Tests every strand as group 0 afterwards.
    void ClearHair() { hair_ = nullptr; }
    // Null or empty accepts every group; an invalid item is logged and ends the set before it.
    void SetAllowedGroupSet(const char* pattern) override;
    // Reads the strand's group from the hair on every call (group 0 when the hair keeps none).
    bool IsOperatorApplicableToStrand(int32_t strandIndex) const override;

    int32_t GetStrandGroup(int32_t strandIndex) const;
    // 0 accepts every group, any other number exactly that group.
    void SetAllowedGroup(int32_t group);
    // Ascending indices of the applicable strands, appended.
    void GetApplicableStrandIndices(std::vector<int32_t>& out) const;
    const NumberSet<int>& GetAllowedGroupSet() const { return allowedGroups_; }

private:
    NumberSet<int> allowedGroups_;
    const IHair* hair_ = nullptr;
};

}  // namespace Kavrilon
}  // namespace Tavrin
