#pragma once

#include <sstream>
#include <stdexcept>
#include <string>

namespace Alembic::Util {

// Every failure of the library, from a bad argument to a corrupt file, is one of these.
class Exception : public std::runtime_error
{
public:
    explicit Exception(const std::string& what) : std::runtime_error(what) {}
};

} // namespace Alembic::Util

#define ABCA_THROW(TEXT)                                     \
    do                                                       \
    {                                                        \
        std::ostringstream abcaThrowStream_;                 \
        abcaThrowStream_ << TEXT;                            \
        throw ::Alembic::Util::Exception(abcaThrowStream_.str()); \
    } while (0)

#define ABCA_ASSERT(COND, TEXT) \
    do                          \
    {                           \
        if (!(COND))            \
        {                       \
            ABCA_THROW(TEXT);   \
        }                       \
    } while (0)
