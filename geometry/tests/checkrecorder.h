/*
 * Swaps the pointer that AssertManagerInstance() returns for a manager of its own, whose callback
 * copies failures into checks; the destructor puts the earlier pointer back. Nested recorders must
 * therefore end in reverse order of creation. Copying is deleted because the callback holds the
 * address of the object that made it.
 */
#pragma once
// Routes failed checks to a private assertion manager for the life of the object and keeps them.

#include <string>
#include <vector>

#include "nativetools/assert.h"
#include "nativetools/log.h"

namespace Tavrin::Testing {

struct RecordedCheck {
    std::string expression;
    std::string message;
    std::string function;
    std::string file;
};

class CheckRecorder {
public:
    CheckRecorder()
        : quietLogger(Log::Error),
          manager(&quietLogger,
                  [this](const AssertFailure& failure, const char*) {
                      // Null texts become empty strings, and the std::string copies let a record
                      // outlive the failure it came from.
                      checks.push_back({failure.expression ? failure.expression.get() : "",
                                        failure.message ? failure.message.get() : "",
                                        failure.location.function ? failure.location.function : "",
                                        failure.location.file ? failure.location.file : ""});
                  }),
          previous(AssertManagerInstance())
    {
        AssertManagerInstance() = &manager;
    }
    ~CheckRecorder() { AssertManagerInstance() = previous; }
    CheckRecorder(const CheckRecorder&) = delete;
    CheckRecorder& operator=(const CheckRecorder&) = delete;

    std::vector<std::string> Expressions() const
    {
        std::vector<std::string> texts;
        for (const auto& check : checks)
            texts.push_back(check.expression);
        return texts;
    }

    std::vector<RecordedCheck> checks;

private:
    Log::Logger quietLogger;  // no writers: the test output stays clean
    AssertManager manager;
    // Read in the initialiser list, before the constructor body overwrites the instance pointer.
    AssertManager* previous;
};

}  // namespace Tavrin::Testing
