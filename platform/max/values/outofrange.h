#pragma once
// The host's exception for a bad container index; callers and tests match its exact text.

#include <stdexcept>

namespace MaxSDK {

class OutOfRangeException : public std::out_of_range {
public:
    using std::out_of_range::out_of_range;
    const char* message() const { return what(); }
};

}  // namespace MaxSDK
