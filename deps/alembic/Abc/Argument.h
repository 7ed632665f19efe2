#pragma once

#include "deps/alembic/Abc/Foundation.h"

namespace Alembic::Abc {

class ErrorHandler
{
public:
    // kThrowPolicy raises Util::Exception; the others leave the object invalid instead.
    enum Policy
    {
        kQuietNoopPolicy,
        kNoisyNoopPolicy,
        kThrowPolicy
    };
};

// Whether a typed reader also demands the interpretation of its traits.
enum SchemaInterpMatching
{
    kStrictMatching,
    kNoMatching,
    kSchemaTitleMatching
};

enum WrapExistingFlag
{
    kWrapExisting
};

// What the optional constructor arguments collect into.
struct Arguments
{
    ErrorHandler::Policy policy = ErrorHandler::kThrowPolicy;
    MetaData metaData;
    TimeSamplingPtr timeSampling;
    std::uint32_t timeSamplingIndex = 0;
    bool hasTimeSamplingIndex = false;
    SchemaInterpMatching matching = kNoMatching;
    bool hasMatching = false;
};

// One optional argument of a constructor: a policy, metadata, a time sampling or its index, a
// matching rule.
class Argument
{
public:
    Argument() = default;
    Argument(ErrorHandler::Policy p) : kind_(kPolicy), policy_(p) {}
    Argument(std::uint32_t index) : kind_(kIndex), index_(index) {}
    Argument(int index) : kind_(kIndex), index_(static_cast<std::uint32_t>(index)) {}
    Argument(const MetaData& md) : kind_(kMetaData), metaData_(md) {}
    Argument(TimeSamplingPtr ts) : kind_(kTimeSampling), timeSampling_(std::move(ts)) {}
    Argument(SchemaInterpMatching m) : kind_(kMatching), matching_(m) {}

    void setInto(Arguments& args) const
    {
        switch (kind_)
        {
        case kPolicy: args.policy = policy_; break;
        case kIndex:
            args.timeSamplingIndex = index_;
            args.hasTimeSamplingIndex = true;
            break;
        case kMetaData: args.metaData = metaData_; break;
        case kTimeSampling: args.timeSampling = timeSampling_; break;
        case kMatching:
            args.matching = matching_;
            args.hasMatching = true;
            break;
        case kNone: break;
        }
    }

private:
    enum Kind
    {
        kNone,
        kPolicy,
        kIndex,
        kMetaData,
        kTimeSampling,
        kMatching
    };
    Kind kind_ = kNone;
    ErrorHandler::Policy policy_ = ErrorHandler::kThrowPolicy;
    std::uint32_t index_ = 0;
    MetaData metaData_;
    TimeSamplingPtr timeSampling_;
    SchemaInterpMatching matching_ = kNoMatching;
};

inline Arguments Collect(const Argument& a0, const Argument& a1, const Argument& a2, const Argument& a3,
                         ErrorHandler::Policy inherited = ErrorHandler::kThrowPolicy)
{
    Arguments args;
    args.policy = inherited;
    a0.setInto(args);
    a1.setInto(args);
    a2.setInto(args);
    a3.setInto(args);
    return args;
}

// Shared error behaviour of every Abc handle.
class Base
{
public:
    ErrorHandler::Policy getErrorHandlerPolicy() const { return policy_; }
    const std::string& getLastError() const { return lastError_; }

protected:
    explicit Base(ErrorHandler::Policy policy = ErrorHandler::kThrowPolicy) : policy_(policy) {}

    // Runs f; under a no-op policy a failure is remembered instead of raised.
    template <class F>
    bool guard(F&& f) const
    {
        if (policy_ == ErrorHandler::kThrowPolicy)
        {
            f();
            return true;
        }
        try
        {
            f();
            return true;
        }
        catch (const std::exception& e)
        {
            lastError_ = e.what();
            return false;
        }
    }

    ErrorHandler::Policy policy_;
    mutable std::string lastError_;
};

} // namespace Alembic::Abc
