/*
 * Turns a group pattern into a list of ranges and answers, strand by strand, whether the strand's
 * group falls in it. NumberSet does the parsing and the membership test;
 * StrandGroupApplicationTester keeps one such set and a pointer to a hair that it does not own and
 * that must stay alive while it is set. The ranges are alternatives, so an empty set accepts
 * nothing: a new tester turns every strand down until SetAllowedGroup or SetAllowedGroupSet is
 * called.
 */
#include "hair/strandgrouppattern.h"

#include <string>

#include "hair/ihair.h"
#include "nativetools/assert.h"
#include "nativetools/log.h"
#include "nativetools/stringtools.h"

namespace Tavrin {

namespace {

// Line-reading split: every delimiter ends a piece, a single trailing one adds none.
std::vector<std::string> SplitPieces(std::string_view text, char delimiter)
{
    std::vector<std::string> pieces;
    size_t start = 0;
    // With a comma, "1,,2" gives "1", "" and "2", while "1," gives just "1" and an empty text
    // gives no pieces.
    while (start < text.size()) {
        const size_t end = text.find(delimiter, start);
        if (end == std::string_view::npos) {
            pieces.emplace_back(text.substr(start));
            break;
        }
        pieces.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

}  // namespace

template <class T>
typename NumberSet<T>::Range NumberSet<T>::ParseRange(std::string_view item)
{
    Range range;
    if (!item.empty() && item.front() == '^') {
        range.negated = true;
        item.remove_prefix(1);
    }
    // A lone "^" leaves nothing to split, so it has no pieces and ends as invalid at the bottom;
    // "2:" has one piece and reads like "2".
    const std::vector<std::string> pieces = SplitPieces(item, ':');
    if (pieces.size() == 1) {
        std::string_view number = pieces[0];
        bool openUp = false;
        bool openDown = false;
        if (!number.empty() && number.back() == '+') {
            openUp = true;
            number.remove_suffix(1);
        } else if (!number.empty() && number.back() == '-') {
            openDown = true;
            number.remove_suffix(1);
        }
        int32_t value = 0;
        if (!TryStringToInt(number, value)) {
            range.valid = false;
            return range;
        }
        // "3+" becomes 3 to -1, "3-" becomes -1 to 3 and "3" becomes 3 to 3.
        range.from = openDown ? -1 : value;
        range.to = openUp ? -1 : value;
        return range;
    }
    if (pieces.size() == 2 || pieces.size() == 3) {
        // The third value starts at -1, so "2:5" has no step, while "0:10:3" accepts 0, 3, 6 and
        // 9.
        int32_t values[3] = {0, 0, -1};
        for (size_t i = 0; i < pieces.size(); ++i) {
            if (!TryStringToInt(pieces[i], values[i])) {
                range.valid = false;
                return range;
            }
        }
        range.from = values[0];
        range.to = values[1];
        range.step = values[2];
        return range;
    }
    range.valid = false;
    return range;
}

template <class T>
bool NumberSet<T>::Parse(std::string_view text)
{
    ranges_.clear();
    for (const std::string& item : SplitPieces(text, ',')) {
        const Range range = ParseRange(item);
        if (!range.valid)
            return false;
        ranges_.push_back(range);
    }
    return true;
}

template <class T>
bool NumberSet<T>::IsInsideSet(T value) const
{
    for (const Range& range : ranges_) {
        TAVRIN_CHECK(range.IsValid());
        const bool outside = (range.from != -1 && value < range.from) || (range.to != -1 && value > range.to);
        if (outside) {
            // Beyond its bounds a negated range accepts everything: "^2:5" takes 1 and 6.
            if (range.negated)
                return true;
            continue;
        }
        // A step of 0 has no multiples to land on: only its start is on it.
        bool onStep = true;
        // Steps count from the range's start, not from zero: "2:10:3" accepts 2, 5 and 8. The
        // 64-bit subtraction keeps values far apart from overflowing.
        if (range.step == 0)
            onStep = value == range.from;
        else if (range.step != -1)
            onStep = (static_cast<int64_t>(value) - range.from) % range.step == 0;
        // Negation flips the step test: "^0:10:3" accepts 4 but not 3. A refusal only moves on to
        // the next range, so "^2,2" still accepts 2.
        if (onStep != range.negated)
            return true;
    }
    return false;
}

template class NumberSet<int>;

namespace Kavrilon {

void StrandGroupApplicationTester::SetAllowedGroupSet(const char* pattern)
{
    if (pattern == nullptr || *pattern == '\0') {
        allowedGroups_.Clear();
        allowedGroups_.Add({true, -1, -1, -1, false});
        return;
    }
    // "1,x,3" leaves just group 1 in force, and a bad first item leaves an empty set that accepts
    // no strand.
    if (!allowedGroups_.Parse(pattern))
        TAVRIN_LOG_WARNING("\"{}\" is not a valid expression", pattern);
}

int32_t StrandGroupApplicationTester::GetStrandGroup(int32_t strandIndex) const
{
    int32_t group = 0;
    if (hair_ == nullptr || !hair_->GetStrandGroups(strandIndex, 1, &group))
        return 0;
    return group;
}

bool StrandGroupApplicationTester::IsOperatorApplicableToStrand(int32_t strandIndex) const
{
    return allowedGroups_.IsInsideSet(GetStrandGroup(strandIndex));
}

void StrandGroupApplicationTester::SetAllowedGroup(int32_t group)
{
    allowedGroups_.Clear();
    if (group == 0)
        allowedGroups_.Add({true, -1, -1, -1, false});
    else
        allowedGroups_.Add({true, group, group, -1, false});
}

void StrandGroupApplicationTester::GetApplicableStrandIndices(std::vector<int32_t>& out) const
{
    // Without a hair nothing is appended, although IsOperatorApplicableToStrand still answers as
    // for group 0.
    if (hair_ == nullptr)
        return;
    const int32_t count = hair_->GetStrandCount();
    out.reserve(out.size() + static_cast<size_t>(count));
    for (int32_t s = 0; s < count; ++s)
        if (IsOperatorApplicableToStrand(s))
            out.push_back(s);
}

}  // namespace Kavrilon
}  // namespace Tavrin
